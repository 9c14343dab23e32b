// The main component in-process: pages, manual mode, keys, menu, console and the
// library's error text, on a private X server.
#include "AppLogger.h"
#include "AppTestSupport.h"
#include "BinaryData.h"
#include "Cwrapper.h"
#include "JuceUserPrompts.h"
#include "TestSeams.h"
#include "UserInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

// Each test gets a freshly built component with the JUCE prompts and a recording wait object, and
// the helpers below read and drive its members directly rather than through the screen.
class UserInterfaceTest : public ::testing::Test
{
protected:
    // Construction runs before every test, so every test starts from what the constructor leaves:
    // the main page, no console, manual mode off and no chain found, as the first test pins down.
    void SetUp() override
    {
        ui = std::make_unique<UserInterface>(std::make_unique<JuceUserPrompts>(),
                                             std::make_unique<IxaAppTest::RecordingWaits>());
    }
    // Resetting the pointer destroys the component before the next test; tests that destroy it
    // themselves leave it null, and resetting a null pointer does nothing.
    void TearDown() override { ui = nullptr; }

    // The children in declaration order.
    std::vector<std::pair<std::string, juce::Component*>> orderedChildren() const
    {
        // The order here is the expected deletion order in the destructor test, and the names are
        // the keys every other lookup uses; reordering or renaming an entry changes what those
        // tests expect.
        return { { "updateButton", ui->updateButton.get() },
                 { "sendReportButton", ui->sendReportButton.get() },
                 { "consoleEditor", ui->consoleEditor.get() },
                 { "detectedSpeakerLabel", ui->detectedSpeakerLabel.get() },
                 { "connectedLabel", ui->connectedLabel.get() },
                 { "aboutLabel", ui->aboutLabel.get() },
                 { "aboutTextLabel", ui->aboutTextLabel.get() },
                 { "comPortComboBox", ui->comPortComboBox.get() },
                 { "settingsLabel", ui->settingsLabel.get() },
                 { "comPortLabel", ui->comPortLabel.get() },
                 { "versionLabel", ui->versionLabel.get() },
                 { "okayButton", ui->okayButton.get() },
                 { "aboutToggleButton", ui->aboutToggleButton.get() },
                 { "speakerNumberSlider", ui->speakerNumberSlider.get() },
                 { "deviceNumberLabel", ui->deviceNumberLabel.get() } };
    }

    // The map makes lookups by field name easy, but iterating it visits the children
    // alphabetically, not in declaration order.
    std::map<std::string, juce::Component*> children() const
    {
        const auto ordered = orderedChildren();
        // The names are all distinct, so no entry is lost when the pairs become map keys.
        return { ordered.begin(), ordered.end() };
    }

    // The children in declaration order, then the pictures.
    std::vector<std::pair<std::string, juce::Component*>> ownedInDeclarationOrder() const
    {
        // The four pictures are added only here, so the visibility, bounds and colour checks never
        // look at them.
        auto owned = orderedChildren();
        owned.insert(owned.end(), { { "leftDrawable", ui->leftDrawable.get() },
                                    { "middleDrawable", ui->middleDrawable.get() },
                                    { "rightDrawable", ui->rightDrawable.get() },
                                    { "headerDrawable", ui->headerDrawable.get() } });
        return owned;
    }

    // isVisible reads each child's own flag, not whether the parent is on screen, so page
    // visibility can be checked without a shown window.
    std::set<std::string> visibleChildren() const
    {
        std::set<std::string> visible;

        for (const auto& [name, component] : children())
            if (component->isVisible())
                visible.insert(name);

        return visible;
    }

    int currentPage() const { return ui->currentPage; }
    bool consoleShown() const { return ui->consoleShown; }
    bool manualMode() const { return ui->manualMode; }
    void setNumDevices(int count) { ui->numDevices = count; }
    void* deviceHandle() const { return ui->deviceHandle; }
    juce::String consoleText() const { return ui->consoleEditor->getText(); }
    // Both selector parts must agree; a half-shown selector fails both this and selectorHidden,
    // which is why tests pick one helper rather than negating the other.
    bool selectorVisible() const { return ui->speakerNumberSlider->isVisible() && ui->deviceNumberLabel->isVisible(); }
    bool selectorHidden() const { return ! ui->speakerNumberSlider->isVisible() && ! ui->deviceNumberLabel->isVisible(); }

    // The update and report buttons must share one colour; a mismatch is recorded as a failure,
    // but the update button's colour is still returned.
    juce::Colour mainButtonColour() const
    {
        const auto colour = ui->updateButton->findColour(juce::TextButton::buttonColourId);
        EXPECT_EQ(colour, ui->sendReportButton->findColour(juce::TextButton::buttonColourId));
        return colour;
    }

    // The paths are returned by reference, so they show whatever the last layout built.
    const juce::Path& leftArrowPath() const { return ui->leftArrowPath; }
    const juce::Path& rightArrowPath() const { return ui->rightArrowPath; }

    juce::Button& okayButton() { return *ui->okayButton; }
    juce::Button& aboutToggleButton() { return *ui->aboutToggleButton; }
    // at() throws for an unknown name and the reference cast throws if the child is not a Label;
    // either ends the test with a reported exception.
    juce::Label& label(const std::string& name) { return dynamic_cast<juce::Label&>(*children().at(name)); }

    // A click as the framework delivers it: posted, then handled by the message loop.
    static void click(juce::Button& button)
    {
        button.triggerClick();
        // Fifty milliseconds of dispatching lets the posted click run before the caller checks the
        // page.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }

    // The modifier callback is called directly, so the real keyboard state plays no part.
    void holdCtrl() { ui->modifierKeysChanged(juce::ModifierKeys(juce::ModifierKeys::ctrlModifier)); }

    std::unique_ptr<UserInterface> ui;
};

namespace
{
// The toggle button appears in all three sets; the console and the device selector are absent from
// the main page set, so they must be added by case.
const std::set<std::string> mainPage { "updateButton", "sendReportButton", "detectedSpeakerLabel", "connectedLabel",
                                       "aboutToggleButton" };
const std::set<std::string> aboutPage { "aboutLabel", "aboutTextLabel", "versionLabel", "okayButton",
                                        "aboutToggleButton" };
const std::set<std::string> settingsPage { "settingsLabel", "comPortLabel", "comPortComboBox", "okayButton",
                                           "aboutToggleButton" };

// The set is taken by value, so the shared page sets stay unchanged.
std::set<std::string> with(std::set<std::string> names, const std::string& extra)
{
    names.insert(extra);
    return names;
}

// Only the green channel is read; the painting checks below treat the sampled areas as grey and
// compare that one channel.
int grey(juce::Colour colour)
{
    return colour.getGreen();
}
} // namespace

TEST_F(UserInterfaceTest, StartsOnTheMainPageWithTheStartTextAndNoChain)
{
    EXPECT_EQ(currentPage(), 0);
    EXPECT_FALSE(consoleShown());
    EXPECT_FALSE(manualMode());
    EXPECT_EQ(visibleChildren(), mainPage);
    EXPECT_EQ(consoleText(), "Ixa Update Tool version 2.0.3\nIxaInterface revision 1\n");
    EXPECT_EQ(label("versionLabel").getText(), "Version 2.0.3 IxaInterface rev 1");
    EXPECT_EQ(label("detectedSpeakerLabel").getText(), "0 speakers detected");
    EXPECT_EQ(label("connectedLabel").getText(), "Not connected");
    const auto aboutLines = juce::StringArray::fromLines(label("aboutTextLabel").getText());
    ASSERT_EQ(aboutLines.size(), 3);
    EXPECT_EQ(aboutLines[0], "Ixa Audio");
    // The library handle exists even though no chain was found, so the library calls in the error
    // test have a handle to work on.
    EXPECT_NE(deviceHandle(), nullptr);
    EXPECT_EQ(ui->getWidth(), 600);
    EXPECT_EQ(ui->getHeight(), 400);

    // With no chain found neither operation has a device to work on.
    EXPECT_FALSE(children().at("updateButton")->isEnabled());
    // The report button is also disabled here, so a report request needs a found chain, as in the
    // report tests.
    EXPECT_FALSE(children().at("sendReportButton")->isEnabled());
}

TEST_F(UserInterfaceTest, ChildrenHaveTheirNamesAndBounds)
{
    // Two component names differ from their fields: the toggle is named "new button" and the
    // device label carries the name detectedSpeakerLabel, the same as the speaker count label, so
    // a lookup by component name would be ambiguous.
    const std::map<std::string, std::pair<juce::String, juce::Rectangle<int>>> expected {
        { "updateButton", { "updateButton", { 80, 266, 184, 80 } } },
        { "sendReportButton", { "sendReportButton", { 336, 266, 184, 80 } } },
        { "consoleEditor", { "consoleEditor", { 0, 360, 600, 40 } } },
        { "detectedSpeakerLabel", { "detectedSpeakerLabel", { 336, 224, 184, 24 } } },
        { "connectedLabel", { "connectedLabel", { 80, 224, 182, 24 } } },
        { "aboutLabel", { "aboutLabel", { 56, 132, 350, 24 } } },
        { "aboutTextLabel", { "aboutTextLabel", { 56, 164, 480, 104 } } },
        { "comPortComboBox", { "comPortComboBox", { 224, 156, 150, 24 } } },
        { "settingsLabel", { "settingsLabel", { 56, 132, 150, 24 } } },
        { "comPortLabel", { "comPortLabel", { 56, 156, 150, 24 } } },
        { "versionLabel", { "versionLabel", { 56, 276, 350, 24 } } },
        { "okayButton", { "okayButton", { 416, 342, 150, 24 } } },
        { "aboutToggleButton", { "new button", { 265, 27, 70, 70 } } },
        { "speakerNumberSlider", { "speakerNumberSlider", { 80, 352, 119, 24 } } },
        { "deviceNumberLabel", { "detectedSpeakerLabel", { 208, 352, 112, 24 } } },
    };

    // expected.at() throws for a field with no entry, so a new child needs an entry in the table
    // above.
    for (const auto& [field, component] : children())
    {
        SCOPED_TRACE(field);
        EXPECT_EQ(component->getName(), expected.at(field).first);
        EXPECT_EQ(component->getBounds(), expected.at(field).second);
        // Every child hangs directly off the component, not off a page container.
        EXPECT_EQ(component->getParentComponent(), ui.get());
    }
}

TEST_F(UserInterfaceTest, ChildrenHaveTheirTextsFontsAndColours)
{
    struct LabelCase
    {
        const char* field;
        juce::String text; // empty: set elsewhere
        bool bold;
        juce::Justification justification;
    };
    const LabelCase labels[] = {
        { "detectedSpeakerLabel", "0 speakers detected", false, juce::Justification::centredLeft },
        { "connectedLabel", "Not connected", false, juce::Justification::centredRight },
        { "aboutLabel", "About", true, juce::Justification::centredLeft },
        { "aboutTextLabel", {}, false, juce::Justification::topLeft },
        { "settingsLabel", "Settings", true, juce::Justification::centredLeft },
        { "comPortLabel", "COM port", false, juce::Justification::centredLeft },
        { "versionLabel", {}, true, juce::Justification::centredLeft },
        { "deviceNumberLabel", "Device", false, juce::Justification::centredLeft },
    };

    for (const auto& c : labels)
    {
        SCOPED_TRACE(c.field);
        auto& l = label(c.field);

        // aboutTextLabel and versionLabel have no fixed text here; their text comes from the
        // version data checked in the start test.
        if (c.text.isNotEmpty())
            EXPECT_EQ(l.getText(), c.text);

        // Every label is 15 high; only the bold flag and justification differ between them.
        EXPECT_EQ(l.getFont().getHeight(), 15.0f);
        EXPECT_EQ(l.getFont().isBold(), c.bold);
        EXPECT_EQ(l.getJustificationType(), c.justification);
        EXPECT_FALSE(l.isEditableOnSingleClick() || l.isEditableOnDoubleClick());
        EXPECT_EQ(l.findColour(juce::Label::textColourId), juce::Colours::black);
        EXPECT_EQ(l.findColour(juce::Label::backgroundColourId), juce::Colours::transparentBlack);
    }

    for (const auto& [field, text] : { std::pair { "updateButton", "Update" },
                                       { "sendReportButton", "Send system report\nto Ixa Audio" },
                                       { "okayButton", "OK" } })
    {
        SCOPED_TRACE(field);
        auto& button = dynamic_cast<juce::TextButton&>(*children().at(field));
        EXPECT_EQ(button.getButtonText(), text);
        // All three text buttons start at 0xffa4a4a4, the same colour the manual mode test calls
        // normal.
        EXPECT_EQ(button.findColour(juce::TextButton::buttonColourId), juce::Colour(0xffa4a4a4));
    }

    for (const auto* field : { "updateButton", "sendReportButton" })
    {
        auto& button = *children().at(field);
        EXPECT_EQ(button.findColour(juce::TextButton::textColourOffId), juce::Colours::black) << field;
        EXPECT_EQ(button.findColour(juce::TextButton::textColourOnId), juce::Colours::black) << field;
    }

    // The console is a read-only multi-line view with scrollbars and no caret, yet keeps its popup
    // menu, so text can still be selected and copied.
    auto& console = dynamic_cast<juce::TextEditor&>(*children().at("consoleEditor"));
    EXPECT_TRUE(console.isMultiLine());
    EXPECT_TRUE(console.getReturnKeyStartsNewLine());
    EXPECT_TRUE(console.isReadOnly());
    EXPECT_TRUE(console.areScrollbarsShown());
    EXPECT_FALSE(console.isCaretVisible());
    EXPECT_TRUE(console.isPopupMenuEnabled());
    EXPECT_EQ(console.findColour(juce::TextEditor::textColourId), juce::Colours::white);
    EXPECT_EQ(console.findColour(juce::TextEditor::backgroundColourId), juce::Colour(0xff2a2a2a));
    EXPECT_EQ(console.findColour(juce::TextEditor::highlightColourId), juce::Colour(0x40747474));

    // The port list cannot be typed into; it shows an empty text with no selection and "(no
    // choices)" with no ports.
    auto& ports = dynamic_cast<juce::ComboBox&>(*children().at("comPortComboBox"));
    EXPECT_FALSE(ports.isTextEditable());
    EXPECT_EQ(ports.getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ(ports.getTextWhenNothingSelected(), "");
    EXPECT_EQ(ports.getTextWhenNoChoicesAvailable(), "(no choices)");

    // The selector counts 0 to 16 in steps of 1 with increment and decrement buttons beside an 80
    // by 20 read-only text box.
    auto& slider = dynamic_cast<juce::Slider&>(*children().at("speakerNumberSlider"));
    EXPECT_EQ(slider.getMinimum(), 0.0);
    EXPECT_EQ(slider.getMaximum(), 16.0);
    EXPECT_EQ(slider.getInterval(), 1.0);
    EXPECT_EQ(slider.getSliderStyle(), juce::Slider::IncDecButtons);
    EXPECT_EQ(slider.getTextBoxPosition(), juce::Slider::TextBoxLeft);
    EXPECT_FALSE(slider.isTextBoxEditable());
    EXPECT_EQ(slider.getTextBoxWidth(), 80);
    EXPECT_EQ(slider.getTextBoxHeight(), 20);
    EXPECT_EQ(slider.findColour(juce::Slider::textBoxTextColourId), juce::Colours::black);
    EXPECT_EQ(slider.findColour(juce::Slider::thumbColourId), juce::Colour(0xffb2b2b2));
    EXPECT_EQ(slider.findColour(juce::Slider::rotarySliderFillColourId), juce::Colour(0x7fff1e00));
    EXPECT_EQ(slider.findColour(juce::Slider::textBoxHighlightColourId), juce::Colour(0x40ee2211));
}

TEST_F(UserInterfaceTest, ArrowsAreClosedDoubleHeadedFiguresBetweenThePictures)
{
    using Point = juce::Point<float>;
    // Traced in order: from the left tip at 186,162 down to the head's lower corner, back to the
    // shaft, along to 226, up to the right head's upper corner, out to the tip at 234,162, and
    // back, so one closed outline draws both heads, each 8 wide and 8 either side of the shaft.
    const std::vector<Point> left { { 186, 162 }, { 194, 170 }, { 194, 162 }, { 226, 162 }, { 226, 154 },
                                    { 234, 162 }, { 226, 170 }, { 226, 162 }, { 194, 162 }, { 194, 154 } };

    // Only each element's first point is recorded; for the straight lines these arrows are built
    // from that is the point itself, and the close adds no point.
    auto figure = [](const juce::Path& path, bool& closed) {
        std::vector<Point> points;
        int subPaths = 0;
        closed = false;

        for (juce::Path::Iterator element(path); element.next();)
        {
            if (element.elementType == juce::Path::Iterator::startNewSubPath)
                ++subPaths;

            if (element.elementType == juce::Path::Iterator::closePath)
                closed = true;
            else
                points.emplace_back(element.x1, element.y1);
        }

        // A path laid out twice without being cleared would show two sub-paths here and twice the
        // points.
        EXPECT_EQ(subPaths, 1);
        return points;
    };

    // Laying out again rebuilds them from empty.
    ui->resized();

    // The right arrow is the left one shifted 174 pixels, so its tips move from 186 and 234 to 360
    // and 408.
    for (const auto& [path, offset] : { std::pair { &leftArrowPath(), 0.0f }, { &rightArrowPath(), 174.0f } })
    {
        SCOPED_TRACE("offset " + std::to_string(offset));
        std::vector<Point> expected;

        for (const auto& point : left)
            expected.push_back(point.translated(offset, 0.0f));

        bool closed = false;
        EXPECT_EQ(figure(*path, closed), expected);
        EXPECT_TRUE(closed);
    }
}

TEST_F(UserInterfaceTest, ShowPageSetsTheVisibilityOfEveryChild)
{
    struct Case
    {
        int page;
        bool console;
        std::set<std::string> visible;
    };
    // The console only adds itself on the main page, and no case lists the selector, so every
    // showPage call, page 0 included, must hide the selector that manual mode had shown.
    const Case cases[] = {
        { 0, false, mainPage },
        { 0, true, with(mainPage, "consoleEditor") },
        { 1, false, aboutPage },
        { 1, true, aboutPage },
        { 2, false, settingsPage },
        { 2, true, settingsPage },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE("page " + std::to_string(c.page) + (c.console ? " with console" : ""));

        // Start from the main page in manual mode, so the device selector is showing.
        ui->showPage(0);
        // Holding Ctrl after going to the main page shows the selector, so each case proves
        // showPage hides it again.
        holdCtrl();
        ASSERT_TRUE(selectorVisible());

        // Ctrl+L flips the console rather than setting it, so it is pressed only when the state
        // differs from the case's.
        if (c.console != consoleShown())
            ui->keyPressed(juce::KeyPress('l', juce::ModifierKeys::ctrlModifier, 0));

        ui->showPage(c.page);
        EXPECT_EQ(currentPage(), c.page);
        EXPECT_EQ(visibleChildren(), c.visible);
    }
}

TEST_F(UserInterfaceTest, CtrlTurnsManualModeOnAndShowsTheSelectorOnlyOnTheMainPage)
{
    const auto normal = juce::Colour(0xffa4a4a4);
    const auto manual = juce::Colour(0xffa56161);
    struct Case
    {
        int page;
        int modifiers;
        bool expectManual;
        bool expectSelector;
    };
    // Ctrl turns manual mode on whatever else is held, while Shift or Alt alone turn it off; on
    // About and Settings manual mode still switches but the selector stays hidden.
    const Case cases[] = {
        { 0, juce::ModifierKeys::ctrlModifier, true, true },
        { 0, juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, true, true },
        { 0, juce::ModifierKeys::noModifiers, false, false },
        { 0, juce::ModifierKeys::shiftModifier, false, false },
        { 0, juce::ModifierKeys::altModifier, false, false },
        { 1, juce::ModifierKeys::ctrlModifier, true, false },
        { 1, juce::ModifierKeys::noModifiers, false, false },
        { 2, juce::ModifierKeys::ctrlModifier, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE("page " + std::to_string(c.page) + ", modifiers " + std::to_string(c.modifiers));

        ui->showPage(c.page);

        if (c.page == 0)
            holdCtrl(); // the selector shows, so a release must hide it

        // The call replaces the modifier state rather than adding to it, so noModifiers after the
        // earlier Ctrl acts as a release.
        ui->modifierKeysChanged(juce::ModifierKeys(c.modifiers));

        EXPECT_EQ(manualMode(), c.expectManual);
        EXPECT_EQ(mainButtonColour(), c.expectManual ? manual : normal);
        // The case's flag picks which helper must hold, since the two are not simple negations of
        // each other.
        EXPECT_EQ(c.expectSelector ? selectorVisible() : selectorHidden(), true);
        EXPECT_EQ(currentPage(), c.page);
    }
}

TEST_F(UserInterfaceTest, ReturningWithOkWhileCtrlIsHeldShowsNoSelectorUntilTheModifiersChange)
{
    click(aboutToggleButton());
    ASSERT_EQ(currentPage(), 1);

    // Ctrl on the About page turns manual mode on and colours the main buttons, but the selector
    // stays hidden off the main page.
    holdCtrl();
    EXPECT_EQ(mainButtonColour(), juce::Colour(0xffa56161));
    EXPECT_TRUE(selectorHidden());

    // OK returns to the main page with manual mode still on, yet the selector stays hidden,
    // because showPage hides it and only a later modifier change shows it again.
    click(okayButton());
    EXPECT_EQ(currentPage(), 0);
    EXPECT_TRUE(selectorHidden());
    EXPECT_TRUE(manualMode());
    EXPECT_EQ(mainButtonColour(), juce::Colour(0xffa56161));

    holdCtrl();
    EXPECT_TRUE(selectorVisible());
}

TEST_F(UserInterfaceTest, AnyKeyReturnsToTheMainPageAndCtrlLFlipsTheConsole)
{
    using juce::KeyPress;
    using juce::ModifierKeys;
    struct Case
    {
        const char* what;
        int startPage;
        bool startConsole;
        KeyPress key;
        bool expectConsole;
    };
    // Every key sends the component back to the main page; only Ctrl+L, with or without Shift,
    // flips the console, while plain L, Alt+L and Ctrl+K leave it as it was.
    const Case cases[] = {
        { "Ctrl+L shows the console", 0, false, KeyPress('l', ModifierKeys::ctrlModifier, 0), true },
        { "Ctrl+L again hides it", 0, true, KeyPress('l', ModifierKeys::ctrlModifier, 0), false },
        { "Ctrl+Shift+L flips too", 0, false,
          KeyPress('L', ModifierKeys::ctrlModifier | ModifierKeys::shiftModifier, 0), true },
        { "Ctrl+L on About shows the main page with the console", 1, false,
          KeyPress('l', ModifierKeys::ctrlModifier, 0), true },
        { "L alone on About", 1, false, KeyPress('l', ModifierKeys::noModifiers, 'l'), false },
        { "Alt+L", 0, false, KeyPress('l', ModifierKeys::altModifier, 0), false },
        { "Ctrl+K on Settings", 2, false, KeyPress('k', ModifierKeys::ctrlModifier, 0), false },
        { "Escape on Settings keeps the console", 2, true, KeyPress(KeyPress::escapeKey), true },
        { "Space on About", 1, true, KeyPress(KeyPress::spaceKey), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);

        // The starting console state is set before the starting page, because Ctrl+L itself moves
        // to the main page.
        if (c.startConsole != consoleShown())
            ui->keyPressed(KeyPress('l', ModifierKeys::ctrlModifier, 0));

        ui->showPage(c.startPage);

        // False means the component does not consume the key, so it keeps travelling to other
        // listeners.
        EXPECT_FALSE(ui->keyPressed(c.key)) << "the key travels on";
        EXPECT_EQ(currentPage(), 0);
        EXPECT_EQ(consoleShown(), c.expectConsole);
        EXPECT_EQ(children().at("consoleEditor")->isVisible(), c.expectConsole);
    }
}

TEST_F(UserInterfaceTest, AboutToggleAndOkButtonsMoveBetweenPages)
{
    struct Case
    {
        int startPage;
        const char* button;
        int expectedPage;
    };
    // The toggle swaps between main and About and from Settings goes to About, while OK returns to
    // the main page from either other page.
    const Case cases[] = {
        { 0, "aboutToggleButton", 1 },
        { 1, "aboutToggleButton", 0 },
        { 2, "aboutToggleButton", 1 },
        { 1, "okayButton", 0 },
        { 2, "okayButton", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.button) + " from page " + std::to_string(c.startPage));
        ui->showPage(c.startPage);
        click(dynamic_cast<juce::Button&>(*children().at(c.button)));
        EXPECT_EQ(currentPage(), c.expectedPage);
    }
}

TEST_F(UserInterfaceTest, MenuOffersAboutSettingsAndQuit)
{
    EXPECT_EQ(ui->getMenuBarNames(), juce::StringArray { "Menu" });

    struct Item
    {
        int id;
        juce::String text;
        bool separator;
    };
    // The separator has id 0 and no text, so only its separator flag is compared.
    const Item expected[] = { { 1, "About", false }, { 2, "Settings", false }, { 0, {}, true }, { 3, "Quit", false } };

    const auto menu = ui->getMenuForIndex(0, "Menu");
    juce::PopupMenu::MenuItemIterator items(menu);
    size_t index = 0;

    while (items.next())
    {
        // The assertion stops the loop before reading past the table if the menu has extra items.
        ASSERT_LT(index, std::size(expected));
        const auto& item = items.getItem();
        const auto& want = expected[index++];
        EXPECT_EQ(item.isSeparator, want.separator);

        if (! want.separator)
        {
            EXPECT_EQ(item.itemID, want.id);
            EXPECT_EQ(item.text, want.text);
            EXPECT_TRUE(item.isEnabled);
            EXPECT_FALSE(item.isTicked);
        }
    }

    // This also catches a menu shorter than the table.
    EXPECT_EQ(index, std::size(expected));
    // Any index other than the first gives an empty menu.
    EXPECT_EQ(ui->getMenuForIndex(1, "Other").getNumItems(), 0);
}

TEST_F(UserInterfaceTest, MenuItemsShowTheirPageAndLogIt)
{
    struct Case
    {
        int id;
        int startPage;
        int expectedPage;
        juce::String expectedLine; // empty: nothing logged
    };
    // About and Settings switch page and log a line, even from the other page; ids 4 and 0 leave
    // both page and console as they were.
    const Case cases[] = {
        { 1, 0, 1, "Opening about menu" },
        { 2, 0, 2, "Opening settings" },
        { 1, 2, 1, "Opening about menu" },
        { 2, 1, 2, "Opening settings" },
        { 4, 1, 1, {} },
        { 0, 2, 2, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE("item " + std::to_string(c.id));
        ui->showPage(c.startPage);
        const auto before = consoleText();

        ui->menuItemSelected(c.id, 0);

        EXPECT_EQ(currentPage(), c.expectedPage);
        // A logged line arrives as the previous console text plus the line and a line feed.
        EXPECT_EQ(consoleText(), c.expectedLine.isEmpty() ? before : before + c.expectedLine + "\n");
    }
}

TEST_F(UserInterfaceTest, LogAppendsTheMessageWithoutTimeToTheConsoleAndWithTimeToTheFile)
{
    IxaAppTest::TemporaryFolder folder;
    const juce::File logFile(folder.path() + "/log.txt");
    // The logger must exist before logging so the lines reach the file, which starts with the
    // given first line.
    AppLogger logger(logFile, "Log initialized");

    ui->log("Trying Port: ");
    ui->log("two\nlines");

    // The console gets each message plus a line feed with no time, and the trailing space of the
    // first message is kept.
    EXPECT_EQ(consoleText(), "Ixa Update Tool version 2.0.3\nIxaInterface revision 1\nTrying Port: \ntwo\nlines\n");

    juce::StringArray lines;
    logFile.readLines(lines);
    lines.removeEmptyStrings();
    // In the file only a message's first line carries a time prefix: "two\nlines" becomes a
    // stamped line ending in " two" followed by a bare "lines".
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[lines.size() - 3].endsWith(" Trying Port: ")) << lines[lines.size() - 3];
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(" two")) << lines[lines.size() - 2];
    EXPECT_EQ(lines[lines.size() - 1], "lines");
}

TEST_F(UserInterfaceTest, LinesLoggedFromWorkerThreadsReachConsoleAndFileWhole)
{
    IxaAppTest::TemporaryFolder folder;
    const juce::File logFile(folder.path() + "/log.txt");
    AppLogger logger(logFile, "Log initialized");

    // Four threads of 20 lines give 80 lines of over 300 characters each, long enough that a line
    // broken by another thread's write would no longer match.
    constexpr int threadCount = 4;
    constexpr int linesPerThread = 20;
    const juce::String padding = juce::String::repeatedString("x", 300);
    // The counter is atomic because the workers write it while the message thread polls it.
    std::atomic<int> finished { 0 };
    std::vector<std::thread> threads;

    // The workers capture by reference, but t by value, since the loop variable changes before a
    // worker may read it.
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < linesPerThread; ++i)
                ui->log("thread " + juce::String(t) + " line " + juce::String(i) + " " + padding);

            ++finished;
        });

    // The workers wait for the message thread to grant them the lock for the console.
    while (finished < threadCount)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);

    // Joining only after every worker has counted itself finished keeps the message thread
    // dispatching while they wait for it.
    for (auto& thread : threads)
        thread.join();

    std::set<juce::String> expected;

    for (int t = 0; t < threadCount; ++t)
        for (int i = 0; i < linesPerThread; ++i)
            expected.insert("thread " + juce::String(t) + " line " + juce::String(i) + " " + padding);

    auto consoleLines = juce::StringArray::fromLines(consoleText());
    consoleLines.removeEmptyStrings();
    // The 80 worker lines plus the two start lines, so nothing was lost or split.
    ASSERT_EQ(consoleLines.size(), threadCount * linesPerThread + 2);
    // Lines are compared as a set, since the threads' order is free, but each must arrive whole.
    EXPECT_EQ(std::set<juce::String>(consoleLines.begin() + 2, consoleLines.end()), expected);

    juce::StringArray fileLines;
    logFile.readLines(fileLines);
    std::set<juce::String> logged;

    int loggedCount = 0;

    for (const auto& line : fileLines)
    {
        // In the file each line starts with a time, so " thread " is found after it; start above 0
        // means a prefix was there, and substring(start + 1) drops the space.
        const int start = line.indexOf(" thread ");

        if (start > 0)
        {
            logged.insert(line.substring(start + 1));
            ++loggedCount;
        }
    }

    EXPECT_EQ(logged, expected);
    // The count catches duplicated lines, which the set comparison alone would hide.
    EXPECT_EQ(loggedCount, threadCount * linesPerThread);
}

TEST_F(UserInterfaceTest, DestructorLogsItsGoing)
{
    IxaAppTest::TemporaryFolder folder;
    const juce::File logFile(folder.path() + "/log.txt");
    AppLogger logger(logFile, "Log initialized");

    // The component goes first while the logger still exists, so its last line reaches the file;
    // TearDown then resets a null pointer.
    ui = nullptr;

    juce::StringArray lines;
    logFile.readLines(lines);
    lines.removeEmptyStrings();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines[lines.size() - 1].endsWith(" ~UserInterface")) << lines[lines.size() - 1];
}

TEST_F(UserInterfaceTest, DestructorDeletesTheChildrenInTheirOrderAndThenThePictures)
{
    struct DeletionRecorder : juce::ComponentListener
    {
        // Only components registered below notify this listener, so the lookup always finds a
        // name.
        void componentBeingDeleted(juce::Component& component) override { deleted.push_back(names.at(&component)); }

        std::map<juce::Component*, std::string> names;
        std::vector<std::string> deleted;
    };

    const auto owned = ownedInDeclarationOrder();

    DeletionRecorder recorder;
    std::vector<std::string> expected;

    for (const auto& [name, component] : owned)
    {
        recorder.names[component] = name;
        // The recorder outlives the component, which is destroyed a few lines below inside this
        // scope.
        component->addComponentListener(&recorder);
        expected.push_back(name);
    }

    ui = nullptr;

    // The expected order is the children in declaration order followed by the four pictures.
    EXPECT_EQ(recorder.deleted, expected);
}

TEST_F(UserInterfaceTest, LibraryErrorTextIsLoggedAndCutAt1024Characters)
{
    // Reading the text also empties the library's store, as the final check shows; a negative
    // length is taken as no text.
    const auto takeError = [this] {
        char buffer[4096];
        const int length = IxaAudio_GetError(deviceHandle(), buffer, sizeof(buffer));
        return juce::String(buffer, static_cast<size_t>(std::max(length, 0)));
    };

    // The port search at construction found no port; its failed count left text behind.
    takeError();

    // Without a chosen port every bus request fails at once; learn the library's lines for one.
    auto failOneRequest = [this] {
        // A nonzero result marks the failure, which leaves one unit of text in the library.
        int count = -1;
        EXPECT_NE(IxaAudio_GetNumDevices(deviceHandle(), &count), 0);
    };
    failOneRequest();
    // Repeated failures leave this unit repeated, which is what leaveErrorText relies on for whole
    // multiples.
    const auto unit = takeError();
    const int unitLength = unit.length();
    ASSERT_GT(unitLength, 0);

    // A read of a device out of range names the index: its line grows by one character per
    // digit. Learn them, shortest first.
    std::vector<std::pair<int, juce::String>> outOfRange;

    // The index runs 1, 10, ... up to 100000000, nine reads with one to nine digits; the next
    // step, 1000000000, still fits in an int and ends the loop.
    for (int index = 1; index <= 100000000; index *= 10)
    {
        int value = 0;
        EXPECT_NE(IxaAudio_GetDeviceProperties(deviceHandle(), index, 0, 0, &value), 0);
        outOfRange.emplace_back(index, takeError());
    }

    // Leaves a library text of exactly `length` characters and returns it: whole failed
    // requests where they make that length, else reads out of range, each line the longest
    // that leaves room for the shortest in the rest.
    const auto leaveErrorText = [&](int length) {
        juce::String text;

        // A length of 0 makes no request and leaves no text; a length of unitLength makes one.
        if (length % unitLength == 0)
        {
            for (int i = 0; i < length / unitLength; ++i)
                failOneRequest();

            return juce::String::repeatedString(unit, length / unitLength);
        }

        const int shortest = outOfRange.front().second.length();
        const int longest = outOfRange.back().second.length();

        // It starts with the fewest reads that can reach the length; if the lines ran from 40 to
        // 48 characters, 1024 would take 22 reads: eighteen of 48, then four of 40 once the room
        // left for the rest forces the shortest, totalling 1024.
        for (int left = (length + longest - 1) / longest; left > 0; --left)
        {
            const int room = length - text.length() - (left - 1) * shortest;
            const auto fits = std::find_if(outOfRange.rbegin(), outOfRange.rend(),
                                           [room](const auto& read) { return read.second.length() <= room; });
            // No line fits only if the room is below the shortest line; the loop then stops and
            // the length check below fails.
            EXPECT_NE(fits, outOfRange.rend());

            if (fits == outOfRange.rend())
                break;

            int value = 0;
            // The read is made again so the library holds the line whose text was learned above.
            IxaAudio_GetDeviceProperties(deviceHandle(), fits->first, 0, 0, &value);
            text += fits->second;
        }

        EXPECT_EQ(text.length(), length);
        return text;
    };

    struct Case
    {
        const char* what;
        int length;
    };
    // longCount is the least number of whole units reaching 1500, so the last case uses whole
    // failures and is sure to exceed 1024; with a unit of 70 that is 22 units, 1540 characters.
    const int longCount = (1500 + unitLength - 1) / unitLength;
    const Case cases[] = { { "no error", 0 },
                           { "one failure", unitLength },
                           { "exactly the buffer", 1024 },
                           { "beyond the buffer", longCount * unitLength } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto before = consoleText();
        const auto text = leaveErrorText(c.length);

        // The expected console text follows: a length notice, with no space before "chars", only
        // above 1024, then "DLL Error: " with at most the first 1024 characters, and nothing at
        // all for no text.
        ui->logInterfaceError();

        juce::String expected = before;

        if (text.length() > 1024)
            expected << "Error message too long, needs " << text.length() << "chars\n";

        if (text.isNotEmpty())
            expected << "DLL Error: " << text.substring(0, 1024) << "\n";

        EXPECT_EQ(consoleText(), expected);
    }

    // The library's text was taken: nothing is left to log.
    const auto before = consoleText();
    // The previous call took the library's text, so a second call adds nothing to the console.
    ui->logInterfaceError();
    EXPECT_EQ(consoleText(), before);
}

TEST_F(UserInterfaceTest, MainPagePaintsGradientHeaderAndPicturesByDeviceCount)
{
    struct Case
    {
        int devices;
        bool controllerShown; // middle picture and left arrow opaque
        bool chainShown;      // right picture and right arrow opaque
    };
    // No devices dims both pictures and arrows, one device shows the controller side, and two or
    // more show the chain side too.
    const Case cases[] = { { 0, false, false }, { 1, true, false }, { 2, true, true }, { 5, true, true } };

    const auto header = juce::ImageCache::getFromMemory(BinaryData::header_png, BinaryData::header_pngSize);
    const int pictureBody = 0x5a; // the cabinet colour of the controller and speaker artwork

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.devices) + " devices");
        setNumDevices(c.devices);
        // The snapshot is taken at scale 1, so its pixels match the component's 600 by 400
        // coordinates.
        const auto shot = ui->createComponentSnapshot(ui->getLocalBounds(), true, 1.0f);

        // The header strip is drawn unscaled at the top.
        for (int x : { 5, 300, 590 })
            for (int y : { 2, 14 })
                EXPECT_EQ(shot.getPixelAt(x, y), header.getPixelAt(x, y)) << x << "," << y;

        // Left of the pictures: white above y 130, then grey 0xd2 down to white at y 360.
        EXPECT_EQ(grey(shot.getPixelAt(10, 120)), 0xff);
        // For example, at y 300 the expected grey is 210 + 45 × 164 / 224, which is 242 in integer
        // arithmetic; at y 136 and above it stays at 210, and 2 levels of tolerance cover
        // rounding.
        for (int y : { 131, 136, 200, 300, 355 })
        {
            const int expected = 0xd2 + (0xff - 0xd2) * juce::jmax(0, y - 136) / (360 - 136);
            EXPECT_NEAR(grey(shot.getPixelAt(10, y)), expected, 2) << "y " << y;
        }

        // A point of uniform colour in the controller and in the chain picture.
        auto expectPicture = [&](int x, int y, bool opaque) {
            // A dimmed picture is expected halfway between the cabinet colour and the background,
            // as if drawn at half alpha: over a background of 210 that is 150.
            const int background = grey(shot.getPixelAt(10, y));
            const int expected = opaque ? pictureBody : (pictureBody + background) / 2;
            EXPECT_NEAR(grey(shot.getPixelAt(x, y)), expected, 3) << x << "," << y;
        };
        expectPicture(300, 168, c.controllerShown);
        expectPicture(487, 125, c.chainShown);

        // A 1-pixel arrow on y 162: black, or at alpha 0.3 it darkens less than a third as much.
        auto darkening = [&](int x) {
            // The darker of rows 161 and 162 is used because a one-pixel line on y 162 may be
            // spread over both rows.
            const int background = grey(shot.getPixelAt(10, 162));
            const int darkest = juce::jmin(grey(shot.getPixelAt(x, 161)), grey(shot.getPixelAt(x, 162)));
            return double(background - darkest) / background;
        };
        // A full black line darkens by 1.0 and one half spread over two rows still passes 0.45,
        // while alpha 0.3 can darken by at most 0.3, hence the window of 0.1 to 0.32.
        auto expectArrow = [&](int x, bool opaque) {
            const double d = darkening(x);

            if (opaque)
            {
                EXPECT_GE(d, 0.45) << "x " << x;
            }
            else
            {
                EXPECT_GT(d, 0.1) << "x " << x;
                EXPECT_LT(d, 0.32) << "x " << x;
            }
        };
        // x 210 is the middle of the left arrow's shaft between 194 and 226, and 384 the middle of
        // the right arrow's.
        expectArrow(210, c.controllerShown);
        expectArrow(384, c.chainShown);
    }
}

TEST_F(UserInterfaceTest, AboutAndSettingsPagesHaveAPlainWhiteBackground)
{
    for (int page : { 1, 2 })
    {
        SCOPED_TRACE("page " + std::to_string(page));
        ui->showPage(page);
        const auto shot = ui->createComponentSnapshot(ui->getLocalBounds(), true, 1.0f);

        // The samples include an arrow point and a picture point from the main page, so neither is
        // drawn on these pages.
        for (auto [x, y] : { std::pair { 300, 5 }, { 10, 250 }, { 450, 230 }, { 210, 162 }, { 487, 125 } })
            EXPECT_EQ(shot.getPixelAt(x, y), juce::Colours::white) << x << "," << y;
    }
}
