// The automatic update against simulated chains: the confirmation, every upload in its
// order and checked after the reboot, the up-to-date lines, the flags that force uploads,
// the devices it skips, and the box that ends each run.
#include "UpdateRunFixture.h"

using IxaAppTest::ChainWait;
using IxaAppTest::containsInOrder;
using IxaAppTest::controllerCurrent;
using IxaAppTest::expectedUpload;
using IxaAppTest::expectUploads;
using IxaAppTest::linesStartingWith;
using IxaAppTest::scenarioFrom;

namespace
{
// Builds the three up-to-date lines the closing box shows for speaker place i when its main
// program, boot loader and DSP program already match the built-in images. For example, i = 1 gives
// three lines starting "Ixa Sarvo 1" and ending (v4.8), (v1.2) and (v5.2). The result has no " \n"
// separator at its end, so callers append one themselves, or first add the ZQT line as
// speaker2Current does.
std::string speakerCurrent(int i)
{
    // The prefix is built once, and the "Ixa Sarvo " literal supplies the space before the number,
    // so each of the three lines starts the same way.
    const auto sarvo = "Ixa Sarvo " + std::to_string(i);
    return sarvo + " Main program is already up-to-date. (v4.8)\n" + sarvo
         + " Bootloader is already up-to-date. (v1.2)\n" + sarvo + " DSP program is already up-to-date. (v5.2)\n";
}

// Speaker 2 of the current chain: a speaker with ZQT.
const std::string speaker2Current = speakerCurrent(2) + "ZQT 2 Main program is already up-to-date. (v0.8)\n \n";

// Keeps only the lines that announce an upload. A test can then compare the whole list of uploads
// and their order exactly, while every other logged line is ignored.
std::vector<std::string> stepLines(const std::vector<std::string>& logged)
{
    return linesStartingWith(logged, "Step (");
}
} // namespace

// -- the outdated chain, every part uploaded --

TEST_F(UpdateRunTest, OutdatedChainIsBroughtUpToDatePartByPart)
{
    // From the expected log, this scenario holds a controller at v2.4, speaker 1 with outdated
    // PIC, boot loader and DSP codes, and speaker 2 with ZQT at v0.6. So every part of the chain
    // is due for an upload.
    start(scenarioFrom("outdated-chain.json"));

    // The returned lines are the log of this one run, and every check below reads from them.
    const auto logged = pressUpdate(false);

    // Exactly one confirmation question is asked before the run. Its icon, title, text and both
    // button labels are each checked, so any change to the question fails here.
    ASSERT_EQ(prompts->questions.size(), 1u);
    const auto& question = prompts->questions.front();
    EXPECT_EQ(question.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(question.title, "Ixa Update Tool");
    EXPECT_EQ(question.text, IxaAppTest::updateConfirmation);
    EXPECT_EQ(question.okText, "OK");
    EXPECT_EQ(question.cancelText, "Cancel");

    // Compared for equality rather than with containsInOrder, so an extra, missing or reordered
    // upload fails. The step number follows the device place: place 0 shows 1/3, and all four
    // uploads of place 2 share 3/3. Within a speaker, the PIC app comes first, then the DSP boot
    // loader, then the DSP application, and the ZQT comes last.
    EXPECT_EQ(stepLines(logged), (std::vector<std::string> {
                                     "Step (1/3) \nIxa Plexa (0) updating Main Application to v2.6",
                                     "Step (2/3) \nIxa Sarvo (1) updating PIC app to v4.8",
                                     "Step (2/3) \nIxa Sarvo (1) updating DSP Bootloader to v1.2",
                                     "Step (2/3) \nIxa Sarvo (1) updating DSP Application to v5.2",
                                     "Step (3/3) \nIxa Sarvo (2) updating PIC app to v4.8",
                                     "Step (3/3) \nIxa Sarvo (2) updating DSP Bootloader to v1.2",
                                     "Step (3/3) \nIxa Sarvo (2) updating DSP Application to v5.2",
                                     "Step (3/3) \nIxa ZQT (2) updating PIC app to v0.8",
                                 }));
    // Other lines may fall between these. The check fixes the order of the reads: first the
    // controller's ID and code, then the power-on line, then each speaker's ID, versions and
    // serial. For speaker 2, only its ID and its ZQT code are checked.
    EXPECT_TRUE(containsInOrder(logged, { "Update - auto", "----", "Ixa Plexa deviceID: 5",
                                          "Ixa Plexa Application Code v2.4", "----", "Speakers are off, turning on now",
                                          "Speaker 1 DeviceID 3", "Speaker 1 PIC ApplicationCode v4.5",
                                          "Speaker 1 PIC BootloaderCode v1.1", "Speaker 1 DSP ApplicationCode v5.0",
                                          "Speaker 1 DSP BootLoaderCode v1.1", "Speaker 1 Serial 220001", "----",
                                          "Speaker 2 DeviceID 4", "Speaker 2 ZQT ApplicationCode v0.6",
                                          "Update finished !" }));

    // The controller read 2.4, not 0.x: no replug box, only the outcome.
    ASSERT_EQ(prompts->boxes.size(), 1u);
    // The single box is the outcome box, with the info icon and the fixed text for a fully updated
    // outdated chain.
    const auto& box = prompts->boxes.front();
    EXPECT_EQ(box.icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ(box.title, "Ixa Update Tool");
    EXPECT_EQ(box.button, "OK");
    EXPECT_EQ(box.text, IxaAppTest::outdatedChainUpdatedBox);

    // Stopping the simulator hands over its final device state, and that state is checked for the
    // versions after the reboot.
    IxaAppTest::expectOutdatedChainUpToDate(sim->stop());
}

// -- chains that need nothing --

TEST_F(UpdateRunTest, CurrentChainsEndWithTheUpToDateLinesOnly)
{
    // Each case has a label for the failure trace, an edit applied to the current-chain scenario
    // before start, and the exact text expected in the closing box.
    struct Case
    {
        const char* what;
        std::function<void(nlohmann::json&)> change;
        std::string boxText;
    };
    // The first case drops place 2, so its box has no speaker2Current. The second sets speaker 1's
    // DSP to 5.3, above the built-in 5.2: it is not downgraded, and its line reports the version
    // found (v5.2) against the current v(5.3). The third leaves the scenario as it is.
    const Case cases[] = {
        { "a controller and one speaker", [](auto& s) { s["devices"].erase(2); },
          "Update finished !\n\n"
          "Ixa Plexa Main program is already up-to-date. (v2.6)\n \n"
          "Ixa Sarvo 1 Main program is already up-to-date. (v4.8)\n"
          "Ixa Sarvo 1 Bootloader is already up-to-date. (v1.2)\n"
          "Ixa Sarvo 1 DSP program is already up-to-date. (v5.2)\n \n" },
        { "a DSP newer than the built-in image", [](auto& s) { s["devices"][1]["dspApp"] = "5.3"; },
          "Update finished !\n\n" + controllerCurrent
              + "Ixa Sarvo 1 Main program is already up-to-date. (v4.8)\n"
                "Ixa Sarvo 1 Bootloader is already up-to-date. (v1.2)\n"
                "Ixa Sarvo 1 DSP program version found (v5.2). Currently Ixa Sarvo 1 is v(5.3)\n \n"
              + speaker2Current },
        { "the ready current chain", {}, "Update finished !\n\n" + controllerCurrent + speakerCurrent(1) + " \n"
                                             + speaker2Current },
    };

    // Each pass calls start again. The size-1 check on boxes in every pass therefore relies on
    // start leaving no boxes from the pass before.
    for (const auto& c : cases)
    {
        // Tags any failure inside this pass with the case label, since all three cases share the
        // same assertions.
        SCOPED_TRACE(c.what);
        start(scenarioFrom("current-chain.json", c.change));

        const auto logged = pressUpdate(false);

        // No step lines means no upload was announced for any device.
        EXPECT_TRUE(stepLines(logged).empty());
        // The reads still run even when nothing is due. The PIC boot loader is read as v1.1, while
        // the box's Bootloader line reports the DSP boot loader at v1.2. So the PIC boot loader
        // value does not affect the up-to-date lines.
        EXPECT_TRUE(containsInOrder(logged, { "Update - auto", "----", "Ixa Plexa deviceID: 5",
                                              "Ixa Plexa Application Code v2.6", "----", "Speaker 1 DeviceID 3",
                                              "Speaker 1 PIC ApplicationCode v4.8", "Speaker 1 PIC BootloaderCode v1.1",
                                              "Speaker 1 Serial 210001", "Update finished !" }));
        // A current chain still ends with exactly one info box, which lists every device as up to
        // date.
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes.front().icon, juce::MessageBoxIconType::InfoIcon);
        EXPECT_EQ(prompts->boxes.front().text, c.boxText);

        // Every simulated device must have an empty upload list, including the one whose DSP is
        // newer than the built-in image.
        const auto state = sim->state();
        for (const auto& device : state["devices"])
            EXPECT_TRUE(device["uploads"].empty());
    }
}

// -- flags, skips and the ends of a run --

struct AutomaticCase
{
    // Printed for failures and used as the generated test name, so each name must be unique and a
    // valid identifier.
    const char* name;
    // Applied to the current-chain scenario before start. The cancel case leaves it empty and runs
    // the scenario unchanged.
    std::function<void(nlohmann::json& scenario)> change;
    std::vector<std::string> expectedLines; // logged in this order, not necessarily next to each other
    // Holds the icon of the one closing box. When it is empty, the test instead checks that no box
    // appeared and that no request was sent during the run.
    std::optional<juce::MessageBoxIconType> icon; // no box at all when empty
    std::string boxText;
    // Holds pairs of device place and a function returning a built-in image. The function is only
    // called when the expected upload lists are built at the end of the test.
    std::vector<std::pair<int, const BuiltInImage& (*)()>> uploads; // device and image, in order
    // Most cases use the default atReboots. Cases where a device is still booting at start use
    // atFirstWaitAndAtReboots, and the case where the DSP never finishes booting uses never.
    ChainWait chainWait = ChainWait::atReboots;
    // Sets how the confirmation question is answered. Only the cancel case sets this to false.
    bool confirm = true;
};

// Lets GoogleTest print a case by its name in messages, instead of dumping the bytes of the
// struct.
void PrintTo(const AutomaticCase& c, std::ostream* os)
{
    *os << c.name;
}

// Runs each AutomaticCase through the same run fixture as its own parameterised test.
class AutomaticUpdateTest : public UpdateRunTest, public ::testing::WithParamInterface<AutomaticCase>
{
};

TEST_P(AutomaticUpdateTest, RunsTheChainAndEndsWithItsBox)
{
    const auto& c = GetParam();
    // The scenario is kept so its device count can be parsed again at the end, to size the
    // expected upload lists.
    const auto scenario = scenarioFrom("current-chain.json", c.change);
    start(scenario, c.chainWait);
    // This is set after start and before the press, so the answer applies to the single question
    // the run asks.
    prompts->confirm = c.confirm;
    // The count already includes the traffic of start itself. The cancel case compares against it
    // to show that the press added nothing.
    const auto requestsBefore = requestsSent();

    const auto logged = pressUpdate(false);

    // On failure the whole log is printed, so a missing or misordered line can be found.
    EXPECT_TRUE(containsInOrder(logged, c.expectedLines)) << ::testing::PrintToString(logged);
    // The question is asked in every case, including the cancel case and runs that fail while
    // reading the chain.
    EXPECT_EQ(prompts->questions.size(), 1u);

    if (c.icon)
    {
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes.front().icon, *c.icon);
        EXPECT_EQ(prompts->boxes.front().title, "Ixa Update Tool");
        EXPECT_EQ(prompts->boxes.front().text, c.boxText);
        EXPECT_EQ(prompts->boxes.front().button, "OK");
    }
    else
    {
        EXPECT_TRUE(prompts->boxes.empty());
        EXPECT_EQ(requestsSent(), requestsBefore) << "nothing sent after a cancel";
    }

    // Builds one list of expected uploads per device in the scenario, all empty at first. For
    // example, FlaggedControllerIsUploaded on three devices gives one controllerImageB upload at
    // place 0 and empty lists at places 1 and 2.
    std::vector<std::vector<nlohmann::json>> expected(nlohmann::json::parse(scenario)["devices"].size());

    // Each listed place must be below the scenario's device count. Uploads are appended in the
    // listed order, so for one device the order of the pairs is the expected upload order.
    for (const auto& [device, image] : c.uploads)
        expected[static_cast<size_t>(device)].push_back(expectedUpload(image()));

    expectUploads(sim->state(), expected);
}

// Gives the ten attempt lines logged when the DSP reports version code 14.0 on every try, numbered
// 1/10 to 10/10. The case that keeps speaker 1 booting for 600000 ms expects all ten, in order.
std::vector<std::string> tenBootingLines()
{
    std::vector<std::string> lines;

    for (int attempt = 1; attempt <= 10; ++attempt)
        lines.push_back("DSP Still booting, Version code: 14.0 Attempt " + std::to_string(attempt) + "/10");

    return lines;
}

// Holds the shared head of the box text for the two refused PIC uploads. What follows it depends
// on the speaker's PIC boot loader version: 1.0 adds the power-cycle advice, 1.1 adds nothing.
const std::string picRefusedAt3 = "Update FAILED !\n\n"
                                  "Ixa Sarvo1 PIC app update failed during upload with code [3]. Aborting.\n"
                                  "Failed to upload Ixa Sarvo firmware\n";

// The reply to the third part of the speaker's PIC upload arrives damaged.
void refusePicPart(nlohmann::json& scenario, const char* picBootLoader)
{
    // A PIC app at 4.7 is below the built-in 4.8, so the PIC upload that the fault hits is due.
    scenario["devices"][1]["picApp"] = "4.7";
    scenario["devices"][1]["picBoot"] = picBootLoader;
    // Only the third reply from device 1 at subaddress 0x5C is damaged. The upload therefore fails
    // partway, and no completed upload is expected for either case.
    scenario["faults"] = { { { "device", 1 }, { "subaddress", "0x5C" }, { "kind", "badCheck" }, { "nth", 3 } } };
}

INSTANTIATE_TEST_SUITE_P(
    FlagsAndSkips, AutomaticUpdateTest,
    ::testing::Values(
        AutomaticCase { "PicFlagForcesThePicUpload", [](auto& s) { s["devices"][1]["id"] = "0x83"; },
                        { "Speaker 1 DeviceID 131", "Speaker 1 no valid PIC image!",
                          "Step (2/3) \nIxa Sarvo (1) updating PIC app to v4.8" },
                        juce::MessageBoxIconType::InfoIcon,
                        "Update finished !\n\n" + controllerCurrent
                            + "Ixa Sarvo 1 updated from v4.8 to v4.8\n"
                              "Ixa Sarvo 1 Bootloader is already up-to-date. (v1.2)\n"
                              "Ixa Sarvo 1 DSP program is already up-to-date. (v5.2)\n \n"
                            + speaker2Current,
                        { { 1, BuiltInFirmware::speakerPicApplication } } },
        AutomaticCase { "DspFlagForcesBothDspUploadsAndTheZqt", [](auto& s) { s["devices"][2]["id"] = "0x44"; },
                        { "Speaker 2 DeviceID 68", "Step (3/3) \nIxa Sarvo (2) updating DSP Bootloader to v1.2",
                          "Speaker 2 no valid DSP image!", "Step (3/3) \nIxa Sarvo (2) updating DSP Application to v5.2",
                          "Step (3/3) \nIxa ZQT (2) updating PIC app to v0.8" },
                        juce::MessageBoxIconType::InfoIcon,
                        "Update finished !\n\n" + controllerCurrent + speakerCurrent(1)
                            + " \n"
                              "Ixa Sarvo 2 Main program is already up-to-date. (v4.8)\n"
                              "Ixa Sarvo 2 updated from v1.2 to v1.2\n"
                              "Ixa Sarvo 2 updated from v5.2 to v5.2\n"
                              "Ixa ZQT 2 updated from v0.8 to v0.8\n \n",
                        { { 2, BuiltInFirmware::dspBootLoader },
                          { 2, BuiltInFirmware::dspApplication },
                          { 2, BuiltInFirmware::zqtApplication } } },
        // A speaker place that reports another type than 3 or 4 gets nothing.
        AutomaticCase { "DeviceOfAnotherTypeIsSkipped", [](auto& s) { s["devices"][1]["id"] = 5; },
                        { "Update - auto", "----", "----", "----", "Speaker 2 DeviceID 4" },
                        juce::MessageBoxIconType::InfoIcon,
                        "Update finished !\n\n" + controllerCurrent + " \n" + speaker2Current },
        // The library refuses to read a chain that holds a device of ID 0.
        AutomaticCase { "DeviceWithIdZeroFailsTheRefresh", [](auto& s) { s["devices"][1]["id"] = 0; },
                        { "DLL Error: Unknown device ID for GetBaseRegisters\n", "Update FAILED !",
                          "Failed to refresh data\n" },
                        juce::MessageBoxIconType::WarningIcon, "Update FAILED !\n\nFailed to refresh data\n\n\n" },
        AutomaticCase { "DspBootingThroughAllTenAttempts",
                        [](auto& s) { s["devices"][1]["bootingAtStartMs"] = 600000; }, tenBootingLines(),
                        juce::MessageBoxIconType::InfoIcon,
                        "Update finished !\n\n" + controllerCurrent
                            + "Ixa Sarvo 1 Main program is already up-to-date. (v4.8)\n"
                              "Ixa Sarvo 1 Bootloader version found (v1.2). Currently Ixa Sarvo 1 is v(14.0)\n"
                              "Ixa Sarvo 1 DSP program version found (v5.2). Currently Ixa Sarvo 1 is v(14.0)\n \n"
                            + speaker2Current },
        AutomaticCase { "DspBootingAtStartIsWaitedFor", [](auto& s) { s["devices"][1]["bootingAtStartMs"] = 4000; },
                        { "DSP Still booting, Version code: 5.2 Attempt 1/10", "Speaker 1 DSP ApplicationCode v5.2" },
                        juce::MessageBoxIconType::InfoIcon,
                        "Update finished !\n\n" + controllerCurrent + speakerCurrent(1) + " \n" + speaker2Current,
                        {}, ChainWait::atFirstWaitAndAtReboots },
        // Speaker 1's own refresh, the fourth read of its registers (each refresh reads the ID,
        // then the registers), shows its DSP application at 5.15; the next read shows 5.2.
        AutomaticCase { "DspReadingMinor15IsWaitedFor",
                        [](auto& s) {
                            // From speaker 1, the fourth read reply at subaddress 0x00 is replaced
                            // with the listed bytes, while later reads return the simulator's own
                            // data. The log then shows one booting attempt before the version
                            // settles at 5.2.
                            s["faults"] = { { { "device", 1 }, { "subaddress", "0x00" }, { "request", "read" },
                                              { "kind", "replaceData" }, { "nth", 4 },
                                              { "data", "03 11 48 11 5f 12 20 00 51 34 03 f1 ba 04 91 41 06 c0 27 09 00" } } };
                        },
                        { "DSP Still booting, Version code: 5.2 Attempt 1/10", "Speaker 1 DSP ApplicationCode v5.2" },
                        juce::MessageBoxIconType::InfoIcon,
                        "Update finished !\n\n" + controllerCurrent + speakerCurrent(1) + " \n" + speaker2Current },
        // A DSP flagged missing is not waited for: the booting version read at once stands (a
        // wait would have let it finish booting at 5.2). The boot loader upload that the flag
        // forces is refused at its start, which ends the run early.
        AutomaticCase { "DspFlaggedMissingIsNotWaitedFor",
                        [](auto& s) {
                            // 0x43 is 67, the DeviceID that gets logged: the speaker type 3 plus
                            // 0x40. That is the same bit that, on place 2 (0x44), logs "no valid
                            // DSP image!" and forces the DSP uploads.
                            s["devices"][1]["id"] = "0x43";
                            s["devices"][1]["bootingAtStartMs"] = 4000;
                            // A nak at subaddress 0x60 refuses the forced boot loader upload, so
                            // no upload is expected. The box lists only the controller and speaker
                            // 1's main line, because the run stops at speaker 1.
                            s["faults"] = { { { "device", 1 }, { "subaddress", "0x60" }, { "kind", "nak" } } };
                        },
                        { "Speaker 1 DeviceID 67", "Speaker 1 DSP ApplicationCode v14.0",
                          "Step (2/3) \nIxa Sarvo (1) updating DSP Bootloader to v1.2", "Update FAILED !" },
                        juce::MessageBoxIconType::WarningIcon,
                        "Update FAILED !\n\nIxa Sarvo1 DSP Bootloader update failed during upload with code [1]. "
                        "Aborting.\nDSP Bootloader Update not successfully finished\n\n\n"
                            + controllerCurrent + "Ixa Sarvo 1 Main program is already up-to-date. (v4.8)\n",
                        {}, ChainWait::atFirstWaitAndAtReboots },
        AutomaticCase { "ControllerBootingAtStartIsWaitedFor",
                        [](auto& s) { s["devices"][0]["bootingAtStartMs"] = 4000; },
                        { "Ixa Plexa Still booting, Version code: 2 Attempt 1/10", "Ixa Plexa deviceID: 5",
                          "Ixa Plexa Application Code v2.6" },
                        juce::MessageBoxIconType::InfoIcon,
                        "Update finished !\n\n" + controllerCurrent + speakerCurrent(1) + " \n" + speaker2Current,
                        {}, ChainWait::atFirstWaitAndAtReboots },
        AutomaticCase { "ControllerOnHardware05IsRefused", [](auto& s) { s["devices"][0]["hardware"] = "0.5"; },
                        { "Update FAILED !", "No file selected for Ixa Plexa, it's incompatible\n" },
                        juce::MessageBoxIconType::WarningIcon,
                        "Update FAILED !\n\nNo file selected for Ixa Plexa, it's incompatible\n\n\n" },
        AutomaticCase { "FlaggedControllerIsUploaded",
                        [](auto& s) {
                            // 0x85 is 133: the controller type 5 plus 0x80, the same bit that on a
                            // speaker (0x83) forces the PIC upload. With hardware 1.0, the
                            // controllerImageB upload is made even though the controller is
                            // already at 3.8.
                            s["devices"][0]["id"] = "0x85";
                            s["devices"][0]["hardware"] = "1.0";
                            s["devices"][0]["picApp"] = "3.8";
                        },
                        { "Ixa Plexa deviceID: 133", "Step (1/3) \nIxa Plexa (0) updating Main Application to v3.8" },
                        juce::MessageBoxIconType::InfoIcon,
                        "Update finished !\n\nIxa Plexa 0 updated from v3.8 to v3.8\n \n" + speakerCurrent(1) + " \n"
                            + speaker2Current,
                        { { 0, BuiltInFirmware::controllerImageB } } },
        AutomaticCase { "CurrentControllerIsNotUploaded",
                        [](auto& s) {
                            // This uses the same hardware and version without the flag bit, so
                            // nothing is uploaded. Version 3.8 counts as current for hardware 1.0,
                            // as 2.6 does for the default controller.
                            s["devices"][0]["hardware"] = "1.0";
                            s["devices"][0]["picApp"] = "3.8";
                        },
                        { "Ixa Plexa deviceID: 5", "Ixa Plexa Main program is already up-to-date. (v3.8)" },
                        juce::MessageBoxIconType::InfoIcon,
                        "Update finished !\n\nIxa Plexa Main program is already up-to-date. (v3.8)\n \n"
                            + speakerCurrent(1) + " \n" + speaker2Current },
        // The port search at start made the first count.
        AutomaticCase { "ChainThatCannotBeCountedEndsWithAnEmptyFailureBox",
                        [](auto& s) {
                            // The second read of device 0 at 0x00 gets no reply, so the device
                            // count fails. The run logs an empty line as its reason, and the box
                            // shows "Update FAILED !" followed by only blank lines.
                            s["faults"] = { { { "device", 0 }, { "subaddress", "0x00" }, { "request", "read" },
                                              { "kind", "noReply" }, { "nth", 2 } } };
                        },
                        { "Update - auto", "Failed to get num devices for auto update", "Update FAILED !", "" },
                        juce::MessageBoxIconType::WarningIcon, "Update FAILED !\n\n\n\n" },
        AutomaticCase { "CancelledConfirmationShowsNoBox", {}, { "Update - auto", "Update auto cancelled" },
                        std::nullopt, "", {}, ChainWait::atReboots, false },
        // The first power-status read of speaker 1 belongs to the controller's refresh.
        AutomaticCase { "SpeakerThatStaysOffEndsWithTheFailureBox",
                        [](auto& s) {
                            // After the failure reason, the box still lists the controller's
                            // up-to-date line, since the controller had already been checked
                            // before speaker 1 failed to power up.
                            s["faults"] = { { { "device", 1 }, { "subaddress", "0x20" }, { "request", "read" },
                                              { "kind", "noReply" }, { "nth", 2 } } };
                        },
                        { "Failed to get power status", "Failed to power up", "Update FAILED !",
                          "Failed to power up\n" },
                        juce::MessageBoxIconType::WarningIcon,
                        "Update FAILED !\n\nFailed to power up\n\n\n" + controllerCurrent },
        AutomaticCase { "RefusedPicUploadOnBootLoader10AdvisesAPowerCycle",
                        [](auto& s) { refusePicPart(s, "1.0"); },
                        { "Step (2/3) \nIxa Sarvo (1) updating PIC app to v4.8", "Update FAILED !" },
                        juce::MessageBoxIconType::WarningIcon,
                        picRefusedAt3
                            + "Someting went wrong with the update. \nPlease unplug the mains power from your "
                              "speaker and plug it back in. Then try again.\n\n\n"
                            + controllerCurrent },
        AutomaticCase { "RefusedPicUploadOnBootLoader11GivesNoAdvice", [](auto& s) { refusePicPart(s, "1.1"); },
                        { "Step (2/3) \nIxa Sarvo (1) updating PIC app to v4.8", "Update FAILED !" },
                        juce::MessageBoxIconType::WarningIcon, picRefusedAt3 + "\n\n" + controllerCurrent },
        // The PIC application reports the DSP boot loader version it saw at its own start. After
        // a PIC upload from 3.x the boot loader is read again, from the new PIC: current.
        AutomaticCase { "DspBootLoaderReadAgainAfterAPicUploadFrom3",
                        [](auto& s) {
                            // A PIC at 3.9 is below 4.8, so it is uploaded. Because the boot
                            // loader is read again from the new PIC, the 1.0 that the old PIC
                            // reported leads to no boot loader upload.
                            s["devices"][1]["picApp"] = "3.9";
                            s["devices"][1]["dspBootSeenByPic"] = "1.0";
                        },
                        { "Speaker 1 PIC ApplicationCode v3.9", "Speaker 1 DSP BootLoaderCode v1.0",
                          "Step (2/3) \nIxa Sarvo (1) updating PIC app to v4.8",
                          "Ixa Sarvo 1 Bootloader is already up-to-date. (v1.2)" },
                        juce::MessageBoxIconType::InfoIcon,
                        "Update finished !\n\n" + controllerCurrent
                            + "Ixa Sarvo 1 updated from v3.9 to v4.8\n"
                              "Ixa Sarvo 1 Bootloader is already up-to-date. (v1.2)\n"
                              "Ixa Sarvo 1 DSP program is already up-to-date. (v5.2)\n \n"
                            + speaker2Current,
                        { { 1, BuiltInFirmware::speakerPicApplication } } },
        // From 4.x the boot loader version read before the PIC upload decides.
        AutomaticCase { "DspBootLoaderReadBeforeAPicUploadFrom4Decides",
                        [](auto& s) {
                            // A PIC at 4.7 is also uploaded, but here the 1.0 read before that
                            // upload stands, so a DSP boot loader upload follows the PIC upload.
                            s["devices"][1]["picApp"] = "4.7";
                            s["devices"][1]["dspBootSeenByPic"] = "1.0";
                        },
                        { "Speaker 1 DSP BootLoaderCode v1.0", "Step (2/3) \nIxa Sarvo (1) updating PIC app to v4.8",
                          "Step (2/3) \nIxa Sarvo (1) updating DSP Bootloader to v1.2" },
                        juce::MessageBoxIconType::InfoIcon,
                        "Update finished !\n\n" + controllerCurrent
                            + "Ixa Sarvo 1 updated from v4.7 to v4.8\n"
                              "Ixa Sarvo 1 updated from v1.2 to v1.2\n"
                              "Ixa Sarvo 1 DSP program is already up-to-date. (v5.2)\n \n"
                            + speaker2Current,
                        { { 1, BuiltInFirmware::speakerPicApplication }, { 1, BuiltInFirmware::dspBootLoader } } },
        // The DSP never finishes booting its new image within the step.
        AutomaticCase { "DspVersionNotReadBackGivesTheWarningBox",
                        [](auto& s) {
                            // A DSP at 5.1 is below 5.2, so the DSP application is uploaded. Its
                            // 60000 ms boot time with ChainWait::never leaves the version reading
                            // at 14.0, which gives a warning box that still starts with "Update
                            // finished !".
                            s["devices"][1]["dspApp"] = "5.1";
                            s["devices"][1]["bootTimeMs"] = 60000;
                        },
                        { "Speaker 1 DSP was still booting, trying again",
                          "Ixa Sarvo 1 update failed! Expected v5.2. But currently is v14.0", "Update finished !" },
                        juce::MessageBoxIconType::WarningIcon,
                        "Update finished !\n\nIxa Sarvo 1 update failed! Expected v5.2. But currently is v14.0\n\n\n"
                            + controllerCurrent
                            + "Ixa Sarvo 1 Main program is already up-to-date. (v4.8)\n"
                              "Ixa Sarvo 1 Bootloader is already up-to-date. (v1.2)\n \n"
                            + speaker2Current,
                        { { 1, BuiltInFirmware::dspApplication } }, ChainWait::never }),
    [](const ::testing::TestParamInfo<AutomaticCase>& info) { return std::string(info.param.name); });
