// What the simulated chain should show after a run of the program: the uploads it took
// (size, digest and version of every image as the program sends it), and the log lines.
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
} // namespace IxaAppTest
