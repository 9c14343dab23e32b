// The real program in a real window on a private X server, with its home in a temporary
// folder, driven only from outside as a person drives it: xdotool's clicks and keys, the
// windows and titles the X server shows, screenshots read against reference renderings
// (ScreenReading.h), and the log file the program writes. Nothing inside the program is
// reached. Screenshots go to the test output folder, one name per step.
#pragma once

#include "AppTestSupport.h"
#include "BinaryData.h"
#include "ScreenReading.h"
#include "XWindowProbe.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The picture at the top of the main page.
inline juce::Image headerStrip()
{
    return juce::ImageCache::getFromMemory(BinaryData::header_png, BinaryData::header_pngSize);
}

class ProgramWindowTest : public ::testing::Test
{
protected:
    static constexpr const char* title = "Ixa Update Tool";
    static constexpr int menuBarHeight = 24;
    static constexpr int startTimeoutMs = 20000;
    static constexpr int stepTimeoutMs = 5000;

    // Where the main page shows the connection and the count.
    static inline const juce::Rectangle<int> connectedLabelBounds { 80, 224, 182, 24 };
    static inline const juce::Rectangle<int> speakersLabelBounds { 336, 224, 184, 24 };

    void SetUp() override
    {
        xvfb = std::make_unique<IxaAppTest::XvfbServer>();
        probe = std::make_unique<IxaAppTest::XWindowProbe>();
        probe->announceWindowManagerAtoms();
        // For the reference renderings, on the same X server as the program.
        juceGui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        home = std::make_unique<IxaAppTest::TemporaryFolder>();

        // The program's PATH holds `which` only: JUCE then finds neither zenity nor kdialog
        // and opens its own file dialog, the same on every machine.
        std::filesystem::create_directory(toolsFolder());
        std::filesystem::create_symlink("/usr/bin/which", toolsFolder() + "/which");
    }

    void TearDown() override
    {
        program = nullptr;
        juceGui = nullptr;
        probe = nullptr;
        xvfb = nullptr;
    }

    std::string toolsFolder() const { return home->path() + "/bin"; }

    // Starts the program with this port list in the same home and X server as any run
    // before it, and waits for its window to show the header strip of the main page.
    void startProgram(const std::string& serialPorts)
    {
        program = nullptr;
        auto environment = IxaAppTest::homeEnvironment(home->path());
        environment["IXA_SERIAL_PORTS"] = serialPorts;
        environment["PATH"] = toolsFolder();
        program = std::make_unique<IxaAppTest::RunningProgram>(std::vector<std::string> { IXA_UPDATE_TOOL_PATH },
                                                               environment, home->path() + "/output.txt");

        const auto headerColour = headerStrip().getPixelAt(300, 5).getARGB() & 0xffffff;
        ASSERT_TRUE(IxaAppTest::waitUntil(
            [&] {
                window = probe->findWindow(title);
                return window != 0 && probe->pixel(window, 300, menuBarHeight + 5) == headerColour;
            },
            startTimeoutMs))
            << programOutput();
        windowId = std::to_string(window);
    }

    std::string programOutput() const { return IxaAppTest::readFile(home->path() + "/output.txt"); }

    std::string logText() const
    {
        return IxaAppTest::readFile(home->path() + "/.config/IxaAudio/Ixa Update Tool/IxaAudio-log.txt");
    }

    // The messages of the log lines after the header, without their time text.
    std::vector<std::string> loggedMessages() const { return IxaAppTest::loggedMessages(logText()); }

    bool logged(const std::string& message) const
    {
        const auto messages = loggedMessages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    static std::string shotPath(const std::string& name)
    {
        return std::string(IXA_TEST_OUTPUT_DIR) + "/" + name + ".png";
    }

    void run(const std::vector<std::string>& command)
    {
        ASSERT_EQ(IxaAppTest::runCommand(command).exitCode, 0) << command.front();
    }

    void pressKeys(const std::vector<std::string>& keys)
    {
        std::vector<std::string> command { "xdotool", "key", "--delay", "50" };
        command.insert(command.end(), keys.begin(), keys.end());
        run(command);
    }

    // Clicks at a point of the window, counted from its top left corner (menu bar included).
    void click(int x, int y)
    {
        run({ "xdotool", "mousemove", "--window", windowId, std::to_string(x), std::to_string(y), "click", "1" });
    }

    // The same with the Ctrl key held down from before the pointer arrives until after the click.
    void ctrlClick(int x, int y)
    {
        run({ "xdotool", "keydown", "ctrl", "mousemove", "--window", windowId, std::to_string(x), std::to_string(y),
              "click", "1", "keyup", "ctrl" });
    }

    // Out of the way of every window, so that no button is drawn as hovered.
    void movePointerAway() { run({ "xdotool", "mousemove", "0", "0" }); }

    // Opens "Menu" with a click, picks an item with the keyboard: 1 About, 2 Settings, 3 Quit.
    void chooseMenuItem(int position)
    {
        const int windows = probe->viewableWindowCount();
        click(20, 12);
        ASSERT_TRUE(IxaAppTest::waitUntil([&] { return probe->viewableWindowCount() > windows; }, stepTimeoutMs))
            << "the menu did not open";
        pressKeys(std::vector<std::string>(static_cast<size_t>(position), "Down"));
        pressKeys({ "Return" });
    }

    // Ends the program through its menu, as a person does, and waits for its clean exit.
    void quitProgram()
    {
        chooseMenuItem(3);
        EXPECT_EQ(program->waitForExit(stepTimeoutMs), 0) << programOutput();
    }

    // Takes screenshots of the window until `ready` holds for the content area (the window
    // without its menu bar); the last one is kept.
    juce::Image screenshotWhen(const std::string& name, const std::function<bool(const juce::Image&)>& ready,
                               int timeoutMs = stepTimeoutMs)
    {
        juce::Image content;

        IxaAppTest::waitUntil(
            [&] {
                const auto shot = IxaAppTest::windowShot(window, shotPath(name));
                content = shot.isValid() ? shot.getClippedImage({ 0, menuBarHeight, 600, 400 }) : juce::Image();
                return content.isValid() && ready(content);
            },
            timeoutMs);

        return content;
    }

    // Waits until the main page shows these two label texts; a screenshot is kept.
    bool mainPageShows(const std::string& name, const juce::String& connected, const juce::String& speakers)
    {
        const auto connectedText = IxaAppTest::referenceLabel(connected, connectedLabelBounds,
                                                              juce::Justification::centredRight);
        const auto speakersText = IxaAppTest::referenceLabel(speakers, speakersLabelBounds,
                                                             juce::Justification::centredLeft);
        const auto shows = [&](const juce::Image& content) {
            return IxaAppTest::labelPixelsUnlike(content, connectedLabelBounds, connectedText) == 0
                   && IxaAppTest::labelPixelsUnlike(content, speakersLabelBounds, speakersText) == 0;
        };
        return shows(screenshotWhen(name, shows, startTimeoutMs));
    }

    // Another window than the main one with this title, waited for; 0 after timeoutMs.
    unsigned long waitForWindow(const std::string& windowTitle, int timeoutMs)
    {
        unsigned long found = 0;
        IxaAppTest::waitUntil(
            [&] {
                found = otherWindowTitled(windowTitle);
                return found != 0;
            },
            timeoutMs);
        return found;
    }

    unsigned long otherWindowTitled(const std::string& windowTitle)
    {
        for (const auto& other : probe->titledWindows())
            if (other.id != window && other.title == windowTitle)
                return other.id;

        return 0;
    }

    bool isShowing(unsigned long id)
    {
        const auto windows = probe->titledWindows();
        return std::any_of(windows.begin(), windows.end(), [id](const auto& shown) { return shown.id == id; });
    }

    // A message box of the program (titled like the main window) waited for and read: its
    // screenshot is compared with the reference box of this text until they agree. The
    // pixels that differ at the end; 0 when the box shows exactly this.
    int readBox(unsigned long box, const std::string& name, juce::MessageBoxIconType icon, const juce::String& text,
                const juce::StringArray& buttons = { "OK" })
    {
        movePointerAway();
        const auto reference = IxaAppTest::referenceBox(icon, title, text, buttons);
        int unlike = -1;
        IxaAppTest::waitUntil(
            [&] {
                unlike = IxaAppTest::boxPixelsUnlike(IxaAppTest::windowShot(box, shotPath(name)), reference);
                return unlike == 0;
            },
            stepTimeoutMs);
        return unlike;
    }

    // Closes the box in front with its Return key and waits until it has gone.
    void closeBox(unsigned long box)
    {
        pressKeys({ "Return" });
        EXPECT_TRUE(IxaAppTest::waitUntil([&] { return ! isShowing(box); }, stepTimeoutMs)) << "the box stays";
    }

    // Follows a run window by window until one of the program's message boxes shows, for at
    // most timeoutMs: every other window that appears is kept as a screenshot once it has
    // been drawn (name-01.png, name-02.png, ...). The titles seen, in order, and the box (0
    // when none came).
    struct FollowedRun
    {
        std::vector<std::string> titles;
        unsigned long box = 0;
    };

    FollowedRun followUntilBox(const std::string& name, int timeoutMs)
    {
        using Clock = std::chrono::steady_clock;
        constexpr auto drawnAfter = std::chrono::milliseconds(500);

        struct Seen
        {
            Clock::time_point since;
            std::string shot; // the screenshot's name, empty once taken
        };

        FollowedRun run;
        std::map<unsigned long, Seen> seen;

        IxaAppTest::waitUntil(
            [&] {
                const auto now = Clock::now();

                for (const auto& shown : probe->titledWindows())
                {
                    if (shown.id == window)
                        continue;

                    if (shown.title == title)
                    {
                        run.box = shown.id;
                        return true;
                    }

                    if (seen.count(shown.id) == 0)
                    {
                        run.titles.push_back(shown.title);
                        const auto number = static_cast<int>(run.titles.size());
                        seen[shown.id] = { now, name + juce::String::formatted("-%02d", number).toStdString() };
                    }

                    if (auto& entry = seen[shown.id]; ! entry.shot.empty() && now - entry.since >= drawnAfter)
                    {
                        IxaAppTest::windowShot(shown.id, shotPath(entry.shot));
                        entry.shot.clear();
                    }
                }

                return false;
            },
            timeoutMs);

        return run;
    }

    std::unique_ptr<IxaAppTest::XvfbServer> xvfb;
    std::unique_ptr<IxaAppTest::XWindowProbe> probe;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceGui;
    std::unique_ptr<IxaAppTest::TemporaryFolder> home;
    std::unique_ptr<IxaAppTest::RunningProgram> program;
    unsigned long window = 0;
    std::string windowId;
};
