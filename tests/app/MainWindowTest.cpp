// The window of the real program on a private X server, with its home in a temporary
// folder and an empty serial-port list: the frame, the log file's start, the pages, the
// menu and the console. Screenshots of the pages go to the test output folder.
#include "ProgramWindowFixture.h"

#include <regex>

namespace
{
int grey(juce::Colour colour)
{
    return colour.getGreen();
}
} // namespace

class MainWindowTest : public ProgramWindowTest
{
protected:
    void SetUp() override
    {
        ProgramWindowTest::SetUp();
        startProgram("");
    }

    // Opens "Menu" and clicks an item with the mouse (1 About, 2 Settings: rows of 22 pixels
    // from the top of the menu's window) until the program logs `choice`. A menu takes no
    // click in its first 250 ms, which a person's hand never manages anyway.
    void clickMenuItem(int position, const std::string& choice)
    {
        click(20, 12);
        unsigned long menu = 0;
        ASSERT_TRUE(IxaAppTest::waitUntil([&] { return (menu = probe->findWindow("menu")) != 0; }, stepTimeoutMs))
            << "the menu did not open";
        const auto item = std::to_string(12 + 22 * (position - 1));

        ASSERT_TRUE(IxaAppTest::waitUntil(
            [&] {
                if (probe->findWindow("menu") == menu)
                    run({ "xdotool", "mousemove", "--window", std::to_string(menu), "30", item, "click", "1" });

                return IxaAppTest::waitUntil([&] { return logged(choice); }, 100);
            },
            stepTimeoutMs))
            << logText();
    }
};

namespace
{
bool showsHeader(const juce::Image& content)
{
    return content.getPixelAt(300, 5) == headerStrip().getPixelAt(300, 5);
}

bool isWhite(const juce::Image& content, int x, int y)
{
    return content.getPixelAt(x, y) == juce::Colours::white;
}

// Whether anything is drawn in the area: a label's text, a button, a box.
bool hasInk(const juce::Image& content, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! isWhite(content, x, y))
                return true;

    return false;
}

const juce::Rectangle<int> versionLine { 56, 276, 350, 24 };
const juce::Rectangle<int> aboutText { 56, 164, 480, 104 };
const juce::Rectangle<int> portBox { 224, 156, 150, 24 };
const juce::Rectangle<int> okButton { 416, 342, 150, 24 };

// The console: dark grey at a point right of its two text lines.
bool showsConsole(const juce::Image& content)
{
    return content.getPixelAt(450, 370) == juce::Colour(0xff2a2a2a);
}
} // namespace

TEST_F(MainWindowTest, WindowIsTitledCentredSizedAndOffersOnlyMinimiseAndClose)
{
    const auto geometry = probe->geometry(window);
    EXPECT_EQ(geometry.width, 600);
    EXPECT_EQ(geometry.height, 400 + menuBarHeight);
    EXPECT_EQ(geometry.x, (1024 - 600) / 2);
    EXPECT_EQ(geometry.y, (768 - 424) / 2);

    EXPECT_EQ(IxaAppTest::runCommand({ "xdotool", "getwindowname", windowId }).output, std::string(title) + "\n");

    EXPECT_EQ(probe->atomNames(window, "_NET_WM_ALLOWED_ACTIONS"),
              (std::vector<std::string> { "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE" }));

    // Motif hints: functions move, minimise and close; no resize, no maximise.
    const auto motif = probe->values(window, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3u);
    EXPECT_EQ(motif[1], 0x4 | 0x8 | 0x20);
    EXPECT_EQ(motif[2] & (0x4 | 0x40), 0) << "no resize handles, no maximise button";
    EXPECT_NE(motif[2] & 0x20, 0) << "a minimise button";
}

TEST_F(MainWindowTest, LogFileStartsWithTheHeaderAndTheFiveStartLines)
{
    ASSERT_TRUE(IxaAppTest::waitUntil([this] { return loggedMessages().size() >= 5; }, stepTimeoutMs)) << logText();

    static const std::regex start("\r\n\\*{58}\r\nLog initialized\r\n"
                                  "Log started: [1-9][0-9]? [A-Z][a-z]{2} [0-9]{4} [1-9][0-9]?:[0-5][0-9]:[0-5][0-9][ap]m\r\n\r\n"
                                  "(?:[1-9]|[12][0-9]|3[01]) (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                                  "(?:[0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] Ixa Update Tool 2\\.0\\.3\r\n"
                                  "[^\r\n]+ Linux\r\n[^\r\n]+ 64bit\r\n[^\r\n]+ UserLanguage [^\r\n]*\r\n"
                                  "[^\r\n]+ DisplayLanguage [^\r\n]*\r\n");
    // Anchored at the start, whatever follows: std::regex recurses once a character, so a
    // pattern that runs over the rest of a growing log would overflow the stack.
    EXPECT_TRUE(std::regex_search(logText(), start, std::regex_constants::match_continuous)) << logText();
}

TEST_F(MainWindowTest, CtrlLShowsAndHidesTheConsole)
{
    ASSERT_FALSE(showsConsole(screenshotWhen("main-page-before-console", showsHeader)));

    pressKeys({ "ctrl+l" });
    EXPECT_TRUE(showsConsole(screenshotWhen("main-page-with-console", showsConsole)));

    pressKeys({ "ctrl+l" });
    EXPECT_FALSE(showsConsole(screenshotWhen("main-page-without-console",
                                             [](const juce::Image& content) { return ! showsConsole(content); })));
}

TEST_F(MainWindowTest, MenuShowsAboutAndSettingsAndQuitEndsTheProgram)
{
    chooseMenuItem(1);
    ASSERT_TRUE(IxaAppTest::waitUntil([this] { return logged("Opening about menu"); }, stepTimeoutMs)) << logText();
    const auto about = screenshotWhen("about-page", [](const juce::Image& content) {
        return isWhite(content, 300, 5) && hasInk(content, versionLine);
    });
    EXPECT_TRUE(isWhite(about, 300, 5)) << "no header on the About page";
    EXPECT_TRUE(isWhite(about, 10, 250)) << "no gradient on the About page";
    EXPECT_TRUE(hasInk(about, aboutText));
    EXPECT_TRUE(hasInk(about, okButton));
    EXPECT_FALSE(hasInk(about, portBox));

    chooseMenuItem(2);
    ASSERT_TRUE(IxaAppTest::waitUntil([this] { return logged("Opening settings"); }, stepTimeoutMs)) << logText();
    const auto settings = screenshotWhen("settings-page", [](const juce::Image& content) {
        return ! hasInk(content, versionLine) && hasInk(content, portBox);
    });
    EXPECT_TRUE(hasInk(settings, portBox));
    EXPECT_TRUE(hasInk(settings, okButton));
    EXPECT_FALSE(hasInk(settings, versionLine));
    EXPECT_TRUE(isWhite(settings, 300, 5)) << "no header on the Settings page";

    chooseMenuItem(3);
    EXPECT_EQ(program->waitForExit(stepTimeoutMs), 0) << programOutput();

    const auto messages = loggedMessages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "Quitting");
    EXPECT_EQ(messages.back(), "~UserInterface");
}

// A menu item clicked with the mouse leaves the keyboard focus with the menu's window,
// which closes: the keys must still reach the main component, and the menu its own.
TEST_F(MainWindowTest, MenuAndConsoleStillTakeKeysAfterAMenuChoice)
{
    clickMenuItem(2, "Opening settings");
    ASSERT_TRUE(hasInk(screenshotWhen("settings-page-by-mouse",
                                      [](const juce::Image& content) { return hasInk(content, portBox); }),
                       portBox));

    pressKeys({ "ctrl+l" });
    const auto withConsole = screenshotWhen("console-after-menu-choice", [](const juce::Image& content) {
        return showsHeader(content) && showsConsole(content);
    });
    EXPECT_TRUE(showsHeader(withConsole)) << "Ctrl+L did not bring back the main page";
    EXPECT_TRUE(showsConsole(withConsole)) << "Ctrl+L did not reach the main component";

    chooseMenuItem(1);
    ASSERT_TRUE(IxaAppTest::waitUntil([this] { return logged("Opening about menu"); }, stepTimeoutMs)) << logText();
    ASSERT_TRUE(hasInk(screenshotWhen("about-page-by-keys",
                                      [](const juce::Image& content) { return hasInk(content, versionLine); }),
                       versionLine));

    // Any key leads back to the main page; Ctrl+L then hides the console again.
    pressKeys({ "a" });
    EXPECT_TRUE(showsConsole(screenshotWhen("main-page-after-a-key", [](const juce::Image& content) {
        return showsHeader(content) && showsConsole(content);
    })));
    pressKeys({ "ctrl+l" });
    EXPECT_FALSE(showsConsole(screenshotWhen("console-hidden-again", [](const juce::Image& content) {
        return showsHeader(content) && ! showsConsole(content);
    })));
}

TEST_F(MainWindowTest, CloseRequestFromTheWindowManagerEndsTheProgram)
{
    ASSERT_TRUE(IxaAppTest::waitUntil([this] { return loggedMessages().size() >= 5; }, stepTimeoutMs));

    probe->requestClose(window);

    EXPECT_EQ(program->waitForExit(stepTimeoutMs), 0) << programOutput();
    const auto messages = loggedMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "~UserInterface");
    EXPECT_FALSE(logged("Quitting")) << "only the menu says it quits";
}

TEST_F(MainWindowTest, MainPageShowsHeaderGradientAndFaintPicturesWithoutDevices)
{
    const auto content = screenshotWhen("main-page", showsHeader);
    ASSERT_TRUE(content.isValid());

    const auto header = headerStrip();
    for (int x : { 0, 150, 300, 599 })
        for (int y : { 0, 8, 15 })
            EXPECT_EQ(content.getPixelAt(x, y), header.getPixelAt(x, y)) << x << "," << y;

    // White above y 130; below, a vertical gradient from 0xd2 at y 136 to white at y 360.
    EXPECT_TRUE(isWhite(content, 10, 100));
    for (int y : { 133, 136, 180, 250, 340, 399 })
    {
        const int expected = 0xd2 + (0xff - 0xd2) * std::clamp(y - 136, 0, 224) / 224;
        EXPECT_NEAR(grey(content.getPixelAt(10, y)), expected, 2) << "y " << y;
        EXPECT_EQ(content.getPixelAt(10, y).getRed(), content.getPixelAt(10, y).getBlue());
    }

    // With no devices the controller and the chain show at half opacity.
    for (auto [x, y] : { std::pair { 300, 168 }, { 487, 125 } })
    {
        const int background = grey(content.getPixelAt(10, y));
        EXPECT_NEAR(grey(content.getPixelAt(x, y)), (0x5a + background) / 2, 3) << x << "," << y;
    }

    // The computer is always opaque: its dark frame at the top of the picture.
    EXPECT_EQ(grey(content.getPixelAt(100, 108)), 0x3c);
}
