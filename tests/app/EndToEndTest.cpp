// The whole tool as a person uses it: the real program in a real window against a simulated
// chain, with the program's real waits, driven only through the window. Start-up, the
// automatic update of the outdated chain, the manual update through JUCE's own file dialog,
// the report saved on the desktop, and a chain that hangs up in the middle of an upload
// and is found again when the program starts anew. Every step leaves a screenshot.
#include "ChainExpectations.h"
#include "ProgramWindowFixture.h"
#include "Pty.h"
#include "SettingsFiles.h"

#include <chrono>
#include <regex>

using IxaAppTest::containsInOrder;
using IxaAppTest::controllerCurrent;
using IxaAppTest::expectedUpload;
using IxaAppTest::expectUploads;
using IxaAppTest::linesStartingWith;

namespace
{
// The update of the outdated chain spends most of its time in the waits the program makes:
// ten reboot waits of 10 s, a power-on of 4 s, the LDR starts of 9 s to each speaker.
constexpr int automaticUpdateTimeoutMs = 6 * 60 * 1000;
constexpr int uploadTimeoutMs = 90 * 1000;

const juce::Rectangle<int> updateButton { 80, 266 + 24, 184, 80 };
const juce::Rectangle<int> reportButton { 336, 266 + 24, 184, 80 };
// The increment button of the device selector that Ctrl shows.
const juce::Point<int> nextDevice { 188, 352 + 24 + 12 };

std::vector<std::string> linesAfter(const std::vector<std::string>& lines, size_t count)
{
    return { lines.begin() + static_cast<long>(std::min(count, lines.size())), lines.end() };
}

std::string firmwareFolder()
{
    return juce::File(IXA_UPDATE_TOOL_PATH).getSiblingFile("firmware").getFullPathName().toStdString();
}
} // namespace

class EndToEndTest : public ProgramWindowTest
{
protected:
    void TearDown() override
    {
        ProgramWindowTest::TearDown();
        sim = nullptr;
    }

    // Starts the chain and the program with the chain's port as its only one; the main page
    // shows the two speakers.
    void startWithChain(const std::string& scenario, const std::string& name)
    {
        SimChain::Options options;
        options.setSerialPortsEnvironment = false;
        sim = std::make_unique<SimChain>(scenario, options);
        startProgram(sim->serialPortsEntry());
        ASSERT_TRUE(mainPageShows(name, "Connected", "2 speakers detected")) << logText();
    }

    void clickAt(juce::Point<int> point) { click(point.x, point.y); }

    // Update, then OK in the confirmation box, read on the screen.
    void startAutomaticUpdate(const std::string& name)
    {
        clickAt(updateButton.getCentre());
        const auto box = waitForWindow(title, stepTimeoutMs);
        ASSERT_NE(box, 0u) << "no confirmation";
        EXPECT_EQ(readBox(box, name, juce::MessageBoxIconType::WarningIcon, IxaAppTest::updateConfirmation,
                          { "OK", "Cancel" }),
                  0);
        closeBox(box);
    }

    // Ctrl held: the device selector moves to device 1, and Update opens JUCE's own file
    // dialog in the firmware folder beside the program, where the file is typed.
    void startManualUpdate(const std::string& file, const std::string& name)
    {
        run({ "xdotool", "keydown", "ctrl" });
        clickAt(nextDevice);
        screenshotWhen(name + "-01-device-1", [](const juce::Image&) { return true; });
        clickAt(updateButton.getCentre());
        run({ "xdotool", "keyup", "ctrl" });

        const auto dialog = waitForWindow("Select firmware file", stepTimeoutMs);
        ASSERT_NE(dialog, 0u) << "no file dialog";
        const auto geometry = probe->geometry(dialog);
        run({ "xdotool", "mousemove", "--window", std::to_string(dialog), std::to_string(geometry.width / 2),
              std::to_string(geometry.height - 64), "click", "1" });
        run({ "xdotool", "type", "--delay", "20", file });
        IxaAppTest::windowShot(dialog, shotPath(name + "-02-file-dialog"));
        pressKeys({ "Return" });
    }

    std::unique_ptr<SimChain> sim;
};

TEST_F(EndToEndTest, StartUpFindsTheChainBehindTheSecondPortAndShowsItsSpeakers)
{
    IxaTest::Pty silentPort;
    SimChain::Options options;
    options.setSerialPortsEnvironment = false;
    sim = std::make_unique<SimChain>(SimChain::scenarioFile("current-chain.json"), options);
    startProgram("SILENT=" + silentPort.slavePath() + ":" + sim->serialPortsEntry());

    ASSERT_TRUE(mainPageShows("start-up-chain-behind-second-port", "Connected", "2 speakers detected"));
    run({ "import", "-window", "root", shotPath("start-up-chain-behind-second-port-screen") });
    const auto content = screenshotWhen("start-up-chain-behind-second-port", [](const juce::Image&) { return true; });

    // The comparison tells texts apart: the texts of a start without a chain do not match.
    EXPECT_GT(IxaAppTest::labelPixelsUnlike(content, connectedLabelBounds,
                                            IxaAppTest::referenceLabel("Not connected", connectedLabelBounds,
                                                                       juce::Justification::centredRight)),
              20);
    EXPECT_GT(IxaAppTest::labelPixelsUnlike(content, speakersLabelBounds,
                                            IxaAppTest::referenceLabel("1 speaker detected", speakersLabelBounds,
                                                                       juce::Justification::centredLeft)),
              20);

    // With a chain the controller and the speakers show at full opacity.
    for (auto [x, y] : { std::pair { 300, 168 }, { 487, 125 } })
        EXPECT_NEAR(content.getPixelAt(x, y).getGreen(), 0x5a, 3) << x << "," << y;

    const auto messages = loggedMessages();
    const std::vector<std::string> search { "Trying Port: SILENT", "No Ixa Devices found on SILENT",
                                            "Trying Port: SIM", "numDevices found on COM port: 3",
                                            "Selected COM port: SIM" };
    ASSERT_GE(messages.size(), 5u + search.size()) << logText();
    EXPECT_EQ(std::vector<std::string>(messages.begin() + 5, messages.begin() + 5 + static_cast<long>(search.size())),
              search);

    const auto settings = juce::XmlDocument::parse(juce::File(IxaAppTest::userSettingsFile(home->path())));
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(settings->getChildByName("VALUE"), nullptr);
    EXPECT_EQ(settings->getChildByName("VALUE")->getStringAttribute("name"), "COM_PORT");
    EXPECT_EQ(settings->getChildByName("VALUE")->getStringAttribute("val"), "SIM");
}

// The one run of the whole automatic update with the real waits (about three minutes).
TEST_F(EndToEndTest, UpdateBringsTheOutdatedChainUpToDateWithTheRealWaits)
{
    startWithChain(SimChain::scenarioFile("outdated-chain.json"), "update-00-start");
    const auto before = loggedMessages().size();

    startAutomaticUpdate("update-00-confirmation");
    const auto followed = followUntilBox("update", automaticUpdateTimeoutMs);

    ASSERT_NE(followed.box, 0u) << ::testing::PrintToString(followed.titles) << logText();
    EXPECT_EQ(readBox(followed.box, "update-99-finished", juce::MessageBoxIconType::InfoIcon,
                      IxaAppTest::outdatedChainUpdatedBox),
              0);
    closeBox(followed.box);

    // Every upload and reboot wait had its window, in the order of the run.
    const std::vector<std::string> steps {
        "Step (1/3) \nIxa Plexa (0) updating Main Application to v2.6", "Waiting for Ixa Plexa reboot",
        "Step (2/3) \nIxa Sarvo (1) updating PIC app to v4.8",           "Waiting for Ixa Sarvo reboot",
        "Step (2/3) \nIxa Sarvo (1) updating DSP Bootloader to v1.2",    "Waiting for Ixa Sarvo reboot",
        "Step (2/3) \nIxa Sarvo (1) updating DSP Application to v5.2",   "Waiting for Ixa Sarvo reboot",
        "Step (3/3) \nIxa Sarvo (2) updating PIC app to v4.8",           "Waiting for Ixa Sarvo reboot",
        "Step (3/3) \nIxa Sarvo (2) updating DSP Bootloader to v1.2",    "Waiting for Ixa Sarvo reboot",
        "Step (3/3) \nIxa Sarvo (2) updating DSP Application to v5.2",   "Waiting for Ixa Sarvo reboot",
        "Step (3/3) \nIxa ZQT (2) updating PIC app to v0.8",             "Waiting for Ixa ZQT reboot",
    };
    EXPECT_TRUE(containsInOrder(followed.titles, steps)) << ::testing::PrintToString(followed.titles);

    const auto logged = linesAfter(loggedMessages(), before);
    EXPECT_TRUE(containsInOrder(logged, { "Update - auto", "Speakers are off, turning on now", "Update finished !" }));
    EXPECT_EQ(linesStartingWith(logged, "Step (").size(), 8u);
    EXPECT_TRUE(linesStartingWith(logged, "DLL Error").empty()) << logText();
    EXPECT_TRUE(mainPageShows("update-99-main-page", "Connected", "2 speakers detected"));

    // The chain runs the built-in images, each received whole.
    IxaAppTest::expectOutdatedChainUpToDate(sim->stop());
}

// Ctrl held: the device selector shows, and Update opens JUCE's own file dialog in the
// firmware folder beside the program; the file typed there goes to the device chosen.
TEST_F(EndToEndTest, CtrlUpdateSendsAFileOfTheFirmwareFolderToOneDevice)
{
    startWithChain(SimChain::scenarioFile("current-chain.json"), "manual-00-start");
    const auto before = loggedMessages().size();

    startManualUpdate("sarvo_dsp_5_3.dsp", "manual");
    if (HasFatalFailure())
        return;

    const auto followed = followUntilBox("manual-03", uploadTimeoutMs);
    ASSERT_NE(followed.box, 0u) << logText();
    EXPECT_EQ(readBox(followed.box, "manual-04-finished", juce::MessageBoxIconType::InfoIcon,
                      "Update finished !\n\nIxa Sarvo 1 updated from v5.2 to v5.3\n"),
              0);
    closeBox(followed.box);
    EXPECT_TRUE(containsInOrder(followed.titles, { "Step (2/3) \nIxa Sarvo (1) updating DSP Application to v5.3",
                                                   "Waiting for Ixa Sarvo reboot" }))
        << ::testing::PrintToString(followed.titles);

    const auto logged = linesAfter(loggedMessages(), before);
    EXPECT_TRUE(containsInOrder(logged, { "Update - non-auto", "Parent Directory: " + firmwareFolder(),
                                          "Starting LDR thread with startAdress 0x10000",
                                          "Ixa Sarvo 1 updated from v5.2 to v5.3", "Update finished !" }))
        << logText();

    juce::MemoryBlock file;
    ASSERT_TRUE(juce::File(firmwareFolder()).getChildFile("sarvo_dsp_5_3.dsp").loadFileAsData(file));
    const auto state = sim->stop();
    expectUploads(state, { {}, { expectedUpload(file, FirmwareTarget::dspApplication, "5.3") }, {} });
    EXPECT_EQ(state["devices"][1]["dspApp"], "5.3");
}

// A close request from the window manager while an upload runs: the update goes on to its
// end and its box, and the program ends once the box is closed. Quitting at once would stop
// the event loop under the progress window, which then never closes.
TEST_F(EndToEndTest, CloseRequestDuringAnUpdateEndsTheProgramAfterTheUpdate)
{
    startWithChain(SimChain::scenarioFile("current-chain.json"), "close-00-start");
    startManualUpdate("sarvo_dsp_5_3.dsp", "close");
    if (HasFatalFailure())
        return;

    ASSERT_NE(waitForWindow("Step (2/3) \nIxa Sarvo (1) updating DSP Application to v5.3", uploadTimeoutMs), 0u)
        << logText();
    probe->requestClose(window);

    const auto followed = followUntilBox("close-03", uploadTimeoutMs);
    ASSERT_NE(followed.box, 0u) << logText();
    EXPECT_EQ(readBox(followed.box, "close-04-finished", juce::MessageBoxIconType::InfoIcon,
                      "Update finished !\n\nIxa Sarvo 1 updated from v5.2 to v5.3\n"),
              0);
    pressKeys({ "Return" });
    EXPECT_EQ(program->waitForExit(stepTimeoutMs), 0) << programOutput();

    const auto messages = loggedMessages();
    EXPECT_TRUE(containsInOrder(messages, { "Starting LDR thread with startAdress 0x10000",
                                            "Quitting once the update or report has ended",
                                            "Ixa Sarvo 1 updated from v5.2 to v5.3", "Update finished !" }))
        << logText();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "~UserInterface");
    EXPECT_EQ(sim->stop()["devices"][1]["dspApp"], "5.3");
}

// Ctrl held: the report is only saved. The form is skipped with Escape; the keys still reach
// the main page afterwards.
TEST_F(EndToEndTest, CtrlReportWithTheFormSkippedSavesTheReportOnTheDesktop)
{
    startWithChain(SimChain::scenarioFile("current-chain.json"), "report-00-start");

    ctrlClick(reportButton.getCentreX(), reportButton.getCentreY());
    const auto form = waitForWindow("Additional User Information", stepTimeoutMs);
    ASSERT_NE(form, 0u) << "no form";
    movePointerAway();
    IxaAppTest::windowShot(form, shotPath("report-01-form"));
    pressKeys({ "Escape" });

    const auto followed = followUntilBox("report-02", uploadTimeoutMs);
    ASSERT_NE(followed.box, 0u) << logText();
    const auto desktop = juce::File(home->path() + "/Desktop");
    const auto files = desktop.findChildFiles(juce::File::findFiles, false, "IxaReport-*.txt");
    ASSERT_EQ(files.size(), 1) << "one report file on the desktop";
    const auto path = files[0].getFullPathName();
    EXPECT_EQ(readBox(followed.box, "report-03-saved", juce::MessageBoxIconType::InfoIcon,
                      "The report has been saved on your desktop:\n" + path),
              0);
    closeBox(followed.box);

    static const std::regex name("IxaReport-[1-9][0-9]?_[A-Z][a-z]{2}_[0-9]{4}_[0-9]{1,2}_[0-9]{2}\\.txt");
    EXPECT_TRUE(std::regex_match(files[0].getFileName().toStdString(), name)) << files[0].getFileName();
    const auto report = IxaAppTest::readFile(path.toStdString());
    EXPECT_EQ(report.rfind("Generated by Update Tool v2.0.3\r\n\r\n"
                           "-------------------- Additional User Input --------------------\r\n\r\n"
                           "Skipped.\r\n\r\n"
                           "-------------------- Report Summary --------------------\r\n\r\n"
                           "Device 0\r\n\t Issues: 0\r\n\t Software versions: PX: 2.6 \r\n",
                           0),
              0u)
        << report.substr(0, 600);
    EXPECT_NE(report.find("-------------------- Device 2: Ixa Sarvo + ZQT --------------------\r\n"), std::string::npos);
    for (size_t at = report.find('\n'); at != std::string::npos; at = report.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && report[at - 1] == '\r') << "a line end without CR at " << at;
    EXPECT_TRUE(containsInOrder(loggedMessages(), { "Sending Report", "Creating Report..." }));
    EXPECT_TRUE(followed.titles == std::vector<std::string> { "Creating Report" })
        << ::testing::PrintToString(followed.titles);

    // The keyboard belongs to the main page again.
    pressKeys({ "ctrl+l" });
    EXPECT_EQ(screenshotWhen("report-04-console",
                             [](const juce::Image& content) {
                                 return content.getPixelAt(450, 370) == juce::Colour(0xff2a2a2a);
                             })
                  .getPixelAt(450, 370),
              juce::Colour(0xff2a2a2a))
        << "Ctrl+L did not reach the main page after the report";
}

// The chain hangs up in the middle of a PIC upload and serves a new terminal a second
// later, as a controller plugged in again: the program ends the run with its failure box
// and the library's text in the log, and once started again it finds the chain.
TEST_F(EndToEndTest, HangUpInAnUploadEndsWithTheFailureBoxAndARestartFindsTheChain)
{
    auto scenario = nlohmann::json::parse(SimChain::scenarioFile("current-chain.json"));
    scenario["devices"][1]["picApp"] = "4.7";
    scenario["faults"] = { { { "device", 1 }, { "subaddress", "0x5C" }, { "kind", "hangUp" }, { "afterFrames", 500 },
                             { "reconnectMs", 1000 } } };
    startWithChain(scenario.dump(), "hang-up-00-start");
    const auto before = loggedMessages().size();

    startAutomaticUpdate("hang-up-01-confirmation");
    const auto started = std::chrono::steady_clock::now();
    const auto followed = followUntilBox("hang-up-02", uploadTimeoutMs);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    ASSERT_NE(followed.box, 0u) << logText();
    EXPECT_EQ(readBox(followed.box, "hang-up-03-failed", juce::MessageBoxIconType::WarningIcon,
                      "Update FAILED !\n\n"
                      "Ixa Sarvo1 PIC app update failed during upload with code [3]. Aborting.\n"
                      "Failed to upload Ixa Sarvo firmware\n\n\n"
                          + controllerCurrent),
              0);
    // The comparison reads the text: one digit more or less and it no longer matches.
    EXPECT_GT(IxaAppTest::boxPixelsUnlike(
                  juce::ImageFileFormat::loadFrom(juce::File(shotPath("hang-up-03-failed"))),
                  IxaAppTest::referenceBox(juce::MessageBoxIconType::WarningIcon, title,
                                           "Update FAILED !\n\n"
                                           "Ixa Sarvo1 PIC app update failed during upload with code [2]. Aborting.\n"
                                           "Failed to upload Ixa Sarvo firmware\n\n\n"
                                               + controllerCurrent,
                                           { "OK" })),
              20);
    // The 4 s before the PIC parts and the parts up to the hang-up; no time-out waited for.
    EXPECT_LT(seconds, 30.0);
    closeBox(followed.box);
    EXPECT_TRUE(program->isRunning());

    const auto logged = linesAfter(loggedMessages(), before);
    const auto errors = linesStartingWith(logged, "DLL Error: ");
    ASSERT_FALSE(errors.empty()) << logText();
    EXPECT_NE(errors[0].find("Port not open\n"), std::string::npos) << errors[0];
    EXPECT_TRUE(containsInOrder(logged, { "Uploading Hex file to device 1 Failed", errors[0], "Update FAILED !" }));

    quitProgram();
    ASSERT_TRUE(sim->waitForLink(10000, 2)) << "the chain served no new terminal";
    const auto beforeRestart = loggedMessages().size();
    startProgram(sim->serialPortsEntry());

    EXPECT_TRUE(mainPageShows("hang-up-04-restarted", "Connected", "2 speakers detected"));
    EXPECT_TRUE(containsInOrder(linesAfter(loggedMessages(), beforeRestart),
                                { "Trying Port: SIM", "numDevices found on COM port: 3" }));
    EXPECT_EQ(sim->state()["devices"][1]["id"], 0x83) << "the broken upload left no valid PIC image";
}
