// The upload step of the main component against simulated chains, with its real progress
// windows on a private X server. The program's own waits are recorded and skipped; where a
// real wait would give the chain time to boot, the test waits for the chain instead. The
// library's waits stay real: an LDR start to a speaker takes 9 s, so such runs are few and
// each is its own test case.
#include "AppLogger.h"
#include "AppTestSupport.h"
#include "Cwrapper.h"
#include "SimChain.h"
#include "TestSeams.h"
#include "UploadImages.h"
#include "UserInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

using IxaAppTest::Bytes;

namespace
{
// The reboot wait is made of waits of this length. A successful upload makes 100 of them, 10 s in
// all, and a recorded wait of exactly 100 ms is how the boot hook and rebootSteps recognise it.
constexpr int rebootStepMs = 100;
// Limit for each real wait on the simulated chain, both for its link and for its devices to stop
// booting: 20 s.
constexpr int chainTimeoutMs = 20000;

// One recorded message box. waitsBefore places it among the program's waits: 2 means it came after
// the second recorded wait.
struct Message
{
    juce::MessageBoxIconType icon;
    std::string title;
    std::string text;
    std::string button;
    size_t waitsBefore; // waits made before the box
};

// Records each message box in place of the user closing it; declines every question.
class RecordingPrompts : public IxaAppTest::DecliningPrompts
{
public:
    // Holds a reference to the recording waits, so those must live at least as long as this
    // object; start hands both to the same component.
    explicit RecordingPrompts(const IxaAppTest::RecordingWaits& programWaits) : waits(programWaits) {}

    void showMessage(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                     const juce::String& buttonText) override
    {
        // The number of waits so far fixes where the box fell in the sequence of waits.
        // showMessage returns nothing, so the program goes on as if the box were closed at once.
        shown.push_back({ icon, title.toStdString(), message.toStdString(), buttonText.toStdString(),
                          waits.waits().size() });
    }

    // Every box shown, in the order shown.
    std::vector<Message> shown;

private:
    const IxaAppTest::RecordingWaits& waits;
};

// When the test lets the chain finish booting what it was sent.
enum class BootWait
{
    atReboot,         // during the reboot wait: the version reads right at once
    atBootingRetry,   // during the 1 s retry of a DSP that still boots
    never             // the chain boots longer than the whole step
};

// A controller, a speaker and a speaker with ZQT, all current; `change` makes one part older.
std::string chain(int bootTimeMs, const std::function<void(nlohmann::json&)>& change = {},
                  const nlohmann::json& faults = nlohmann::json::array())
{
    // Starts from the scenario of an all-current chain, then sets the boot time. The faults always
    // replace the file's, with an empty array by default. Example: a change setting d[1]["picApp"]
    // = "4.7" makes speaker 1 older than a v4.9 PIC image.
    auto scenario = nlohmann::json::parse(SimChain::scenarioFile("current-chain.json"));
    scenario["bootTimeMs"] = bootTimeMs;
    scenario["faults"] = faults;

    // An empty std::function leaves the devices as the file has them.
    if (change)
        change(scenario["devices"]);

    return scenario.dump();
}

// Keeps the order of the log; an empty result means no line holds the part.
std::vector<std::string> linesContaining(const std::vector<std::string>& lines, const std::string& part)
{
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const std::string& line) { return line.find(part) != std::string::npos; });
    return found;
}

// The wanted lines one right after the other, nothing between them (the update tests'
// containsInOrder allows lines between).
bool containsRun(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    // std::search looks for wanted as one contiguous block, so a stray line between two wanted
    // lines makes the check fail.
    return std::search(lines.begin(), lines.end(), wanted.begin(), wanted.end()) != lines.end();
}

size_t indexOf(const std::vector<std::string>& lines, const std::string& line)
{
    // Gives lines.size() when the line is absent, so checking that the index is below the size
    // checks that the line was logged.
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}
} // namespace

// What one call of uploadFirmware left behind: its return value, its two output texts and the log
// lines written during the call.
struct StepOutcome
{
    bool failed = false;
    std::string errorText;
    std::string infoText;
    std::vector<std::string> logged;
};

class UserInterfaceUploadTest : public ::testing::Test
{
protected:
    // A fresh folder for each test, holding the log file that messages() reads back.
    void SetUp() override { logFolder = std::make_unique<IxaAppTest::TemporaryFolder>(); }

    // Releases the component before the logger and the simulated chain, in the same order start
    // uses before it builds new ones.
    void TearDown() override
    {
        ui = nullptr;
        logger = nullptr;
        sim = nullptr;
    }

    // Starts the chain and the component, whose port search finds the chain.
    void start(const std::string& scenario)
    {
        // One logger at a time: a logger going away leaves the program without any.
        ui = nullptr;
        logger = nullptr;
        // Reset before the new chain is made, because make_unique would otherwise build the new
        // SimChain while the old one still exists.
        sim = nullptr;
        sim = std::make_unique<SimChain>(scenario);
        // Logs to a file in the test's folder. upload() and the verification test read it back and
        // keep only the lines added after a count taken before the call.
        logger = std::make_unique<AppLogger>(juce::File(logFolder->path() + "/log.txt"), "Log initialized");
        auto recordingWaits = std::make_unique<IxaAppTest::RecordingWaits>();
        // Raw pointers are taken before ownership moves to the component, so they stay valid only
        // while ui lives.
        waits = recordingWaits.get();
        auto recordingPrompts = std::make_unique<RecordingPrompts>(*waits);
        prompts = recordingPrompts.get();
        ui = std::make_unique<UserInterface>(std::move(recordingPrompts), std::move(recordingWaits));
        // The port search must find all three devices of the scenario. As a fatal assertion inside
        // a helper, it ends only start(), not the calling test.
        ASSERT_EQ(ui->numDevices, 3);
    }

    // The component with no chain at all.
    void startWithoutChain()
    {
        // Set to the empty string, overwriting any value, so the component starts with no port to
        // find a chain on.
        setenv("IXA_SERIAL_PORTS", "", 1);
        // No pointers to the prompts or waits are kept here, so waitsMade, rebootSteps and prompts
        // work only for components made by start.
        logger = std::make_unique<AppLogger>(juce::File(logFolder->path() + "/log.txt"), "Log initialized");
        ui = std::make_unique<UserInterface>(std::make_unique<IxaAppTest::DecliningPrompts>(),
                                             std::make_unique<IxaAppTest::RecordingWaits>());
    }

    // Turns one of the program's skipped waits into a real wait for the chain, so the version read
    // after it sees the booted device. terminals is the link count to wait for: 2 after a
    // controller restart, which opens a new terminal behind the same port, and 1 otherwise.
    void letTheChainBoot(BootWait when, int terminals)
    {
        // Shared, since the hook is copied for each wait.
        auto rebootSeen = std::make_shared<bool>(false);
        auto done = std::make_shared<bool>(false);

        waits->setHook([this, when, terminals, rebootSeen, done](int ms) {
            *rebootSeen = *rebootSeen || ms == rebootStepMs;
            // atReboot acts at the first reboot step. atBootingRetry acts at a 1000 ms wait only
            // after a reboot step, so the LDR worker's own 1000 ms wait before the reboot wait is
            // passed over. never acts at no wait.
            const bool now = when == BootWait::atReboot ? ms == rebootStepMs
                                                        : when == BootWait::atBootingRetry && *rebootSeen && ms == 1000;

            // done keeps the real wait to a single time, so the other 99 reboot steps and any
            // later waits pass straight through.
            if (! now || *done)
                return;

            *done = true;
            EXPECT_TRUE(sim->waitForLink(chainTimeoutMs, terminals));
            // A link alone is not enough; every device must also report that it no longer boots.
            EXPECT_TRUE(IxaAppTest::waitUntil([this] { return ! chainBooting(); }, chainTimeoutMs));
        });
    }

    // True while any device in the chain's state has booting set, and false for an empty device
    // list.
    bool chainBooting()
    {
        const auto state = sim->state();

        for (const auto& device : state["devices"])
            if (device["booting"] == true)
                return true;

        return false;
    }

    // Counts the log lines first so the outcome holds only what this upload logged. uploadFirmware
    // returns true when the step failed.
    StepOutcome upload(int deviceIndex, juce::MemoryBlock image, FirmwareVersion expected, FirmwareTarget target)
    {
        const auto before = messages().size();
        juce::String errorText;
        juce::String infoText;
        StepOutcome outcome;
        outcome.failed = ui->uploadFirmware(deviceIndex, image, expected, target, errorText, infoText);
        outcome.errorText = errorText.toStdString();
        outcome.infoText = infoText.toStdString();
        const auto after = messages();
        // Relies on the log only growing during the call, so the count taken before marks the
        // first new line.
        outcome.logged.assign(after.begin() + static_cast<long>(before), after.end());
        return outcome;
    }

    // RefreshData answers 0 on success, so true means the chain answered the refresh.
    bool refresh() { return IxaAudio_RefreshData(ui->deviceHandle, false) == 0; }

    // Takes the output texts first, in the same order as the component's verifyUpdate.
    void verifyUpdate(juce::String& errorText, juce::String& infoText, int deviceIndex, FirmwareTarget target,
                      FirmwareVersion expected, FirmwareVersion old, FirmwareVersion current)
    {
        ui->verifyUpdate(errorText, infoText, deviceIndex, target, expected, old, current);
    }

    // Reads and parses the whole log file on each call.
    std::vector<std::string> messages() const
    {
        return IxaAppTest::loggedMessages(IxaAppTest::readFile(logFolder->path() + "/log.txt"));
    }

    // The requests the chain received at one subaddress, from any device.
    size_t requestsAt(std::uint8_t subaddress) const
    {
        // Covers all requests since the chain started, so a count includes the port search and
        // refreshes as well as the upload; frame[1] holds the subaddress.
        const auto requests = sim->framesSent(SimTraceFrame::Direction::hostToDevice);
        return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                                 [&](const auto& frame) { return frame[1] == subaddress; }));
    }

    // Every program wait recorded since start, in order, including those the hook turned into real
    // waits.
    std::vector<int> waitsMade() const { return waits->waits(); }
    // A successful upload makes 100 of these steps and a failed one none.
    size_t rebootSteps() const
    {
        const auto all = waitsMade();
        return static_cast<size_t>(std::count(all.begin(), all.end(), rebootStepMs));
    }

    // Declared first, so it is destroyed last, after the logger that writes into it.
    std::unique_ptr<IxaAppTest::TemporaryFolder> logFolder;
    std::unique_ptr<SimChain> sim;
    std::unique_ptr<AppLogger> logger;
    IxaAppTest::RecordingWaits* waits = nullptr; // owned by the component
    RecordingPrompts* prompts = nullptr;         // owned by the component
    // Declared last, so it is destroyed first, before the logger and the chain, if TearDown has
    // not already reset it.
    std::unique_ptr<UserInterface> ui;
};

// -- every target to the chain --

struct TargetCase
{
    // Also used as the test name, so each must be unique and a valid identifier.
    const char* name;
    FirmwareTarget target;
    int deviceIndex;
    // Edits the devices through chain() so the target part reads older than the image. It is left
    // empty for the power supplies, which read 0.0 in any case.
    std::function<void(nlohmann::json& devices)> older;
    std::function<juce::MemoryBlock()> image;
    // The version the image carries, as announced by the step text.
    FirmwareVersion expected;
    std::vector<std::string> stepLines; // as logged before the upload window
    std::string lastLine;               // the readout, or the line that records the new version
    nlohmann::json upload;              // what the chain's record of the upload holds
    // Where letTheChainBoot lets the chain finish; the DSP boot loader case needs the booting
    // retry.
    BootWait bootWait = BootWait::atReboot;
    // With 0, the device boots at once after its reboot.
    int bootTimeMs = 300;
    nlohmann::json faults = nlohmann::json::array();
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.name;
}

class EveryTargetTest : public UserInterfaceUploadTest, public ::testing::WithParamInterface<TargetCase>
{
};

// Each case uploads one image to a chain in which that part is older. It checks the log, the
// texts, the waits and the chain's record of the upload, and, by target, the power and prompt
// handling.
TEST_P(EveryTargetTest, UploadsAndEndsWithItsVersionLine)
{
    const auto& c = GetParam();
    start(chain(c.bootTimeMs, c.older, c.faults));
    const bool controller = c.target == FirmwareTarget::controllerApplication;
    // A controller's restart gives the chain a second link, while a speaker keeps its one.
    letTheChainBoot(c.bootWait, controller ? 2 : 1);
    const auto image = c.image();
    // Counts the requests made before the upload, so the power count below covers only the upload.
    const auto requestsBefore = sim->framesSent(SimTraceFrame::Direction::hostToDevice).size();

    const auto outcome = upload(c.deviceIndex, image, c.expected, c.target);

    EXPECT_FALSE(outcome.failed);
    // The step text and start line must be adjacent, as hexStep or the case lists them.
    EXPECT_TRUE(containsRun(outcome.logged, c.stepLines)) << "the step text";
    ASSERT_FALSE(outcome.logged.empty());
    EXPECT_EQ(outcome.logged.back(), c.lastLine);
    EXPECT_EQ(outcome.errorText, "");

    // Only a line that records the new version goes to infoText, with a newline; a readout line,
    // as for the power supplies and filters, leaves it empty. Example: "Ixa Sarvo 1 updated from
    // v4.7 to v4.9" gives that line plus "\n".
    const bool readsBack = c.lastLine.find(" updated from v") != std::string::npos;
    EXPECT_EQ(outcome.infoText, readsBack ? c.lastLine + "\n" : "");
    EXPECT_TRUE(linesContaining(outcome.logged, "update failed").empty());

    // The reboot wait came after the upload, then the new version was read.
    const auto deviceName = targetDeviceName(c.target).toStdString();
    // indexOf gives the size when the line is missing, which the next check catches.
    const auto waitingAt = indexOf(outcome.logged, "Waiting for " + deviceName + " to reboot");
    EXPECT_LT(waitingAt, outcome.logged.size());
    EXPECT_GT(waitingAt, indexOf(outcome.logged, c.stepLines.front()));
    // Exactly one reboot wait of 100 steps, whichever boot wait the case uses.
    EXPECT_EQ(rebootSteps(), 100u);
    // Only the atBootingRetry cases log the single retry line.
    EXPECT_EQ(linesContaining(outcome.logged, "DSP was still booting").size(),
              c.bootWait == BootWait::atBootingRetry ? 1u : 0u);

    const auto state = sim->state();
    const auto& uploads = state["devices"][c.deviceIndex]["uploads"];
    // Exactly one upload is recorded on the target device.
    ASSERT_EQ(uploads.size(), 1u);

    // Only the keys the case lists are compared; the record may hold more.
    for (const auto& [key, value] : c.upload.items())
        EXPECT_EQ(uploads[0][key], value) << key;

    EXPECT_EQ(uploads[0]["accepted"], true);

    if (controller)
    {
        // No power-on for the controller; after its restart the port search opens the new
        // terminal behind the same port.
        const auto requests = sim->framesSent(SimTraceFrame::Direction::hostToDevice);
        // Matches frames by their first two bytes, 0x00 and 0x20; 0x20 is also the subaddress the
        // power-status fault targets further down.
        const auto isPowerCommand = [](const auto& frame) { return frame[0] == 0x00 && frame[1] == 0x20; };
        const auto powerCommands
            = std::count_if(requests.begin() + static_cast<long>(requestsBefore), requests.end(), isPowerCommand);
        EXPECT_EQ(powerCommands, 0);
        EXPECT_TRUE(linesContaining(outcome.logged, "Power status").empty());
        // Two links: the first terminal and the new one after the restart.
        EXPECT_EQ(state["links"], 2);
        // The port search runs only after the reboot wait has been logged.
        EXPECT_LT(waitingAt, indexOf(outcome.logged, "Trying Port: SIM"));
        EXPECT_TRUE(containsRun(outcome.logged, { "Trying Port: SIM", "numDevices found on COM port: 3" }));

        // Replug box only for a controller whose application read major 0; 4 s after it.
        const bool replug = c.lastLine.find("from v0.") != std::string::npos;
        ASSERT_EQ(prompts->shown.size(), replug ? 1u : 0u);
        // Without the box, the expected waits are 1000 and 2000 from the LDR worker, then 100
        // reboot steps, then 1000 after the port search: 103 in all. The box inserts 4000 as the
        // third wait, giving 104.
        auto expectedWaits = std::vector<int>(100, rebootStepMs);
        expectedWaits.insert(expectedWaits.begin(), { 1000, 2000 }); // the LDR worker's
        if (replug)
            expectedWaits.insert(expectedWaits.begin() + 2, 4000);
        expectedWaits.push_back(1000); // after the port search
        EXPECT_EQ(waitsMade(), expectedWaits);

        if (replug)
        {
            const auto& box = prompts->shown.front();
            EXPECT_EQ(box.icon, juce::MessageBoxIconType::WarningIcon);
            EXPECT_EQ(box.title, "Ixa Update Tool");
            EXPECT_EQ(box.text, "Your Ixa Plexa needs to reboot.\n"
                                "Please disconnect all cables from the Ixa Plexa and plug them back in.\n");
            EXPECT_EQ(box.button, "OK");
            EXPECT_EQ(box.waitsBefore, 2u) << "after the upload, before the 4 s and the reboot wait";
        }
    }
    else
    {
        // A speaker upload shows no box at all.
        EXPECT_TRUE(prompts->shown.empty());
        EXPECT_EQ(state["devices"][c.deviceIndex]["power"], 1) << "on again after the upload";
    }
}

// 201 and the version byte are passed on as they are; the cases pair 0x49 with v4.9 and 0x09 with
// v0.9.
juce::MemoryBlock picImage(std::uint8_t version)
{
    return IxaAppTest::blockOf(IxaAppTest::picImage(201, version));
}

// tag is the power-supply tag the image carries; the refusal case sends a PA image where PB is
// wanted.
juce::MemoryBlock powerSupplyImage(const char* tag, std::uint8_t major, std::uint8_t minor)
{
    return IxaAppTest::blockOf(IxaAppTest::powerSupplyImage(tag, major, minor));
}

// The two lines logged before an Intel-HEX upload. Example: hexStep(1, "Ixa Sarvo", "PIC app",
// "4.9") gives "Step (2/3) \nIxa Sarvo (1) updating PIC app to v4.9" and "Device 1 Hex Upload
// Starting". The step count is fixed at 3 for the three-device chain.
std::vector<std::string> hexStep(int deviceIndex, const std::string& device, const std::string& part,
                                 const std::string& version)
{
    return { "Step (" + std::to_string(deviceIndex + 1) + "/3) \n" + device + " (" + std::to_string(deviceIndex)
                 + ") updating " + part + " to v" + version,
             "Device " + std::to_string(deviceIndex) + " Hex Upload Starting" };
}

// Names come from each case's name. The power-supply cases end with a readout of v0.0, and the
// filters case with v3.3 rather than the image's 2.1, since those parts are not compared. The DSP
// and controller cases start an LDR thread at the offset the chain's record shows.
INSTANTIATE_TEST_SUITE_P(
    Targets, EveryTargetTest,
    ::testing::Values(
        TargetCase { "SpeakerPicApplication", FirmwareTarget::speakerPicApplication, 1,
                     [](auto& d) { d[1]["picApp"] = "4.7"; }, [] { return picImage(0x49); }, { 4, 9 },
                     hexStep(1, "Ixa Sarvo", "PIC app", "4.9"), "Ixa Sarvo 1 updated from v4.7 to v4.9",
                     { { "kind", "pic" }, { "version", "4.9" } } },
        TargetCase { "ZqtApplication", FirmwareTarget::zqtApplication, 2,
                     [](auto& d) { d[2]["zqt"]["app"] = "0.7"; }, [] { return picImage(0x09); }, { 0, 9 },
                     hexStep(2, "Ixa ZQT", "PIC app", "0.9"), "Ixa ZQT 2 updated from v0.7 to v0.9",
                     { { "kind", "zqt" }, { "version", "0.9" } } },
        TargetCase { "PrimarySmpsApplication", FirmwareTarget::primarySmpsApplication, 1, {},
                     [] { return powerSupplyImage("PA", 1, 4); }, { 1, 4 },
                     hexStep(1, "Ixa Sarvo", "Primary SMPS app", "1.4"),
                     "Ixa Sarvo 1 New readout for Primary SMPS app v0.0",
                     { { "kind", "smps" }, { "target", 2 }, { "tag", "PA" }, { "version", "1.4" } } },
        TargetCase { "PrimarySmpsBootLoader", FirmwareTarget::primarySmpsBootLoader, 1, {},
                     [] { return powerSupplyImage("PB", 1, 2); }, { 1, 2 },
                     hexStep(1, "Ixa Sarvo", "Primary SMPS bootloader", "1.2"),
                     "Ixa Sarvo 1 New readout for Primary SMPS bootloader v0.0",
                     { { "kind", "smps" }, { "target", 3 }, { "tag", "PB" }, { "version", "1.2" } } },
        TargetCase { "SecondarySmpsApplication", FirmwareTarget::secondarySmpsApplication, 1, {},
                     [] { return powerSupplyImage("SA", 1, 4); }, { 1, 4 },
                     hexStep(1, "Ixa Sarvo", "Secondary SMPS app", "1.4"),
                     "Ixa Sarvo 1 New readout for Secondary SMPS app v0.0",
                     { { "kind", "smps" }, { "target", 4 }, { "tag", "SA" }, { "version", "1.4" } } },
        TargetCase { "SecondarySmpsBootLoader", FirmwareTarget::secondarySmpsBootLoader, 1, {},
                     [] { return powerSupplyImage("SB", 1, 2); }, { 1, 2 },
                     hexStep(1, "Ixa Sarvo", "Secondary SMPS bootloader", "1.2"),
                     "Ixa Sarvo 1 New readout for Secondary SMPS bootloader v0.0",
                     { { "kind", "smps" }, { "target", 5 }, { "tag", "SB" }, { "version", "1.2" } } },
        // Still booting when first read after its reboot: read once more after 1 s.
        TargetCase { "DspBootLoader", FirmwareTarget::dspBootLoader, 1, [](auto& d) { d[1]["dspBoot"] = "1.1"; },
                     [] { return BuiltInFirmware::dspBootLoader().copy(); }, { 1, 2 },
                     { "Step (2/3) \nIxa Sarvo (1) updating DSP Bootloader to v1.2",
                       "Starting LDR thread with startAdress 0x0" },
                     "Ixa Sarvo 1 updated from v1.1 to v1.2",
                     { { "kind", "ldr" }, { "offset", 0 }, { "version", "1.2" } },
                     BootWait::atBootingRetry, 3000 },
        TargetCase { "DspApplication", FirmwareTarget::dspApplication, 1, [](auto& d) { d[1]["dspApp"] = "5.1"; },
                     [] { return BuiltInFirmware::dspApplication().copy(); }, { 5, 2 },
                     { "Step (2/3) \nIxa Sarvo (1) updating DSP Application to v5.2",
                       "Starting LDR thread with startAdress 0x10000" },
                     "Ixa Sarvo 1 updated from v5.1 to v5.2",
                     { { "kind", "ldr" }, { "offset", 0x10000 }, { "version", "5.2" } } },
        // The DSP boots at once, but the first readout after the reboot shows it at 13.0, as
        // while it boots: speaker 1's registers of the current chain with 13.0 in place of
        // both DSP versions, at the fourth read (each refresh reads the ID, then the registers).
        TargetCase { "DspApplicationReading13AfterItsReboot", FirmwareTarget::dspApplication, 1,
                     [](auto& d) { d[1]["dspApp"] = "5.1"; }, [] { return BuiltInFirmware::dspApplication().copy(); },
                     { 5, 2 },
                     { "Step (2/3) \nIxa Sarvo (1) updating DSP Application to v5.2",
                       "Starting LDR thread with startAdress 0x10000" },
                     "Ixa Sarvo 1 updated from v5.1 to v5.2",
                     { { "kind", "ldr" }, { "offset", 0x10000 }, { "version", "5.2" } }, BootWait::atBootingRetry, 0,
                     { { { "device", 1 }, { "subaddress", "0x00" }, { "request", "read" }, { "kind", "replaceData" },
                         { "nth", 4 }, { "data", "03 11 48 11 d0 d0 20 00 51 34 03 f1 ba 04 91 41 06 c0 27 09 00" } } } },
        TargetCase { "DspFilters", FirmwareTarget::dspFilters, 1, {},
                     [] { return IxaAppTest::blockOf(IxaAppTest::versionedBytes(1000, 0x21)); }, { 2, 1 },
                     { "Step (2/3) \nIxa Sarvo (1) updating DSP Filters to v2.1",
                       "Starting LDR thread with startAdress 0x20000" },
                     "Ixa Sarvo 1 New readout for DSP Filters v3.3",
                     { { "kind", "ldr" }, { "offset", 0x20000 }, { "version", "2.1" } } },
        TargetCase { "ControllerApplicationFromVersion0", FirmwareTarget::controllerApplication, 0,
                     [](auto& d) { d[0]["picApp"] = "0.9"; }, [] { return BuiltInFirmware::controllerImageA().copy(); },
                     { 2, 6 },
                     { "Step (1/3) \nIxa Plexa (0) updating Main Application to v2.6",
                       "Starting LDR thread with startAdress 0x10000" },
                     "Ixa Plexa 0 updated from v0.9 to v2.6",
                     { { "kind", "ldr" }, { "offset", 0x10000 }, { "version", "2.6" } } },
        TargetCase { "ControllerApplicationFromVersion1", FirmwareTarget::controllerApplication, 0,
                     [](auto& d) { d[0]["picApp"] = "1.4"; }, [] { return BuiltInFirmware::controllerImageA().copy(); },
                     { 2, 6 },
                     { "Step (1/3) \nIxa Plexa (0) updating Main Application to v2.6",
                       "Starting LDR thread with startAdress 0x10000" },
                     "Ixa Plexa 0 updated from v1.4 to v2.6",
                     { { "kind", "ldr" }, { "offset", 0x10000 }, { "version", "2.6" } } },
        TargetCase { "ControllerApplicationFromVersion2", FirmwareTarget::controllerApplication, 0,
                     [](auto& d) { d[0]["picApp"] = "2.5"; }, [] { return BuiltInFirmware::controllerImageA().copy(); },
                     { 2, 6 },
                     { "Step (1/3) \nIxa Plexa (0) updating Main Application to v2.6",
                       "Starting LDR thread with startAdress 0x10000" },
                     "Ixa Plexa 0 updated from v2.5 to v2.6",
                     { { "kind", "ldr" }, { "offset", 0x10000 }, { "version", "2.6" } } }),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// -- uploads that do not go through --

struct FailedUploadCase
{
    // Also used as the test name, so each must be unique and a valid identifier.
    const char* name;
    FirmwareTarget target;
    nlohmann::json faults;
    std::function<juce::MemoryBlock()> image;
    // Expected both as the last line logged and as the first line of errorText.
    std::string expectedError;
    std::string startLine; // logged before the upload window; empty for Intel-HEX
    std::string refusal;   // why the image was refused, after the failure line; empty when it was not
};

void PrintTo(const FailedUploadCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailedUploadTest : public UserInterfaceUploadTest, public ::testing::WithParamInterface<FailedUploadCase>
{
};

// Each case makes one upload to speaker 1 fail and checks that the step ends there: it reports
// failure, logs the failure line last, gives no info and makes no reboot wait.
TEST_P(FailedUploadTest, EndsTheStepWithItsUploadStateAndNoRebootWait)
{
    const auto& c = GetParam();
    start(chain(300, {}, c.faults));

    // The expected version plays no part once the upload fails, so one value serves every case.
    const auto outcome = upload(1, c.image(), { 5, 2 }, c.target);

    EXPECT_TRUE(outcome.failed);
    // Example: EmptyDspImage expects "...code [0]. Aborting.\nDevice 1 LDR image is empty\n".
    // Without a refusal, errorText is only the failure line and its newline.
    EXPECT_EQ(outcome.errorText, c.expectedError + "\n" + (c.refusal.empty() ? "" : c.refusal + "\n"));
    EXPECT_EQ(outcome.infoText, "");
    ASSERT_FALSE(outcome.logged.empty());
    EXPECT_EQ(outcome.logged.back(), c.expectedError);
    // A failed upload makes no reboot wait at all.
    EXPECT_TRUE(linesContaining(outcome.logged, "Waiting for").empty());
    EXPECT_EQ(rebootSteps(), 0u);

    // LDR cases start their thread exactly once, at the target's offset; Intel-HEX cases skip this
    // check.
    if (! c.startLine.empty())
        EXPECT_EQ(linesContaining(outcome.logged, "Starting LDR thread"), std::vector<std::string> { c.startLine });
}

// Faults name the device, the subaddress and, with nth, which matching request is hit. The codes
// in brackets are the ones the component reports for each failure.
INSTANTIATE_TEST_SUITE_P(
    Uploads, FailedUploadTest,
    ::testing::Values(
        FailedUploadCase { "DspApplicationPartRefused", FirmwareTarget::dspApplication,
                           { { { "device", 1 }, { "subaddress", "0x64" }, { "kind", "nak" }, { "nth", 3 } } },
                           [] { return BuiltInFirmware::dspApplication().copy(); },
                           "Ixa Sarvo1 DSP Application update failed during upload with code [3]. Aborting.",
                           "Starting LDR thread with startAdress 0x10000" },
        FailedUploadCase { "DspBootLoaderNeverStarts", FirmwareTarget::dspBootLoader,
                           { { { "device", 1 }, { "subaddress", "0x60" }, { "kind", "nak" } } },
                           [] { return BuiltInFirmware::dspBootLoader().copy(); },
                           "Ixa Sarvo1 DSP Bootloader update failed during upload with code [1]. Aborting.",
                           "Starting LDR thread with startAdress 0x0" },
        FailedUploadCase { "EmptyDspImage", FirmwareTarget::dspApplication, nlohmann::json::array(),
                           [] { return juce::MemoryBlock(); },
                           "Ixa Sarvo1 DSP Application update failed during upload with code [0]. Aborting.",
                           "Starting LDR thread with startAdress 0x10000", "Device 1 LDR image is empty" },
        FailedUploadCase { "PowerSupplyImageOfAnotherTarget", FirmwareTarget::primarySmpsBootLoader,
                           nlohmann::json::array(), [] { return powerSupplyImage("PA", 1, 2); },
                           "Ixa Sarvo1 Primary SMPS bootloader update failed during upload with code [0]. Aborting.",
                           "", "Hex file invalid: power-supply tag is not PB" },
        FailedUploadCase { "PicEndRefused", FirmwareTarget::speakerPicApplication,
                           { { { "device", 1 }, { "subaddress", "0x5D" }, { "kind", "replaceData" },
                               { "data", "00" } } },
                           [] { return picImage(0x49); },
                           "Ixa Sarvo1 PIC app update failed during upload with code [6]. Aborting.", "" }),
    [](const ::testing::TestParamInfo<FailedUploadCase>& info) { return std::string(info.param.name); });

TEST_F(UserInterfaceUploadTest, DspStillBootingIsReadOnceMoreOnly)
{
    // No hook is set and the chain boots for 60 s, so the DSP still boots at both the first read
    // and the retry.
    start(chain(60000, [](auto& d) { d[1]["dspApp"] = "5.1"; }));

    const auto outcome = upload(1, BuiltInFirmware::dspApplication().copy(), { 5, 2 }, FirmwareTarget::dspApplication);

    // A mismatch after a completed upload is recorded; the step itself went through.
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(linesContaining(outcome.logged, "DSP was still booting"),
              std::vector<std::string> { "Speaker 1 DSP was still booting, trying again" });
    // The mismatch goes to errorText while failed stays false.
    EXPECT_EQ(outcome.errorText, "Ixa Sarvo 1 update failed! Expected v5.2. But currently is v14.0\n");
    EXPECT_EQ(outcome.infoText, "");
    EXPECT_TRUE(containsRun(outcome.logged,
                                { "Ixa Sarvo 1 New readout for DSP Application v14.0",
                                  "Ixa Sarvo 1 update failed! Expected v5.2. But currently is v14.0" }));

    // One retry wait after the reboot wait, and nothing after it.
    const auto all = waitsMade();
    ASSERT_FALSE(all.empty());
    // The last wait is the single 1000 ms retry, coming directly after the last reboot step.
    EXPECT_EQ(all.back(), 1000);
    EXPECT_EQ(all[all.size() - 2], rebootStepMs);
}

TEST_F(UserInterfaceUploadTest, UnknownTargetEndsAfterTheStepText)
{
    start(chain(300));

    // Target 10 lies outside the named targets.
    const auto outcome = upload(1, BuiltInFirmware::dspApplication().copy(), { 1, 0 }, static_cast<FirmwareTarget>(10));

    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.errorText, "Unknown target ID\n");
    EXPECT_EQ(outcome.infoText, "");
    ASSERT_FALSE(outcome.logged.empty());
    // The device and part names come out empty for this target, which leaves two spaces before
    // "to". The step text is the last line logged.
    EXPECT_EQ(outcome.logged.back(), "Step (2/3) \n (1) updating  to v1.0");
    // No request went to any of these three subaddresses, so nothing of an upload was sent.
    EXPECT_EQ(requestsAt(0x60) + requestsAt(0x5A) + requestsAt(0x71), 0u);
}

TEST_F(UserInterfaceUploadTest, FailureBeforeTheUploadSendsNothing)
{
    struct Case
    {
        const char* what;
        int deviceIndex;
        FirmwareTarget target;
        nlohmann::json fault;
        std::string expectedLine;
    };
    const Case cases[] = {
        // The first read of the power status belongs to the refresh before the step.
        { "the speaker's power status does not come", 1, FirmwareTarget::dspApplication,
          { { "device", 1 }, { "subaddress", "0x20" }, { "request", "read" }, { "kind", "noReply" }, { "nth", 2 } },
          "Failed to power up" },
        { "a speaker does not answer the refresh", 0, FirmwareTarget::controllerApplication,
          { { "device", 2 }, { "subaddress", "0x00" }, { "request", "read" }, { "kind", "noReply" } },
          "Failed to refresh data" },
    };

    // Each case restarts the chain and the component through start, so one case's fault does not
    // carry over to the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        start(chain(300, {}, nlohmann::json::array({ c.fault })));
        // The speaker case refreshes first, so the second power-status read, the one nth 2 names,
        // falls inside the step. The controller case skips this refresh, which its fault on device
        // 2 would fail.
        ASSERT_TRUE(c.deviceIndex == 0 || refresh());

        const auto outcome = upload(c.deviceIndex, BuiltInFirmware::dspApplication().copy(), { 5, 2 }, c.target);

        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.errorText, c.expectedLine + "\n");
        ASSERT_FALSE(outcome.logged.empty());
        EXPECT_EQ(outcome.logged.back(), c.expectedLine);
        // Neither case gets as far as the step text.
        EXPECT_TRUE(linesContaining(outcome.logged, "Step (").empty());
        // Nothing was sent to 0x60 in either case.
        EXPECT_EQ(requestsAt(0x60), 0u);
    }
}

// Calls verifyUpdate directly with chosen versions and compares the log lines, infoText and
// errorText each call adds. A match goes to infoText and a mismatch to errorText; power supplies
// and filters only log their readout.
TEST_F(UserInterfaceUploadTest, VerificationComparesOnlyVersionsTheDevicesReportBack)
{
    struct Case
    {
        FirmwareTarget target;
        int deviceIndex;
        FirmwareVersion expected, old, current;
        std::vector<std::string> expectedLog;
        std::string expectedInfo;
        std::string expectedError;
    };
    const Case cases[] = {
        { FirmwareTarget::dspApplication, 1, { 5, 2 }, { 5, 1 }, { 5, 2 },
          { "Ixa Sarvo 1 New readout for DSP Application v5.2", "Ixa Sarvo 1 updated from v5.1 to v5.2" },
          "Ixa Sarvo 1 updated from v5.1 to v5.2\n", "" },
        { FirmwareTarget::dspApplication, 1, { 5, 2 }, { 5, 1 }, { 5, 3 },
          { "Ixa Sarvo 1 New readout for DSP Application v5.3",
            "Ixa Sarvo 1 update failed! Expected v5.2. But currently is v5.3" },
          "", "Ixa Sarvo 1 update failed! Expected v5.2. But currently is v5.3\n" },
        { FirmwareTarget::zqtApplication, 2, { 0, 8 }, { 0, 7 }, { 0, 8 },
          { "Ixa ZQT 2 New readout for PIC app v0.8", "Ixa ZQT 2 updated from v0.7 to v0.8" },
          "Ixa ZQT 2 updated from v0.7 to v0.8\n", "" },
        { FirmwareTarget::controllerApplication, 0, { 3, 8 }, { 0, 0 }, { 3, 7 },
          { "Ixa Plexa 0 New readout for Main Application v3.7",
            "Ixa Plexa 0 update failed! Expected v3.8. But currently is v3.7" },
          "", "Ixa Plexa 0 update failed! Expected v3.8. But currently is v3.7\n" },
        // The power supplies read 0.0 and the filters read the device ID: no comparison.
        { FirmwareTarget::secondarySmpsBootLoader, 1, { 1, 2 }, { 0, 0 }, { 0, 0 },
          { "Ixa Sarvo 1 New readout for Secondary SMPS bootloader v0.0" }, "", "" },
        { FirmwareTarget::dspFilters, 1, { 2, 1 }, { 3, 3 }, { 3, 3 },
          { "Ixa Sarvo 1 New readout for DSP Filters v3.3" }, "", "" },
        { FirmwareTarget::dspFilters, 1, { 3, 3 }, { 3, 3 }, { 3, 3 },
          { "Ixa Sarvo 1 New readout for DSP Filters v3.3" }, "", "" },
    };
    // No chain is needed here, since verifyUpdate only compares and logs the versions it is given.
    startWithoutChain();

    for (const auto& c : cases)
    {
        SCOPED_TRACE(targetPartName(c.target).toStdString() + " " + c.current.toString().toStdString());
        // Counted before each call, so each case sees only its own lines.
        const auto before = messages().size();
        juce::String errorText;
        juce::String infoText;

        verifyUpdate(errorText, infoText, c.deviceIndex, c.target, c.expected, c.old, c.current);

        const auto after = messages();
        EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<long>(before), after.end()), c.expectedLog);
        EXPECT_EQ(infoText.toStdString(), c.expectedInfo);
        EXPECT_EQ(errorText.toStdString(), c.expectedError);
    }
}
