// What the simulated chain should show after a run of the program: the uploads it took
// (size, digest and version of every image as the program sends it), the log lines, and
// the texts of the update's boxes that several tests read whole.
#pragma once

#include "FirmwareTarget.h"
#include "IntelHexImage.h"
#include "SimChain.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace IxaAppTest
{
// The question before the automatic update.
inline const std::string updateConfirmation
    = "Starting update.\n\n\t\t\tPlease wait for the program to finish and do not unplug any cables or touch any "
      "controls.\n\n\t\t\tIxa Plexa settings might be overwritten during the update so please write them down for "
      "your reference.";

// The controller's part of the box when it runs the built-in image, and the blank line after it.
inline const std::string controllerCurrent = "Ixa Plexa Main program is already up-to-date. (v2.6)\n \n";

// The box that ends the automatic update of outdated-chain.json.
inline const std::string outdatedChainUpdatedBox = "Update finished !\n\n"
                                                   "Ixa Plexa 0 updated from v2.4 to v2.6\n \n"
                                                   "Ixa Sarvo 1 updated from v4.5 to v4.8\n"
                                                   "Ixa Sarvo 1 updated from v1.1 to v1.2\n"
                                                   "Ixa Sarvo 1 updated from v5.0 to v5.2\n \n"
                                                   "Ixa Sarvo 2 updated from v3.9 to v4.8\n"
                                                   "Ixa Sarvo 2 updated from v1.0 to v1.2\n"
                                                   "Ixa Sarvo 2 updated from v4.9 to v5.2\n"
                                                   "Ixa ZQT 2 updated from v0.6 to v0.8\n \n";

inline std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& start)
{
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    return found;
}

inline bool containsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    auto at = lines.begin();

    for (const auto& line : wanted)
    {
        at = std::find(at, lines.end(), line);

        if (at == lines.end())
            return false;

        ++at;
    }

    return true;
}

// What the chain records of an upload of `image` to `target`: the bytes the tool sends of
// it (an LDR image padded to 64-byte chunks, the sent range of an Intel-HEX image's first
// window), by size and digest, and the version the image carries.
inline nlohmann::json expectedUpload(const juce::MemoryBlock& image, FirmwareTarget target, const std::string& version)
{
    std::vector<std::uint8_t> sent(static_cast<const std::uint8_t*>(image.getData()),
                                   static_cast<const std::uint8_t*>(image.getData()) + image.getSize());
    nlohmann::json upload { { "version", version }, { "accepted", true } };

    if (const auto offset = ldrStartAddress(target))
    {
        sent.resize((sent.size() + 63) / 64 * 64, 0);
        upload["kind"] = "ldr";
        upload["offset"] = *offset;
    }
    else
    {
        const IntelHexImage hex(image);
        const auto* window = hex.getFirstWindow();
        const auto range = hex.getSentRange();
        EXPECT_NE(window, nullptr) << "a valid Intel-HEX image";
        sent = window != nullptr ? std::vector<std::uint8_t>(window->data.begin() + range.lo,
                                                             window->data.begin() + range.hi + 1)
                                 : std::vector<std::uint8_t>();
        upload["kind"] = target == FirmwareTarget::zqtApplication ? "zqt" : "pic";
    }

    upload["size"] = sent.size();
    upload["digest"] = SimChain::digestOf(sent);
    return upload;
}

inline nlohmann::json expectedUpload(const BuiltInImage& image)
{
    return expectedUpload(image.copy(), image.target, image.version.toString().toStdString());
}

// Each device's uploads as the chain recorded them, in the keys of the expected ones.
inline void expectUploads(const nlohmann::json& state, const std::vector<std::vector<nlohmann::json>>& expected)
{
    const auto& devices = state["devices"];
    ASSERT_EQ(devices.size(), expected.size());

    for (size_t device = 0; device < expected.size(); ++device)
    {
        SCOPED_TRACE("device " + std::to_string(device));
        const auto& uploads = devices[device]["uploads"];
        ASSERT_EQ(uploads.size(), expected[device].size());

        for (size_t n = 0; n < uploads.size(); ++n)
        {
            nlohmann::json seen;

            for (const auto& [key, value] : expected[device][n].items())
                seen[key] = uploads[n].value(key, nlohmann::json());

            EXPECT_EQ(seen, expected[device][n]) << "upload " << n;
        }
    }
}

// The final state of outdated-chain.json after its automatic update: each built-in image
// arrived whole, and each device runs it.
inline void expectOutdatedChainUpToDate(const nlohmann::json& state)
{
    const auto& pic = BuiltInFirmware::speakerPicApplication();
    const auto& dspBootLoader = BuiltInFirmware::dspBootLoader();
    const auto& dsp = BuiltInFirmware::dspApplication();
    expectUploads(state, { { expectedUpload(BuiltInFirmware::controllerImageA()) },
                           { expectedUpload(pic), expectedUpload(dspBootLoader), expectedUpload(dsp) },
                           { expectedUpload(pic), expectedUpload(dspBootLoader), expectedUpload(dsp),
                             expectedUpload(BuiltInFirmware::zqtApplication()) } });

    const auto& devices = state["devices"];
    EXPECT_EQ(devices[0]["picApp"], "2.6");

    for (int i : { 1, 2 })
    {
        SCOPED_TRACE("speaker " + std::to_string(i));
        EXPECT_EQ(devices[i]["picApp"], "4.8");
        EXPECT_EQ(devices[i]["dspBoot"], "1.2");
        EXPECT_EQ(devices[i]["dspApp"], "5.2");
        EXPECT_EQ(devices[i]["power"], 1);
    }

    EXPECT_EQ(devices[2]["zqt"]["app"], "0.8");
}
} // namespace IxaAppTest
