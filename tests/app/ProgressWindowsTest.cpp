// The three progress windows of the upload step, each run once for real on a private X
// server: the window shows its title while its worker runs, the bar follows the worker,
// Escape does not end it, and the worker's log lines reach the log while the message thread
// sits in the window's modal loop.
#include "AppLogger.h"
#include "AppTestSupport.h"
#include "Cwrapper.h"
#include "HexProgressWindow.h"
#include "LdrProgressWindow.h"
#include "RebootProgressWindow.h"
#include "SimChain.h"
#include "TestSeams.h"
#include "UploadImages.h"
#include "XWindowProbe.h"

#include <gtest/gtest.h>

namespace
{
// What the test saw of a window while its worker waited.
struct Observation
{
    // Set at the first wait only: true when a window with the exact title, newline included, turns
    // up before the 5000 given to waitUntil runs out.
    bool titleShown = false;
    // One entry per wait, in order, each read on the message thread; -1.0 marks a wait where no
    // progress bar value could be read.
    std::vector<double> barAtWaits;
    // Counts the hook's calls. The first call triggers the title check, and escapeAt is compared
    // against it, so escapeAt 1 presses Escape at the first wait.
    int waitsSeen = 0;
    // Starts true, so a run that never presses Escape cannot pass a check that Escape was ignored.
    bool escapeConsumed = true;
    // Whether the alert window was still modal right after Escape, read in the same message-thread
    // call as the key press.
    bool modalAfterEscape = false;
};

// The value the window's progress bar shows, read on the message thread.
double barValue(juce::ThreadWithProgressWindow& window)
{
    // Passed to the message thread as a void* context. callFunctionOnMessageThread blocks until
    // the function returns, so a struct on the worker's stack is filled in before it is read.
    struct Reading
    {
        juce::ThreadWithProgressWindow* window;
        // Stays -1.0 when the alert window has no ProgressBar child with an accessibility value
        // interface.
        double value = -1.0;
    } reading { &window };

    // The hook runs on the worker thread while the message thread sits in runThread's modal loop.
    // That loop still dispatches messages, so this call is served and does not deadlock.
    juce::MessageManager::getInstance()->callFunctionOnMessageThread(
        [](void* context) -> void* {
            auto& r = *static_cast<Reading*>(context);

            // Only direct children of the alert window are searched. The bar is read through its
            // accessibility value, the number it presents, and if there were several bars the last
            // one would win.
            for (auto* child : r.window->getAlertWindow()->getChildren())
                if (auto* bar = dynamic_cast<juce::ProgressBar*>(child))
                    if (auto* handler = bar->getAccessibilityHandler())
                        if (auto* valueInterface = handler->getValueInterface())
                            r.value = valueInterface->getCurrentValue();

            return nullptr;
        },
        &reading);

    return reading.value;
}

// Escape as the window system delivers it to the window; true when something took it.
bool pressEscape(juce::ThreadWithProgressWindow& window, bool& stillModal)
{
    struct Press
    {
        juce::ThreadWithProgressWindow* window;
        bool consumed = true;
        bool modal = false;
    } press { &window };

    juce::MessageManager::getInstance()->callFunctionOnMessageThread(
        [](void* context) -> void* {
            auto& p = *static_cast<Press*>(context);
            auto* alert = p.window->getAlertWindow();
            // Going through the peer sends the key down the same path as a real key event, through
            // focus and key listeners. The return says whether any component used it.
            p.consumed = alert->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
            // false asks whether the window is modal at any level, not only whether it is the
            // foremost modal component.
            p.modal = alert->isCurrentlyModal(false);
            return nullptr;
        },
        &press);

    stillModal = press.modal;
    return press.consumed;
}
} // namespace

class ProgressWindowsTest : public ::testing::Test
{
protected:
    // The chain is up before the component is built, and the component's device count and a
    // refresh are both checked before any window runs.
    void SetUp() override
    {
        sim = std::make_unique<SimChain>(SimChain::scenarioFile("current-chain.json"));
        logFolder = std::make_unique<IxaAppTest::TemporaryFolder>();
        logger = std::make_unique<AppLogger>(juce::File(logFolder->path() + "/log.txt"), "Log initialized");
        // The raw pointer is taken before ownership moves into the UserInterface. The test keeps
        // using it to record waits and install hooks.
        auto recordingWaits = std::make_unique<IxaAppTest::RecordingWaits>();
        waits = recordingWaits.get();
        ui = std::make_unique<UserInterface>(std::make_unique<IxaAppTest::DecliningPrompts>(),
                                             std::move(recordingWaits));
        ASSERT_EQ(ui->numDevices, 3);
        // The refresh must return 0, so every test starts from a chain whose data has been read
        // once.
        ASSERT_EQ(IxaAudio_RefreshData(ui->deviceHandle, false), 0);
        // Lines logged during setup are counted here, so messagesSinceStart() holds only what the
        // window's worker logs.
        logStart = messages().size();
    }

    // ui goes first because it owns the recording waits and was built against the logger and the
    // chain. The log folder outlives all three until the fixture itself is destroyed.
    void TearDown() override
    {
        ui = nullptr;
        logger = nullptr;
        sim = nullptr;
    }

    // Runs the window with the test looking at it at each wait of its worker: the title on
    // the screen at the first wait, the bar at every wait, and Escape at wait number
    // `escapeAt` (0: never).
    Observation runObserved(juce::ThreadWithProgressWindow& window, const std::string& title, int escapeAt = 0)
    {
        // The worker calls the hook; `seen` is read once runThread() has seen the worker end.
        Observation seen;
        // The hook's int argument, the wait's length, is ignored. The hook captures locals by
        // reference, which is fine because runThread() does not return until the worker has ended.
        waits->setHook([&](int) {
            if (++seen.waitsSeen == 1)
                seen.titleShown = IxaAppTest::waitUntil(
                    [&] { return IxaAppTest::XWindowProbe().findWindow(title) != 0; }, 5000);

            seen.barAtWaits.push_back(barValue(window));

            // waitsSeen is already at least 1 here, so escapeAt 0 never matches and Escape is
            // never pressed.
            if (seen.waitsSeen == escapeAt)
                seen.escapeConsumed = pressEscape(window, seen.modalAfterEscape);
        });

        // runThread() shows the window and runs its modal loop until the worker ends. Its result
        // is kept for the test to check.
        ranToTheEnd = window.runThread();
        // Cleared so no later wait calls into a window that no longer exists once this frame
        // returns.
        waits->setHook(nullptr);
        return seen;
    }

    Observation runLdrWindow(const std::string& title, juce::MemoryBlock& image, int startAddress, int deviceIndex)
    {
        // The window lives only on this stack frame. The image is passed by reference, so the
        // window can change it in place.
        UserInterface::LdrProgressWindow window(*ui, title, image, startAddress, ui->deviceHandle, deviceIndex);
        return runObserved(window, title);
    }

    Observation runHexWindow(const std::string& title, const juce::MemoryBlock& image, int deviceIndex, int target)
    {
        UserInterface::HexProgressWindow window(*ui, title, image, ui->deviceHandle, deviceIndex, target);
        return runObserved(window, title);
    }

    // buttons is read before the run and barAfter after runThread() has returned, both on the same
    // window object.
    Observation runRebootWindow(const std::string& title, int seconds, int escapeAt, double& barAfter, int& buttons)
    {
        // The reboot window is given the recording waits directly, so its timing goes through the
        // test's seam like the upload workers' waits.
        UserInterface::RebootProgressWindow window(title, seconds, *waits);
        buttons = window.getAlertWindow()->getNumButtons();
        auto seen = runObserved(window, title, escapeAt);
        barAfter = barValue(window);
        return seen;
    }

    std::vector<std::string> messages() const
    {
        // Reads the whole log file again on each call, so it always reflects what has been flushed
        // so far.
        return IxaAppTest::loggedMessages(IxaAppTest::readFile(logFolder->path() + "/log.txt"));
    }

    std::vector<std::string> messagesSinceStart() const
    {
        const auto all = messages();
        // The cast is for iterator arithmetic. logStart must not be larger than the current
        // message count.
        return { all.begin() + static_cast<long>(logStart), all.end() };
    }

    juce::uint8 uploadState() const { return ui->uploadState; }
    juce::String consoleText() const { return ui->consoleEditor->getText(); }

    std::unique_ptr<SimChain> sim;
    std::unique_ptr<IxaAppTest::TemporaryFolder> logFolder;
    std::unique_ptr<AppLogger> logger;
    IxaAppTest::RecordingWaits* waits = nullptr; // owned by the component
    std::unique_ptr<UserInterface> ui;
    size_t logStart = 0;
    bool ranToTheEnd = false;
};

TEST_F(ProgressWindowsTest, LdrWindowShowsItsTitleAndRunsItsUploadToTheEnd)
{
    const std::string title = "Step (1/3) \nIxa Plexa (0) updating Main Application to v2.6";
    // A 100-byte image. The test later expects it to be 128 bytes, so the window grows it in
    // place.
    auto image = IxaAppTest::blockOf(IxaAppTest::versionedBytes(100, 0x26));

    const auto seen = runLdrWindow(title, image, 0x10000, 0);

    EXPECT_TRUE(ranToTheEnd);
    EXPECT_TRUE(seen.titleShown);
    // After the start nothing is sent yet; before the end everything is.
    EXPECT_EQ(seen.barAtWaits, (std::vector<double> { 0.0, 1.0 }));
    // The worker made exactly two waits, of 1000 and then 2000.
    EXPECT_EQ(waits->waits(), (std::vector<int> { 1000, 2000 }));
    // Upload state 5 is what a successful upload leaves in this test and the hex test.
    EXPECT_EQ(uploadState(), 5);
    EXPECT_EQ(image.getSize(), 128u);

    const std::vector<std::string> workerLines { "Device 0 IxaAudio_UploadLDRStart", "Device 0 IxaAudio_UploadLDREnd",
                                                 "Device 0 Blessing acknowledged", "Device 0 Updating Finished" };
    EXPECT_EQ(messagesSinceStart(), workerLines);
    EXPECT_TRUE(consoleText().endsWith("Device 0 Blessing acknowledged\nDevice 0 Updating Finished\n"));

    // The simulated chain records what reached device 0: one upload of the 128-byte padded image,
    // accepted.
    const auto uploads = sim->state()["devices"][0]["uploads"];
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["size"], 128);
    EXPECT_EQ(uploads[0]["accepted"], true);
}

TEST_F(ProgressWindowsTest, HexWindowShowsItsTitleAndRunsItsUploadToTheEnd)
{
    const std::string title = "Step (2/3) \nIxa Sarvo (1) updating PIC app to v4.9";
    const auto image = IxaAppTest::blockOf(IxaAppTest::picImage(201, 0x49));

    const auto seen = runHexWindow(title, image, 1, 0);

    EXPECT_TRUE(ranToTheEnd);
    EXPECT_TRUE(seen.titleShown);
    // The hex worker waits only once, before anything has moved the bar.
    EXPECT_EQ(seen.barAtWaits, std::vector<double> { 0.0 });
    EXPECT_EQ(uploadState(), 5);
    const std::vector<std::string> workerLines { "Device 1 Hex Upload Starting", "Device 1 Hex Upload End",
                                                 "Device 1 Blessing acknowledged",
                                                 "Uploading Hex file to device 1 Finished" };
    EXPECT_EQ(messagesSinceStart(), workerLines);
    EXPECT_TRUE(consoleText().endsWith("Uploading Hex file to device 1 Finished\n"));

    const auto uploads = sim->state()["devices"][1]["uploads"];
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["kind"], "pic");
    EXPECT_EQ(uploads[0]["accepted"], true);
}

TEST_F(ProgressWindowsTest, RebootWindowMovesItsBarInAHundredStepsAndIgnoresEscape)
{
    const std::string title = "Waiting for Ixa Sarvo reboot";
    double barAfter = -1.0;
    int buttons = -1;

    // A 10-second wait with Escape pressed at the 50th of its waits.
    const auto seen = runRebootWindow(title, 10, 50, barAfter, buttons);

    EXPECT_TRUE(ranToTheEnd);
    EXPECT_TRUE(seen.titleShown);
    EXPECT_EQ(buttons, 0) << "no cancel button";
    EXPECT_FALSE(seen.escapeConsumed);
    EXPECT_TRUE(seen.modalAfterEscape);

    // 100 waits of 100 each, which is the 10 seconds cut into 100 steps if the waits are in
    // milliseconds.
    EXPECT_EQ(waits->waits(), std::vector<int>(100, 100));
    ASSERT_EQ(seen.barAtWaits.size(), 100u);
    for (size_t step = 0; step < seen.barAtWaits.size(); ++step)
        EXPECT_NEAR(seen.barAtWaits[step], static_cast<double>(step) / 100.0, 1e-12) << "step " << step;
    EXPECT_EQ(barAfter, 1.0);
    EXPECT_TRUE(messagesSinceStart().empty()) << "the reboot wait logs nothing";
}
