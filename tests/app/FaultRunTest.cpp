// Faults of the chain in the middle of an update or a report, against the main component
// with its real progress windows: the chain hangs up during each kind of upload and during
// the report, a speaker stops answering, a reply comes after its time-out. Each run ends
// with its box within the time-outs, the log holds the library's error text, and a program
// started again finds the chain (the simulator serves a new terminal after a hang-up, as a
// controller plugged in again does).
#include "UpdateRunFixture.h"

#include <chrono>
#include <numeric>

using IxaAppTest::containsInOrder;
using IxaAppTest::controllerCurrent;
using IxaAppTest::expectedUpload;
using IxaAppTest::expectUploads;
using IxaAppTest::linesStartingWith;
using IxaAppTest::scenarioFrom;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int reconnectMs = 300;

// The chain closes its terminal instead of answering the request after `frames` matching ones.
nlohmann::json hangUp(int device, const char* subaddress, int frames)
{
    return { { "device", device }, { "subaddress", subaddress }, { "kind", "hangUp" }, { "afterFrames", frames },
             { "reconnectMs", reconnectMs } };
}

std::function<void(nlohmann::json&)> withFaults(std::function<void(nlohmann::json&)> change, nlohmann::json faults)
{
    return [change, faults](nlohmann::json& scenario) {
        change(scenario);
        scenario["faults"] = faults;
    };
}

std::vector<std::string> libraryErrors(const std::vector<std::string>& logged)
{
    return linesStartingWith(logged, "DLL Error: ");
}

bool anyContains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}
} // namespace

class FaultRunTest : public UpdateRunTest
{
protected:
    // The one box of the run, with the warning icon and this text.
    void expectFailureBox(const std::string& text)
    {
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes.front().icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ(prompts->boxes.front().title, "Ixa Update Tool");
        EXPECT_EQ(prompts->boxes.front().text, text);
    }

    // The program quits and starts again once the chain serves its new terminal: its port
    // search finds the whole chain.
    void expectChainFoundAfterRestart()
    {
        ASSERT_TRUE(sim->waitForLink(5000, 2)) << "the chain served no new terminal";
        startProgram();
        EXPECT_EQ(numDevices(), 3);
        EXPECT_TRUE(containsInOrder(messages(), { "Trying Port: SIM", "numDevices found on COM port: 3" }));
    }
};

// -- the chain hangs up in the middle of an upload --

struct HangUpCase
{
    const char* name;
    std::function<void(nlohmann::json&)> change; // the chain and its fault
    const char* sampleFile;                      // a manual update of speaker 1 with this file, else automatic
    std::string boxText;
    std::string libraryLine; // the library's line for the call that met the closed port
};

void PrintTo(const HangUpCase& c, std::ostream* os)
{
    *os << c.name;
}

class HangUpTest : public FaultRunTest, public ::testing::WithParamInterface<HangUpCase>
{
};

TEST_P(HangUpTest, EndsWithTheFailureBoxAndTheChainIsFoundAgain)
{
    const auto& c = GetParam();
    start(scenarioFrom("current-chain.json", c.change));
    const bool manual = c.sampleFile != nullptr;

    if (manual)
        prompts->fileToChoose = juce::File(IXA_FIRMWARE_SAMPLE_DIR).getChildFile(c.sampleFile);

    const auto started = Clock::now();
    const auto logged = pressUpdate(manual, 1);
    const auto seconds = secondsSince(started);

    expectFailureBox(c.boxText);
    // The closed port fails every later request at once: no time-out is waited for.
    EXPECT_LT(seconds, 20.0);
    const auto errors = libraryErrors(logged);
    EXPECT_TRUE(anyContains(errors, "Port not open\n")) << ::testing::PrintToString(logged);
    EXPECT_TRUE(anyContains(errors, c.libraryLine)) << ::testing::PrintToString(logged);
    EXPECT_TRUE(containsInOrder(logged, { "Update FAILED !" }));

    const auto state = sim->state();
    EXPECT_EQ(state["hangUps"], 1);

    for (const auto& device : state["devices"])
        EXPECT_TRUE(device["uploads"].empty()) << "no upload reached its end";

    expectChainFoundAfterRestart();
}

INSTANTIATE_TEST_SUITE_P(
    EachKindOfUpload, HangUpTest,
    ::testing::Values(
        HangUpCase { "LdrUploadToTheController",
                     withFaults([](auto& s) { s["devices"][0]["picApp"] = "2.5"; },
                                nlohmann::json::array({ hangUp(0, "0x64", 1000) })),
                     nullptr,
                     "Update FAILED !\n\n"
                     "Ixa Plexa0 Main Application update failed during upload with code [3]. Aborting.\n"
                     "Failed to upload Ixa Plexa firmware\n\n\n",
                     "UploadLDRPart failed for device0\n" },
        HangUpCase { "LdrUploadToASpeaker",
                     withFaults([](auto& s) { s["devices"][1]["dspApp"] = "5.1"; },
                                nlohmann::json::array({ hangUp(1, "0x64", 300) })),
                     nullptr,
                     "Update FAILED !\n\n"
                     "Ixa Sarvo1 DSP Application update failed during upload with code [3]. Aborting.\n"
                     "DSP Update not successfully finished\n\n\n"
                         + controllerCurrent
                         + "Ixa Sarvo 1 Main program is already up-to-date. (v4.8)\n"
                           "Ixa Sarvo 1 Bootloader is already up-to-date. (v1.2)\n",
                     "UploadLDRPart failed for device1\n" },
        // Reached through the manual update: no built-in image goes to a power supply.
        HangUpCase { "PowerSupplyUpload",
                     withFaults([](auto&) {}, nlohmann::json::array({ hangUp(1, "0x72", 100) })),
                     "sarvo_smps_primary_app_1_4.smpspribl",
                     "Update FAILED !\n\n"
                     "Ixa Sarvo1 Primary SMPS app update failed during upload with code [3]. Aborting.\n"
                     "Failed to upload SMPS Primary bootloader firmware\n\n\n",
                     "UploadHEXPart SetExtDeviceData failed for device1\n" }),
    [](const ::testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

// A speaker whose PIC upload broke off has no valid PIC image (bit 7 of its ID) and still
// runs the old application: the next automatic update takes the PIC image again.
TEST_F(FaultRunTest, HangUpInThePicUploadIsRecoveredByTheNextUpdate)
{
    start(scenarioFrom("current-chain.json", withFaults([](auto& s) { s["devices"][1]["picApp"] = "4.7"; },
                                                        nlohmann::json::array({ hangUp(1, "0x5C", 500) }))));

    const auto started = Clock::now();
    const auto logged = pressUpdate(false);

    expectFailureBox("Update FAILED !\n\n"
                     "Ixa Sarvo1 PIC app update failed during upload with code [3]. Aborting.\n"
                     "Failed to upload Ixa Sarvo firmware\n\n\n"
                     + controllerCurrent);
    EXPECT_LT(secondsSince(started), 20.0);
    EXPECT_TRUE(anyContains(libraryErrors(logged), "Port not open")) << ::testing::PrintToString(logged);
    EXPECT_EQ(sim->state()["devices"][1]["id"], 0x83);

    expectChainFoundAfterRestart();
    const auto recovery = pressUpdate(false);

    EXPECT_TRUE(containsInOrder(recovery, { "Speaker 1 DeviceID 131", "Speaker 1 PIC ApplicationCode v4.7",
                                            "Speaker 1 no valid PIC image!",
                                            "Step (2/3) \nIxa Sarvo (1) updating PIC app to v4.8",
                                            "Update finished !" }))
        << ::testing::PrintToString(recovery);
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes.front().icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ(prompts->boxes.front().text.rfind("Update finished !\n\n" + controllerCurrent
                                                    + "Ixa Sarvo 1 updated from v4.7 to v4.8\n",
                                                0),
              0u)
        << prompts->boxes.front().text;

    const auto state = sim->stop();
    EXPECT_EQ(state["devices"][1]["id"], 3);
    EXPECT_EQ(state["devices"][1]["picApp"], "4.8");
    expectUploads(state, { {}, { expectedUpload(BuiltInFirmware::speakerPicApplication()) }, {} });
}

// -- the chain hangs up in the middle of the report --

TEST_F(FaultRunTest, HangUpInTheReportEndsWithItsBoxAndTheLibrarysErrorText)
{
    // Only the report's full refresh reads the sample rates.
    start(scenarioFrom("current-chain.json",
                       withFaults([](auto&) {}, nlohmann::json::array({ hangUp(1, "0x2F", 0) }))));

    const auto started = Clock::now();
    const auto logged = pressReport(true);

    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes.front().text, "Error getting report\n");
    EXPECT_LT(secondsSince(started), 10.0);
    EXPECT_TRUE(containsInOrder(logged, { "Sending Report", "Creating Report...", "Error getting report\n",
                                          "Report is empty\n" }));
    const auto errors = libraryErrors(logged);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(logged);
    EXPECT_NE(errors[0].find("Port not open"), std::string::npos) << errors[0];
    EXPECT_EQ(logged.back(), errors[0]) << "the library's text follows the report's lines";
    EXPECT_FALSE(juce::File::getSpecialLocation(juce::File::userDesktopDirectory).exists()) << "nothing saved";
    EXPECT_EQ(sim->state()["hangUps"], 1);

    expectChainFoundAfterRestart();
}

// -- a speaker that stops answering, a reply that comes too late --

TEST_F(FaultRunTest, SpeakerThatStopsAnsweringEndsTheRunAfterOneTimeOut)
{
    // From the 200th part of its PIC upload on, the speaker answers nothing.
    std::vector<int> silentParts(8000);
    std::iota(silentParts.begin(), silentParts.end(), 200);
    start(scenarioFrom("current-chain.json",
                       withFaults([](auto& s) { s["devices"][1]["picApp"] = "4.7"; },
                                  { { { "device", 1 }, { "subaddress", "0x5C" }, { "kind", "noReply" },
                                      { "nth", silentParts } } })));

    const auto started = Clock::now();
    const auto logged = pressUpdate(false);
    const auto seconds = secondsSince(started);

    expectFailureBox("Update FAILED !\n\n"
                     "Ixa Sarvo1 PIC app update failed during upload with code [3]. Aborting.\n"
                     "Failed to upload Ixa Sarvo firmware\n\n\n"
                     + controllerCurrent);
    // The part's 10 s time-out once, then no more requests.
    EXPECT_GE(seconds, 10.0);
    EXPECT_LT(seconds, 25.0);
    EXPECT_EQ(sim->state()["faultMatches"][0], 200) << "no request after the first one left unanswered";
    EXPECT_TRUE(anyContains(libraryErrors(logged), "Timeout, 0 bytes received")) << ::testing::PrintToString(logged);
}

TEST_F(FaultRunTest, ReplyAfterItsTimeOutEndsTheRunAndTheNextRunGoesOn)
{
    // The speaker checks the PIC image and takes it, but says so 11 s later, after the 10 s
    // the end command waits.
    start(scenarioFrom("current-chain.json",
                       withFaults([](auto& s) { s["devices"][1]["picApp"] = "4.7"; },
                                  { { { "device", 1 }, { "subaddress", "0x5D" }, { "kind", "delay" },
                                      { "ms", 11000 } } })));

    const auto started = Clock::now();
    const auto logged = pressUpdate(false);
    const auto seconds = secondsSince(started);

    expectFailureBox("Update FAILED !\n\n"
                     "Ixa Sarvo1 PIC app update failed during upload with code [6]. Aborting.\n"
                     "Failed to upload Ixa Sarvo firmware\n\n\n"
                     + controllerCurrent);
    EXPECT_GE(seconds, 10.0);
    EXPECT_LT(seconds, 25.0);
    EXPECT_TRUE(anyContains(libraryErrors(logged), "Timeout")) << ::testing::PrintToString(logged);

    // The late reply lands in the input; the next run sets it aside and reads the chain as it is.
    ASSERT_TRUE(IxaAppTest::waitUntil(
        [this] {
            const auto replies = sim->framesSent(SimTraceFrame::Direction::deviceToHost);
            return ! replies.empty() && replies.back().size() > 1 && replies.back()[1] == 0x5D;
        },
        5000));
    prompts->boxes.clear();
    const auto next = pressUpdate(false);

    EXPECT_TRUE(containsInOrder(next, { "Speaker 1 PIC ApplicationCode v4.8",
                                        "Ixa Sarvo 1 Main program is already up-to-date. (v4.8)",
                                        "Update finished !" }))
        << ::testing::PrintToString(next);
    EXPECT_TRUE(linesStartingWith(next, "Step (").empty());
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes.front().icon, juce::MessageBoxIconType::InfoIcon);
}
