// The fixture of the update runs: the main component against a simulated chain, its Update
// button pressed as a person would, the real progress windows on a private X server. The
// program's own waits are recorded and skipped; where a real wait gives the chain time to
// boot, the test waits for the chain instead. The library's waits stay real: an LDR start
// to a speaker takes 9 s, so runs with DSP uploads are few, each its own test case.
#pragma once

#include "AppLogger.h"
#include "AppTestSupport.h"
#include "IntelHexImage.h"
#include "SimChain.h"
#include "TestSeams.h"
#include "UserInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace IxaAppTest
{
// When the test lets the chain finish booting what it was sent.
enum class ChainWait
{
    atReboots,               // at the start of every reboot wait
    atFirstWaitAndAtReboots, // also at the run's first wait (a device booting at start)
    never                    // the chain boots as long as it likes
};

// A ready scenario of tools/scenarios with quick boots, changed as the test needs.
inline std::string scenarioFrom(const std::string& file, const std::function<void(nlohmann::json&)>& change = {})
{
    auto scenario = nlohmann::json::parse(SimChain::scenarioFile(file));
    scenario["bootTimeMs"] = 300;

    if (change)
        change(scenario);

    return scenario.dump();
}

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
} // namespace IxaAppTest

class UpdateRunTest : public ::testing::Test
{
protected:
    static constexpr int rebootStepMs = 100;
    static constexpr size_t rebootSteps = 100;
    static constexpr int chainTimeoutMs = 20000;

    void SetUp() override { logFolder = std::make_unique<IxaAppTest::TemporaryFolder>(); }

    void TearDown() override
    {
        ui = nullptr;
        logger = nullptr;
        sim = nullptr;
    }

    // Starts the chain and the component, whose port search finds the chain.
    void start(const std::string& scenario, IxaAppTest::ChainWait chainWait = IxaAppTest::ChainWait::atReboots)
    {
        // One logger at a time: a logger going away leaves the program without any.
        TearDown();
        sim = std::make_unique<SimChain>(scenario);
        logger = std::make_unique<AppLogger>(juce::File(logFolder->path() + "/log.txt"), "Log initialized");
        auto recordingWaits = std::make_unique<IxaAppTest::RecordingWaits>();
        waits = recordingWaits.get();
        auto answeringPrompts = std::make_unique<IxaAppTest::AnsweringPrompts>();
        prompts = answeringPrompts.get();
        ui = std::make_unique<UserInterface>(std::move(answeringPrompts), std::move(recordingWaits));
        ASSERT_EQ(ui->numDevices, static_cast<int>(nlohmann::json::parse(scenario)["devices"].size()));

        if (chainWait != IxaAppTest::ChainWait::never)
            waits->setHook([this, chainWait](int ms) {
                const auto before = waits->waits();
                const auto rebootStepsBefore = static_cast<size_t>(std::count(before.begin(), before.end(),
                                                                              rebootStepMs));
                const bool rebootStarts = ms == rebootStepMs && rebootStepsBefore % rebootSteps == 0;
                const bool firstWait = chainWait == IxaAppTest::ChainWait::atFirstWaitAndAtReboots && before.empty();

                if (rebootStarts || firstWait)
                    EXPECT_TRUE(IxaAppTest::waitUntil([this] { return chainSettled(); }, chainTimeoutMs));
            });
    }

    // Presses Update, with Ctrl held for the manual update of the device the slider names;
    // returns what the run logged.
    std::vector<std::string> pressUpdate(bool manual, int sliderValue = 0)
    {
        const auto before = messages().size();
        ui->speakerNumberSlider->setValue(sliderValue, juce::dontSendNotification);
        ui->modifierKeysChanged(manual ? juce::ModifierKeys(juce::ModifierKeys::ctrlModifier) : juce::ModifierKeys());
        ui->buttonClicked(ui->updateButton.get());
        const auto after = messages();
        return { after.begin() + static_cast<long>(before), after.end() };
    }

    std::vector<std::string> messages() const
    {
        return IxaAppTest::loggedMessages(IxaAppTest::readFile(logFolder->path() + "/log.txt"));
    }

    size_t requestsSent() const { return sim->framesSent(SimTraceFrame::Direction::hostToDevice).size(); }

    // Each device's uploads as the chain recorded them, in the keys of the expected ones.
    static void expectUploads(const nlohmann::json& state, const std::vector<std::vector<nlohmann::json>>& expected)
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

    std::unique_ptr<IxaAppTest::TemporaryFolder> logFolder;
    std::unique_ptr<SimChain> sim;
    std::unique_ptr<AppLogger> logger;
    IxaAppTest::RecordingWaits* waits = nullptr;      // owned by the component
    IxaAppTest::AnsweringPrompts* prompts = nullptr;  // owned by the component
    std::unique_ptr<UserInterface> ui;

private:
    // Every device done booting, and the controller's terminal served anew after each of its
    // uploads.
    bool chainSettled()
    {
        const auto state = sim->state();
        const auto& controllerUploads = state["devices"][0]["uploads"];
        const auto replugs = std::count_if(controllerUploads.begin(), controllerUploads.end(),
                                           [](const auto& upload) { return upload["accepted"] == true; });

        if (state["linkOpen"] != true || state["links"] != 1 + replugs)
            return false;

        return std::none_of(state["devices"].begin(), state["devices"].end(),
                            [](const auto& device) { return device["booting"] == true; });
    }
};
