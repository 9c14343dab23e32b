// The main component's port search, port choice, power-on and the frame around its two
// main buttons, in-process against simulated chains and silent pseudo-terminals.
#include "AppLogger.h"
#include "AppTestSupport.h"
#include "Cwrapper.h"
#include "Pty.h"
#include "SettingsFiles.h"
#include "SimChain.h"
#include "TestSeams.h"
#include "UserInterface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

using IxaAppTest::storedSetting;

namespace
{
// A port of the list: a simulated chain behind it, or a terminal where nobody answers.
struct PortSpec
{
    // The name the port list shows and the settings store; it is also the key of the chain in
    // `sims`, so two answering ports in one list need different names.
    std::string name;
    // False: a pseudo-terminal with nothing reading or writing behind it, so any request on it
    // goes unanswered.
    bool answers = true;
    std::string scenario = {}; // empty: the current chain, controller and two speakers
};

// An empty scenario here makes listPorts start the chain from the current-chain scenario file.
PortSpec answering(const std::string& name, const std::string& scenario = {})
{
    return { name, true, scenario };
}

// The scenario stays empty and is never read, since no chain is started for a silent port.
PortSpec silent(const std::string& name)
{
    return { name, false };
}

// A controller and speakers - 1 speakers, each in the given power state.
std::string chainOf(int devices, int speakerPower = 1)
{
    // Example: chainOf(3, 0) gives the controller plus two speakers, both with power 0; chainOf(1)
    // gives the controller alone. Any count below 2, including 0, still yields the controller.
    nlohmann::json scenario;
    scenario["devices"] = nlohmann::json::array({ { { "id", 5 }, { "hardware", "0.1" }, { "picApp", "2.6" } } });

    // Starting at 1 keeps the controller as the first device, so `devices` counts it.
    for (int i = 1; i < devices; ++i)
        scenario["devices"].push_back({ { "id", 3 }, { "picApp", "4.8" }, { "power", speakerPower } });

    return scenario.dump();
}

// Power commands sent to every device at once: address 0, subaddress 0x20, one byte "on".
int powerCommandsSeen(const SimChain& sim)
{
    // Only frames of exactly five bytes with the first four matching count; the fifth byte is not
    // checked.
    int count = 0;

    // Only frames the host wrote are scanned, so the chain's replies can never be counted.
    for (const auto& frame : sim.framesSent(SimTraceFrame::Direction::hostToDevice))
        if (frame.size() == 5 && frame[0] == 0x00 && frame[1] == 0x20 && frame[2] == 1 && frame[3] == 1)
            ++count;

    return count;
}
} // namespace

class UserInterfacePortsTest : public ::testing::Test
{
protected:
    // Each test gets a fresh home, so settings files and the log start absent. The port list is
    // emptied before any listPorts call, so a test that lists no ports sees an empty list rather
    // than one left by an earlier test.
    void SetUp() override
    {
        home = std::make_unique<IxaAppTest::TemporaryFolder>();
        IxaAppTest::useAsHome(home->path());
        setenv("IXA_SERIAL_PORTS", "", 1);
        logger = std::make_unique<AppLogger>(juce::File(home->path() + "/log.txt"), "Log initialized");
    }

    // The component goes first, before the logger it logs to and before the chains and terminals
    // behind its port; then the rest are released.
    void TearDown() override
    {
        ui = nullptr;
        logger = nullptr;
        sims.clear();
        ptys.clear();
    }

    // Starts a chain or a terminal for each port and lists them, in order, as the port list.
    void listPorts(const std::vector<PortSpec>& ports)
    {
        // Built as colon-separated name=path pairs in port order. For example, { silent("P0"),
        // answering("P1") } gives "P0=<terminal path>:P1=<chain link path>".
        std::string list;

        for (const auto& port : ports)
        {
            std::string path;

            if (port.answers)
            {
                SimChain::Options options;
                // Off, so that no chain writes the variable itself; it is written once, below,
                // with every port of the list.
                options.setSerialPortsEnvironment = false;
                auto sim = std::make_unique<SimChain>(
                    port.scenario.empty() ? SimChain::scenarioFile("current-chain.json") : port.scenario, options);
                path = sim->linkPath();
                // A second answering port with the same name would replace and destroy this chain
                // while its path stays in the list.
                sims[port.name] = std::move(sim);
            }
            else
            {
                // The terminal is kept open for the test's length; its slave side is the path the
                // component gets.
                ptys.push_back(std::make_unique<IxaTest::Pty>());
                path = ptys.back()->slavePath();
            }

            // The separator goes only between entries, so an empty `ports` leaves the variable
            // empty.
            list += (list.empty() ? "" : ":") + port.name + "=" + path;
        }

        // The component reads this list when it searches, so listPorts must run before start(). A
        // test can overwrite the variable afterwards to change what later lookups see.
        setenv("IXA_SERIAL_PORTS", list.c_str(), 1);
    }

    void rememberPort(const std::string& name, bool forAllUsers = false)
    {
        // Writes a settings file that holds only COM_PORT, to either the per-user file or the
        // all-users file. The parent folder is created first because the home folder starts empty.
        const juce::File file(forAllUsers ? allUsersSettingsFile() : settingsFile());
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText(IxaAppTest::handWrittenSettings({ { "COM_PORT", name } }), false, false,
                                         nullptr));
    }

    // Builds the component, which searches the ports as the window's does.
    void start(std::unique_ptr<Waits> waits = std::make_unique<IxaAppTest::RecordingWaits>())
    {
        // The pointer is taken before ownership moves to the component. It is null for any other
        // kind of waits, such as ClockWaits, so only tests that keep the default may read it.
        recordingWaits = dynamic_cast<IxaAppTest::RecordingWaits*>(waits.get());
        // The component's prompts are all declined, so nothing stops on a question during the
        // search.
        ui = std::make_unique<UserInterface>(std::make_unique<IxaAppTest::DecliningPrompts>(), std::move(waits));
    }

    std::string settingsFile() const { return IxaAppTest::userSettingsFile(home->path()); }
    std::string allUsersSettingsFile() const { return IxaAppTest::allUsersSettingsFile(home->path()); }
    std::vector<std::string> messages() const
    {
        return IxaAppTest::loggedMessages(IxaAppTest::readFile(home->path() + "/log.txt"));
    }

    // The messages logged while `action` ran.
    std::vector<std::string> messagesDuring(const std::function<void()>& action) const
    {
        // Slices by count, which relies on the log only growing. Example: 3 messages before and 5
        // after return the last 2.
        const auto before = messages().size();
        action();
        const auto after = messages();
        // The count is cast to a signed type for the iterator arithmetic.
        return { after.begin() + static_cast<long>(before), after.end() };
    }

    juce::ComboBox& ports() { return *ui->comPortComboBox; }
    juce::String speakersText() const { return ui->detectedSpeakerLabel->getText(); }
    juce::String connectedText() const { return ui->connectedLabel->getText(); }
    juce::String updateButtonText() const { return ui->updateButton->getButtonText(); }
    int numDevices() const { return ui->numDevices; }
    // Writes the count directly, with no search. The frame tests use it to set the count the frame
    // reads once its work ends.
    void setNumDevices(int count) { ui->numDevices = count; }
    bool manualMode() const { return ui->manualMode; }
    // Sends a modifier change with only Ctrl down; the tests below show this turns manual mode on
    // while the main page shows.
    void holdCtrl() { ui->modifierKeysChanged(juce::ModifierKeys(juce::ModifierKeys::ctrlModifier)); }
    void* deviceHandle() const { return ui->deviceHandle; }
    int powerOnSpeakers(int deviceIndex) { return ui->powerOnSpeakers(deviceIndex); }

    // Both main buttons enabled (true), both disabled (false), or a mix (nullopt).
    std::optional<bool> mainButtonsEnabled() const
    {
        const bool update = ui->updateButton->isEnabled();

        if (update != ui->sendReportButton->isEnabled())
            return std::nullopt;

        return update;
    }

    void setMainButtonsEnabled(bool enabled)
    {
        ui->updateButton->setEnabled(enabled);
        ui->sendReportButton->setEnabled(enabled);
    }

    juce::Colour mainButtonColour() const
    {
        // The colour is read from the update button; the side check fails the test if the report
        // button differs.
        const auto colour = ui->updateButton->findColour(juce::TextButton::buttonColourId);
        EXPECT_EQ(colour, ui->sendReportButton->findColour(juce::TextButton::buttonColourId));
        return colour;
    }

    // Either part showing counts as visible, so false means both are hidden.
    bool selectorVisible() const { return ui->speakerNumberSlider->isVisible() || ui->deviceNumberLabel->isVisible(); }

    void updateFrame(const std::function<void(bool)>& work) { ui->updateFrame(work); }
    void reportFrame(const std::function<void(bool)>& work) { ui->reportFrame(work); }
    // Passes the button itself to the click handler, as a real click would.
    void clickMainButton(bool update) { ui->buttonClicked(update ? ui->updateButton.get() : ui->sendReportButton.get()); }

    // What the user does on the Settings page: picks entry `index` of the port list.
    void choosePort(int index)
    {
        ui->showPage(2);
        ports().setSelectedId(index + 1, juce::sendNotificationSync);
    }

    std::unique_ptr<IxaAppTest::TemporaryFolder> home;
    std::unique_ptr<AppLogger> logger;
    std::map<std::string, std::unique_ptr<SimChain>> sims;
    std::vector<std::unique_ptr<IxaTest::Pty>> ptys;
    IxaAppTest::RecordingWaits* recordingWaits = nullptr; // owned by the component
    // Declared last, so it would also be destroyed first; TearDown still resets it explicitly.
    std::unique_ptr<UserInterface> ui;
};

// -- the port search at start-up --

struct PortSearchCase
{
    const char* name;
    std::vector<PortSpec> ports;
    // nullopt: no settings file is written before the start.
    std::optional<std::string> remembered;
    bool rememberedForAllUsers; // a store would then show as a new user file
    std::vector<std::string> expectedLog;
    int expectedEntry;                      // selected entry, -1 none
    std::optional<std::string> storedAfter; // the user settings file's value; nullopt: no file
    bool fileUntouched;                     // the user file is left exactly as it was
    const char* speakers;
    const char* connected;
};

// Test names in ctest's list show the case's name.
void PrintTo(const PortSearchCase& c, std::ostream* os)
{
    *os << c.name;
}

// Combines the shared fixture with one PortSearchCase per run.
class PortSearchTest : public UserInterfacePortsTest, public ::testing::WithParamInterface<PortSearchCase>
{
};

TEST_P(PortSearchTest, TriesTheRememberedPortFirstThenTheOthersInOrder)
{
    const auto& c = GetParam();
    listPorts(c.ports);

    if (c.remembered)
        rememberPort(*c.remembered, c.rememberedForAllUsers);

    // A snapshot of the user file before the start, compared afterwards when `fileUntouched` is
    // set.
    const auto before = IxaAppTest::readFile(settingsFile());
    start();

    EXPECT_EQ(messages(), c.expectedLog);

    // Entries must keep the listing order with ids k + 1, whether or not their ports answered.
    ASSERT_EQ(ports().getNumItems(), static_cast<int>(c.ports.size()));
    for (size_t k = 0; k < c.ports.size(); ++k)
    {
        EXPECT_EQ(ports().getItemText(static_cast<int>(k)), juce::String(c.ports[k].name));
        EXPECT_EQ(ports().getItemId(static_cast<int>(k)), static_cast<int>(k) + 1);
    }
    // getSelectedId gives 0 when nothing is selected, which maps to -1 here.
    EXPECT_EQ(ports().getSelectedId() - 1, c.expectedEntry);

    // When a value is expected the user file must hold it; otherwise the search must not have
    // created the file at all.
    if (c.storedAfter)
        EXPECT_EQ(storedSetting(settingsFile(), "COM_PORT"), c.storedAfter);
    else
        EXPECT_FALSE(juce::File(settingsFile()).exists());

    if (c.fileUntouched)
        EXPECT_EQ(IxaAppTest::readFile(settingsFile()), before);

    EXPECT_EQ(speakersText(), c.speakers);
    EXPECT_EQ(connectedText(), c.connected);
    // The buttons must both be enabled exactly when the label reads "Connected", and both disabled
    // otherwise.
    EXPECT_EQ(mainButtonsEnabled(), std::optional<bool>(std::string(c.connected) == "Connected"));
}

// In the first case, the remembered P2 is tried first, then the rest in list order with P2
// skipped; P1 answers and is stored. "p1" does not match "P1", so the search starts at P0. A
// remembered port that answers is not written again. An unlisted remembered name is neither tried
// nor overwritten. When nothing answers, entry 0 stays selected; with no ports at all, an empty
// name is tried once and no entry is selected.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortSearchTest,
    ::testing::Values(
        PortSearchCase { "RememberedThirdAndSilentSecondAnswers",
                         { silent("P0"), answering("P1"), silent("P2") },
                         "P2", false,
                         { "Trying Port: P2", "No Ixa Devices found on P2", "Trying Port: P0",
                           "No Ixa Devices found on P0", "Trying Port: P1", "numDevices found on COM port: 3",
                           "Selected COM port: P1" },
                         1, "P1", false, "2 speakers detected", "Connected" },
        PortSearchCase { "RememberedNameDiffersInCaseOnly",
                         { silent("P0"), answering("P1") },
                         "p1", false,
                         { "Trying Port: P0", "No Ixa Devices found on P0", "Trying Port: P1",
                           "numDevices found on COM port: 3", "Selected COM port: P1" },
                         1, "P1", false, "2 speakers detected", "Connected" },
        PortSearchCase { "RememberedPortAnswersAndIsNotStoredAgain",
                         { silent("P0"), answering("P1") },
                         "P1", true,
                         { "Trying Port: P1", "numDevices found on COM port: 3" },
                         1, std::nullopt, false, "2 speakers detected", "Connected" },
        PortSearchCase { "RememberedPortNoLongerListed",
                         { answering("P0"), silent("P1") },
                         "GONE", false,
                         { "Trying Port: P0", "numDevices found on COM port: 3" },
                         0, "GONE", true, "2 speakers detected", "Connected" },
        PortSearchCase { "NoPortAnswers",
                         { silent("P0") },
                         std::nullopt, false,
                         { "Trying Port: P0", "No Ixa Devices found on P0" },
                         0, std::nullopt, false, "0 speakers detected", "Not connected" },
        PortSearchCase { "NoPortAtAll",
                         {},
                         std::nullopt, false,
                         { "Trying Port: ", "No Ixa Devices found on " },
                         -1, std::nullopt, false, "0 speakers detected", "Not connected" }),
    [](const ::testing::TestParamInfo<PortSearchCase>& info) { return std::string(info.param.name); });

// -- the count on the main page --

TEST_F(UserInterfacePortsTest, LabelsAndButtonsFollowTheDeviceCount)
{
    struct Case
    {
        int devices; // 0: no port at all
        const char* speakers;
        const char* connected;
    };
    // Speakers are the devices minus the controller. One device is connected with 0 speakers, and
    // only two devices read in the singular.
    const Case cases[] = {
        { 0, "0 speakers detected", "Not connected" },
        { 1, "0 speakers detected", "Connected" },
        { 2, "1 speaker detected", "Connected" },
        { 3, "2 speakers detected", "Connected" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.devices) + " devices");
        // The component is dropped before the chain it talks to. No terminals are listed here, so
        // `ptys` is not cleared.
        ui = nullptr;
        sims.clear();
        // A count of 0 lists no port at all, so the variable is set to an empty list.
        listPorts(c.devices == 0 ? std::vector<PortSpec> {} : std::vector { answering("SIM", chainOf(c.devices)) });
        start();

        EXPECT_EQ(numDevices(), c.devices);
        EXPECT_EQ(speakersText(), c.speakers);
        EXPECT_EQ(connectedText(), c.connected);
        EXPECT_EQ(mainButtonsEnabled(), std::optional<bool>(c.devices > 0));
    }
}

// -- the port chosen on the Settings page --

TEST_F(UserInterfacePortsTest, PortChosenAfterAStartWithoutDevicesShowsTheChainAndEnablesTheButtons)
{
    // The chain misses the first count, so the start finds nothing.
    auto scenario = nlohmann::json::parse(SimChain::scenarioFile("current-chain.json"));
    // Device 0 gives no reply to the first request at subaddress 0x00, so the start-up count on P1
    // fails. A later count, on choosing the port, gets an answer.
    scenario["faults"] = { { { "device", 0 }, { "subaddress", "0x00" }, { "kind", "noReply" }, { "nth", 1 } } };
    listPorts({ silent("P0"), answering("P1", scenario.dump()) });
    start();
    ASSERT_EQ(connectedText(), "Not connected");
    ASSERT_EQ(mainButtonsEnabled(), std::optional<bool>(false));
    // Although nothing answered, the first entry (P0) stays selected, as in the NoPortAnswers
    // case.
    ASSERT_EQ(ports().getSelectedId(), 1);

    // Choosing entry 1 counts P1's three devices in one step and stores P1.
    const auto logged = messagesDuring([&] { choosePort(1); });

    EXPECT_EQ(logged, std::vector<std::string> { "comboBoxChanged, found devices: 3" });
    EXPECT_EQ(speakersText(), "2 speakers detected");
    EXPECT_EQ(connectedText(), "Connected");
    EXPECT_EQ(mainButtonsEnabled(), std::optional<bool>(true));
    EXPECT_EQ(storedSetting(settingsFile(), "COM_PORT"), "P1");
}

TEST_F(UserInterfacePortsTest, PortChosenOnTheSettingsPageIsStoredWhateverItsAnswer)
{
    struct Case
    {
        const char* what;
        bool listShrinks; // the chosen port is gone from the system's list
        std::vector<std::string> expectedLog;
        int expectedDevices;
        const char* speakers;
        const char* connected;
    };
    // A silent port is stored with a count of 0. For a port gone from the list, the failure to
    // switch is logged, and the count of 3 can only come from P0, the one chain here.
    const Case cases[] = {
        { "a silent port", false, { "comboBoxChanged, found devices: 0" }, 0, "0 speakers detected", "Not connected" },
        { "a port no longer there", true,
          { "Failed to set Comport to index P1", "comboBoxChanged, found devices: 3" }, 3, "2 speakers detected",
          "Connected" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ui = nullptr;
        sims.clear();
        ptys.clear();
        listPorts({ answering("P0"), silent("P1") });
        start();
        ASSERT_EQ(connectedText(), "Connected");
        // The start found P0 with nothing remembered and wrote no file, so any file afterwards
        // comes from the choice.
        ASSERT_FALSE(juce::File(settingsFile()).exists());

        if (c.listShrinks)
            setenv("IXA_SERIAL_PORTS", ("P0=" + sims.at("P0")->linkPath()).c_str(), 1);

        const auto logged = messagesDuring([&] { choosePort(1); });

        EXPECT_EQ(logged, c.expectedLog);
        EXPECT_EQ(numDevices(), c.expectedDevices);
        EXPECT_EQ(speakersText(), c.speakers);
        EXPECT_EQ(connectedText(), c.connected);
        EXPECT_EQ(mainButtonsEnabled(), std::optional<bool>(c.expectedDevices > 0));
        EXPECT_EQ(storedSetting(settingsFile(), "COM_PORT"), "P1");
        // Deleted so the next case's check that no file exists holds.
        juce::File(settingsFile()).deleteFile();
    }
}

TEST_F(UserInterfacePortsTest, PortNameWithADoubleQuoteSurvivesTheSettings)
{
    // A double quote in a port name must survive both the write and the read back.
    const std::string quoted = "Q\"1";
    listPorts({ answering("P0"), answering(quoted) });
    start();
    choosePort(1);
    // The raw file text holds the quote escaped, while the next start reads it back as a plain
    // quote.
    ASSERT_EQ(storedSetting(settingsFile(), "COM_PORT"), "Q&quot;1") << "stored with the quote spelled out";

    // The next start tries the remembered port first.
    ui = nullptr;
    const auto logged = messagesDuring([&] { start(); });

    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(), "Trying Port: " + quoted);
    EXPECT_EQ(ports().getText(), juce::String(quoted));
}

TEST_F(UserInterfacePortsTest, RememberedPortIsReadFromTheAllUsersFileWhenTheUserFileLacksIt)
{
    listPorts({ answering("P0"), answering("P1") });
    rememberPort("P1", true);
    const juce::File user(settingsFile());
    ASSERT_TRUE(user.getParentDirectory().createDirectory());
    // The user file exists but has no COM_PORT, so the all-users file's value is used.
    ASSERT_TRUE(user.replaceWithText("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"OTHER\" val=\"P0\"/></PROPERTIES>"));

    const auto logged = messagesDuring([&] { start(); });

    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(), "Trying Port: P1");
    // Id 2 is entry 1, P1.
    EXPECT_EQ(ports().getSelectedId(), 2);
}

TEST_F(UserInterfacePortsTest, SettingsFileThatIsNotXmlReadsAsEmpty)
{
    listPorts({ answering("P0"), answering("P1") });
    const juce::File user(settingsFile());
    ASSERT_TRUE(user.getParentDirectory().createDirectory());
    // Text that is not XML gives no remembered port, so the search goes in list order from P0.
    ASSERT_TRUE(user.replaceWithText("COM_PORT=P1\n", false, false, nullptr));

    const auto logged = messagesDuring([&] { start(); });

    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(), "Trying Port: P0");
    EXPECT_EQ(connectedText(), "Connected");
    // P0 answered with nothing remembered, so nothing was written and the text is left as it was.
    EXPECT_EQ(IxaAppTest::readFile(settingsFile()), "COM_PORT=P1\n") << "nothing was stored";
}

// -- switching the speakers on --

TEST_F(UserInterfacePortsTest, PowerOnSendsOneCommandToAllDevicesOnlyWhenTheSpeakerIsOff)
{
    struct Case
    {
        const char* what;
        std::string scenario; // empty: no port at all
        bool refreshFirst;
        int deviceIndex;
        int expectedResult;
        std::vector<std::string> expectedLog;
        int expectedCommands;
    };
    // Device 1 gives no reply to its second read at subaddress 0x20, so the status read inside
    // powerOnSpeakers fails.
    auto powerReadFails = nlohmann::json::parse(chainOf(3));
    // The first read of the power status belongs to the refresh.
    powerReadFails["faults"] = { { { "device", 1 }, { "subaddress", "0x20" }, { "request", "read" },
                                   { "kind", "noReply" }, { "nth", 2 } } };
    // Results are 0 on success and 1 on failure. Before the first refresh, device 1 reads as 0
    // although the chain says 1, so the command still goes out. Index 5 lies beyond a three-device
    // chain. The controller alone skips the power-on with result 0.
    const Case cases[] = {
        { "standby after a refresh", chainOf(3, 0), true, 1, 0,
          { "Power status for device 1: 0", "Speakers are off, turning on now", "Speakers succesfully turned on" }, 1 },
        { "on after a refresh", chainOf(3, 1), true, 2, 0,
          { "Power status for device 2: 1", "Speakers are on, skipping power on" }, 0 },
        { "on before the first refresh", chainOf(3, 1), false, 1, 0,
          { "Power status for device 1: 0", "Speakers are off, turning on now", "Speakers succesfully turned on" }, 1 },
        { "the controller alone", chainOf(1), true, 1, 0, { "No speakers detected, skipping power on" }, 0 },
        { "no chain", {}, false, 1, 1, { "Failed to get num devices for power status" }, 0 },
        { "a device beyond the chain", chainOf(3, 1), true, 5, 1, { "Failed to get power status property" }, 0 },
        { "the power status does not come", powerReadFails.dump(), true, 1, 1, { "Failed to get power status" }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts from a new component and chain, so the commands and waits counted
        // belong to this case only.
        ui = nullptr;
        sims.clear();
        listPorts(c.scenario.empty() ? std::vector<PortSpec> {} : std::vector { answering("SIM", c.scenario) });
        start();

        if (c.refreshFirst)
            ASSERT_EQ(IxaAudio_RefreshData(deviceHandle(), false), 0);

        // Starting at -1 shows when the call never ran.
        int result = -1;
        const auto logged = messagesDuring([&] { result = powerOnSpeakers(c.deviceIndex); });

        EXPECT_EQ(result, c.expectedResult);
        EXPECT_EQ(logged, c.expectedLog);
        // One wait of 4000 ms is recorded for each power command sent, and none when nothing is
        // sent.
        EXPECT_EQ(recordingWaits->waits(), c.expectedCommands > 0 ? std::vector<int> { 4000 } : std::vector<int> {});

        if (! c.scenario.empty())
        {
            EXPECT_EQ(powerCommandsSeen(*sims.at("SIM")), c.expectedCommands);
            // Two independent counts must agree: frames seen on the wire and broadcast writes at
            // 0x20 as the chain tallies them. A missing key counts as 0.
            EXPECT_EQ(sims.at("SIM")->stop()["broadcastWrites"].value("0x20", 0), c.expectedCommands);
        }
    }
}

TEST_F(UserInterfacePortsTest, PowerOnWaitsFourSecondsBeforeReadingTheStatusAgain)
{
    listPorts({ answering("SIM", chainOf(3, 0)) });
    // ClockWaits really sleeps, so the elapsed time below is wall time: at least 4000 ms, under
    // 8000 ms.
    start(std::make_unique<ClockWaits>());
    ASSERT_EQ(IxaAudio_RefreshData(deviceHandle(), false), 0);

    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    const int result = powerOnSpeakers(1);
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();

    EXPECT_EQ(result, 0);
    EXPECT_GE(elapsedMs, 4000);
    EXPECT_LT(elapsedMs, 8000);

    // On the wire: the command, then nothing for four seconds, then the status reads.
    const auto trace = sims.at("SIM")->trace();
    std::optional<std::int64_t> commandAt;
    std::optional<std::int64_t> nextRequestAt;

    // The first five-byte host frame starting 0x00 0x20 is the command. The next host frame after
    // it, whatever it is, is the first request sent after the wait.
    for (const auto& frame : trace)
    {
        if (frame.direction != SimTraceFrame::Direction::hostToDevice)
            continue;

        if (! commandAt && frame.bytes.size() == 5 && frame.bytes[0] == 0x00 && frame.bytes[1] == 0x20)
            commandAt = frame.timeUs;
        else if (commandAt && ! nextRequestAt)
            nextRequestAt = frame.timeUs;
    }

    ASSERT_TRUE(commandAt.has_value());
    ASSERT_TRUE(nextRequestAt.has_value());
    // Trace times are in microseconds, so 4000 ms is 4000 * 1000.
    EXPECT_GE(*nextRequestAt - *commandAt, 4000 * 1000);
    // The first speaker, index 1 in the device list, is on after the command.
    EXPECT_EQ(sims.at("SIM")->state()["devices"][1]["power"], 1);
}

// -- the frame around the two main buttons --

TEST_F(UserInterfacePortsTest, UpdateFrameHoldsBothButtonsUntilTheUpdateEndsThenFollowsTheCount)
{
    struct Case
    {
        bool ctrlHeld;
        int devicesAfter;
    };
    // Each pairing of Ctrl with a count after the update: 0 devices must leave the buttons
    // disabled, while 1 or 3 enable them.
    const Case cases[] = { { false, 3 }, { true, 3 }, { false, 0 }, { true, 1 } };
    // No ports are listed, so the frame runs without a chain, and the count comes only from
    // setNumDevices.
    start();

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.ctrlHeld ? "manual" : "automatic") + ", " + std::to_string(c.devicesAfter)
                     + " devices after");
        // Restores the starting state, since the previous iteration left the buttons set by its
        // own count.
        setNumDevices(3);
        setMainButtonsEnabled(true);
        ui->showPage(0);

        if (c.ctrlHeld)
            holdCtrl();

        std::optional<bool> seenManual;
        std::optional<bool> seenEnabled;
        juce::String seenText;

        // Inside the work, the manual flag matches Ctrl, both buttons are disabled, and the update
        // button shows its busy text. The count set here decides the buttons once the frame ends.
        updateFrame([&](bool manual) {
            seenManual = manual;
            seenEnabled = mainButtonsEnabled();
            seenText = updateButtonText();
            setNumDevices(c.devicesAfter);
        });

        EXPECT_EQ(seenManual, std::optional<bool>(c.ctrlHeld));
        EXPECT_EQ(seenEnabled, std::optional<bool>(false));
        EXPECT_EQ(seenText, "Updating..\nPlease Wait");

        // After the frame, the buttons follow the count, manual mode ends, the colour is restored
        // and the speaker selector is hidden, in every case.
        EXPECT_EQ(mainButtonsEnabled(), std::optional<bool>(c.devicesAfter > 0));
        EXPECT_EQ(updateButtonText(), "Update");
        EXPECT_FALSE(manualMode());
        EXPECT_EQ(mainButtonColour(), juce::Colour(0xffa4a4a4));
        EXPECT_FALSE(selectorVisible());
    }
}

TEST_F(UserInterfacePortsTest, ReportFrameLeavesTheButtonsAndEndsManualMode)
{
    start();

    for (bool ctrlHeld : { false, true })
    {
        SCOPED_TRACE(ctrlHeld ? "save only" : "post");
        setNumDevices(3);
        setMainButtonsEnabled(true);
        ui->showPage(0);

        if (ctrlHeld)
            holdCtrl();

        std::optional<bool> seenSaveOnly;
        std::optional<bool> seenEnabled;

        // Unlike the update frame, the buttons stay enabled while the work runs; the flag is true
        // only when Ctrl was held.
        reportFrame([&](bool saveOnly) {
            seenSaveOnly = saveOnly;
            seenEnabled = mainButtonsEnabled();
        });

        EXPECT_EQ(seenSaveOnly, std::optional<bool>(ctrlHeld));
        EXPECT_EQ(seenEnabled, std::optional<bool>(true));
        EXPECT_EQ(mainButtonsEnabled(), std::optional<bool>(true));
        EXPECT_EQ(updateButtonText(), "Update");
        EXPECT_FALSE(manualMode());
        EXPECT_EQ(mainButtonColour(), juce::Colour(0xffa4a4a4));
        EXPECT_FALSE(selectorVisible());
    }
}

TEST_F(UserInterfacePortsTest, MainButtonsRunTheirOperationInsideTheFrame)
{
    start();

    // Both buttons run once, each time with Ctrl held so that manual mode is on before the click.
    for (bool update : { true, false })
    {
        SCOPED_TRACE(update ? "Update" : "report");
        ui->showPage(0);
        holdCtrl();
        ASSERT_TRUE(manualMode());
        ASSERT_TRUE(selectorVisible());

        clickMainButton(update);

        EXPECT_FALSE(manualMode());
        EXPECT_EQ(mainButtonColour(), juce::Colour(0xffa4a4a4));
        EXPECT_FALSE(selectorVisible());
        EXPECT_EQ(updateButtonText(), "Update");
        // With no chain, the count after the operation is 0, so both buttons end disabled.
        EXPECT_EQ(mainButtonsEnabled(), std::optional<bool>(false)) << "no chain";
    }
}

// A quit asked for (the window's close button) while an update or report runs comes once the
// operation has ended, with one line in the log. Quit is for good in a process, so each
// frame has a run of its own.
class QuitDuringMainOperationTest : public UserInterfacePortsTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(QuitDuringMainOperationTest, ComesAfterTheOperation)
{
    start();
    ui->showPage(0);
    std::optional<bool> quitInside;

    const auto logged = messagesDuring([&] {
        const auto work = [&](bool) {
            // Asked twice while the work runs; the stop must not be sent yet, and only one line
            // may be logged.
            ui->quitWhenIdle();
            ui->quitWhenIdle();
            quitInside = juce::MessageManager::getInstance()->hasStopMessageBeenSent();
        };

        if (GetParam())
            updateFrame(work);
        else
            reportFrame(work);
    });

    EXPECT_EQ(quitInside, std::optional<bool>(false));
    // The stop is sent once the frame has ended.
    EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    EXPECT_EQ(logged, std::vector<std::string> { "Quitting once the update or report has ended" });
}

// Runs are named "Update" for the update frame and "Report" for the report frame.
INSTANTIATE_TEST_SUITE_P(Frames, QuitDuringMainOperationTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Update" : "Report"); });
