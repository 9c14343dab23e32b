// The real program in a real window on a private X server, with its home in a temporary
// folder and an empty serial-port list, or a simulated chain behind the second of two
// ports. Screenshots of the pages go to the test output folder.
#include "AppTestSupport.h"
#include "BinaryData.h"
#include "Pty.h"
#include "SimChain.h"
#include "XWindowProbe.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>

namespace
{
constexpr const char* title = "Ixa Update Tool";
constexpr int menuBarHeight = 24;
constexpr int startTimeoutMs = 20000;
constexpr int stepTimeoutMs = 5000;

int grey(juce::Colour colour)
{
    return colour.getGreen();
}

juce::Image headerStrip()
{
    return juce::ImageCache::getFromMemory(BinaryData::header_png, BinaryData::header_pngSize);
}
} // namespace

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override { startProgram(""); }

    // Starts the program with this port list and waits for its window.
    void startProgram(const std::string& serialPorts)
    {
        xvfb = std::make_unique<IxaAppTest::XvfbServer>();
        probe = std::make_unique<IxaAppTest::XWindowProbe>();
        probe->announceWindowManagerAtoms();
        home = std::make_unique<IxaAppTest::TemporaryFolder>();

        const std::map<std::string, std::string> environment {
            { "HOME", home->path() },
            { "XDG_CONFIG_HOME", home->path() + "/.config" },
            { "XDG_DATA_HOME", home->path() + "/.local/share" },
            { "XDG_CACHE_HOME", home->path() + "/.cache" },
            { "XDG_CONFIG_DIRS", home->path() + "/xdg" },
            { "IXA_SERIAL_PORTS", serialPorts },
        };
        program = std::make_unique<IxaAppTest::RunningProgram>(std::vector<std::string> { IXA_UPDATE_TOOL_PATH },
                                                               environment, home->path() + "/output.txt");

        // Ready once the window shows the header strip of the main page.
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

    void TearDown() override
    {
        program = nullptr;
        probe = nullptr;
        xvfb = nullptr;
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

    // Opens "Menu" and picks an item with the keyboard: 1 About, 2 Settings, 3 Quit.
    void chooseMenuItem(int position)
    {
        const int windows = probe->viewableWindowCount();
        click(20, 12);
        ASSERT_TRUE(IxaAppTest::waitUntil([&] { return probe->viewableWindowCount() > windows; }, stepTimeoutMs))
            << "the menu did not open";
        pressKeys(std::vector<std::string>(static_cast<size_t>(position), "Down"));
        pressKeys({ "Return" });
    }

    // Takes screenshots of the window into the test output folder until `ready` holds
    // for the content area (the window without its menu bar); the last one is kept.
    juce::Image screenshotWhen(const std::string& name, const std::function<bool(const juce::Image&)>& ready)
    {
        const auto path = std::string(IXA_TEST_OUTPUT_DIR) + "/" + name + ".png";
        juce::Image content;

        IxaAppTest::waitUntil(
            [&] {
                if (IxaAppTest::runCommand({ "import", "-window", windowId, path }).exitCode != 0)
                    return false;

                const auto shot = juce::ImageFileFormat::loadFrom(juce::File(path));
                content = shot.isValid() ? shot.getClippedImage({ 0, menuBarHeight, 600, 400 }) : juce::Image();
                return content.isValid() && ready(content);
            },
            stepTimeoutMs);

        return content;
    }

    std::unique_ptr<IxaAppTest::XvfbServer> xvfb;
    std::unique_ptr<IxaAppTest::XWindowProbe> probe;
    std::unique_ptr<IxaAppTest::TemporaryFolder> home;
    std::unique_ptr<IxaAppTest::RunningProgram> program;
    unsigned long window = 0;
    std::string windowId;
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
                                  "[^\r\n]+ DisplayLanguage [^\r\n]*\r\n[^]*");
    EXPECT_TRUE(std::regex_match(logText(), start)) << logText();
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

namespace
{
const juce::Rectangle<int> connectedLabelBounds { 80, 224, 182, 24 };
const juce::Rectangle<int> speakersLabelBounds { 336, 224, 184, 24 };

// A label of the program's kind (font 15, black text, no background) with this text,
// drawn by this process's JUCE in black on white.
juce::Image referenceLabel(const juce::String& text, juce::Rectangle<int> bounds, juce::Justification justification)
{
    juce::Label label;
    label.setFont(juce::Font(15.0f, juce::Font::plain));
    label.setJustificationType(justification);
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setText(text, juce::dontSendNotification);
    label.setSize(bounds.getWidth(), bounds.getHeight());

    juce::Image image(juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    label.paintEntireComponent(g, false);
    return image;
}

// Pixels of the window's label place that differ from the reference's text laid over the
// page's background: black ink of coverage a turns white into 255 (1 - a) and the
// background grey b of that row into b (1 - a).
int pixelsUnlike(const juce::Image& content, juce::Rectangle<int> bounds, const juce::Image& reference)
{
    int unlike = 0;

    for (int y = 0; y < bounds.getHeight(); ++y)
    {
        const int background = grey(content.getPixelAt(10, bounds.getY() + y));

        for (int x = 0; x < bounds.getWidth(); ++x)
        {
            const int expected = grey(reference.getPixelAt(x, y)) * background / 255;

            if (std::abs(grey(content.getPixelAt(bounds.getX() + x, bounds.getY() + y)) - expected) > 3)
                ++unlike;
        }
    }

    return unlike;
}
} // namespace

class MainWindowWithChainTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        SimChain::Options options;
        options.setSerialPortsEnvironment = false;
        sim = std::make_unique<SimChain>(SimChain::scenarioFile("current-chain.json"), options);
        startProgram("SILENT=" + silentPort.slavePath() + ":SIM=" + sim->linkPath());
    }

    IxaTest::Pty silentPort;
    std::unique_ptr<SimChain> sim;
};

TEST_F(MainWindowWithChainTest, FindsTheChainBehindTheSecondPortAndShowsItsSpeakers)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto connected = referenceLabel("Connected", connectedLabelBounds, juce::Justification::centredRight);
    const auto speakers = referenceLabel("2 speakers detected", speakersLabelBounds, juce::Justification::centredLeft);

    const auto content = screenshotWhen("chain-behind-second-port", [&](const juce::Image& shot) {
        return pixelsUnlike(shot, connectedLabelBounds, connected) == 0
               && pixelsUnlike(shot, speakersLabelBounds, speakers) == 0;
    });
    ASSERT_TRUE(content.isValid());
    run({ "import", "-window", "root", std::string(IXA_TEST_OUTPUT_DIR) + "/chain-behind-second-port-screen.png" });

    EXPECT_EQ(pixelsUnlike(content, connectedLabelBounds, connected), 0);
    EXPECT_EQ(pixelsUnlike(content, speakersLabelBounds, speakers), 0);

    // The comparison tells texts apart: the texts of a start without a chain do not match.
    EXPECT_GT(pixelsUnlike(content, connectedLabelBounds,
                           referenceLabel("Not connected", connectedLabelBounds, juce::Justification::centredRight)),
              20);
    EXPECT_GT(pixelsUnlike(content, speakersLabelBounds,
                           referenceLabel("1 speaker detected", speakersLabelBounds, juce::Justification::centredLeft)),
              20);

    // With a chain the controller and the speakers show at full opacity.
    for (auto [x, y] : { std::pair { 300, 168 }, { 487, 125 } })
        EXPECT_NEAR(grey(content.getPixelAt(x, y)), 0x5a, 3) << x << "," << y;

    const auto messages = loggedMessages();
    const std::vector<std::string> search { "Trying Port: SILENT", "No Ixa Devices found on SILENT",
                                            "Trying Port: SIM", "numDevices found on COM port: 3",
                                            "Selected COM port: SIM" };
    ASSERT_GE(messages.size(), 5u + search.size()) << logText();
    EXPECT_EQ(std::vector<std::string>(messages.begin() + 5, messages.begin() + 5 + static_cast<long>(search.size())),
              search);

    const auto settings = juce::XmlDocument::parse(
        juce::File(home->path() + "/.config/IxaAudio/Ixa Update Tool/Ixa Update Tool.settings"));
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(settings->getChildByName("VALUE"), nullptr);
    EXPECT_EQ(settings->getChildByName("VALUE")->getStringAttribute("name"), "COM_PORT");
    EXPECT_EQ(settings->getChildByName("VALUE")->getStringAttribute("val"), "SIM");
}
