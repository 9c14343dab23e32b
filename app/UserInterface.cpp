/*
 * Builds and runs the tool's one window: a single component owns every child control and four
 * pictures, and shows one page at a time, the main page (0), about (1) or settings (2), by
 * switching the children's visibility in showPage. The update and report buttons run their work
 * inside a frame that marks a main operation as running, then clears manual mode, takes back the
 * keyboard focus and carries out a quit asked for meanwhile. Holding Ctrl turns on manual mode,
 * which recolours the main buttons and shows the device selector on the main page. log writes each
 * line to the program log and the console.
 */
#include "UserInterface.h"

#include "AppLogger.h"
#include "BinaryData.h"
#include "Cwrapper.h"
#include "IxaUpdateToolApplication.h"
#include "LibraryText.h"

#include <iterator>

namespace
{
constexpr int errorBufferSize = 1024;
constexpr float labelFontHeight = 15.0f;

constexpr juce::uint32 consoleBackgroundColour = 0xff2a2a2a;
constexpr juce::uint32 consoleHighlightColour = 0x40747474;
constexpr juce::uint32 sliderThumbColour = 0xffb2b2b2;
constexpr juce::uint32 sliderRotaryFillColour = 0x7fff1e00;
constexpr juce::uint32 sliderTextBoxHighlightColour = 0x40ee2211;
constexpr juce::uint32 gradientTopColour = 0xffd2d2d2;

// JUCE menu item IDs must be non-zero, because 0 is the result when nothing was chosen.
constexpr int menuItemAbout = 1;
constexpr int menuItemSettings = 2;
constexpr int menuItemQuit = 3;

constexpr const char* aboutText = "Ixa Audio\n"
                                   "www.ixa-audio.example\n"
                                   "support@ixa-audio.example";

std::unique_ptr<juce::Drawable> pictureFromPng(const void* data, int size)
{
    return juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
}

// A closed double-headed arrow from x to x + 48 around the line y = 162.
juce::Path arrowPath(float x)
{
    // Each pair is an x offset from the given x and an absolute y; arrowPath(186) spans x 186 to
    // 234, with tips on y 162 and barbs reaching y 154 and 170.
    static constexpr float points[][2] = { { 0, 162 },  { 8, 170 },  { 8, 162 },  { 40, 162 }, { 40, 154 },
                                           { 48, 162 }, { 40, 170 }, { 40, 162 }, { 8, 162 },  { 8, 154 } };
    juce::Path path;
    path.startNewSubPath(x + points[0][0], points[0][1]);

    for (size_t i = 1; i < std::size(points); ++i)
        path.lineTo(x + points[i][0], points[i][1]);

    path.closeSubPath();
    return path;
}

// Deletes what each owner holds, from the first argument to the last.
template <typename... Owners>
void deleteInOrder(Owners&... owners)
{
    (owners.reset(), ...);
}
} // namespace

// Every child is created in the initializer list, so each owner holds an object before the body
// wires it up; prompts and waits are taken over from the caller.
UserInterface::UserInterface(std::unique_ptr<UserPrompts> userPrompts, std::unique_ptr<Waits> programWaits)
    : prompts(std::move(userPrompts)),
      waits(std::move(programWaits)),
      updateButton(std::make_unique<juce::TextButton>()),
      sendReportButton(std::make_unique<juce::TextButton>()),
      consoleEditor(std::make_unique<juce::TextEditor>()),
      detectedSpeakerLabel(std::make_unique<juce::Label>()),
      connectedLabel(std::make_unique<juce::Label>()),
      aboutLabel(std::make_unique<juce::Label>()),
      aboutTextLabel(std::make_unique<juce::Label>()),
      comPortComboBox(std::make_unique<juce::ComboBox>()),
      settingsLabel(std::make_unique<juce::Label>()),
      comPortLabel(std::make_unique<juce::Label>()),
      versionLabel(std::make_unique<juce::Label>()),
      okayButton(std::make_unique<juce::TextButton>()),
      aboutToggleButton(std::make_unique<juce::ImageButton>()),
      speakerNumberSlider(std::make_unique<juce::Slider>()),
      deviceNumberLabel(std::make_unique<juce::Label>())
{
    addChild(*updateButton, "updateButton");
    updateButton->setButtonText("Update");
    setUpMainButton(*updateButton);

    addChild(*sendReportButton, "sendReportButton");
    sendReportButton->setButtonText("Send system report\nto Ixa Audio");
    setUpMainButton(*sendReportButton);

    addChild(*consoleEditor, "consoleEditor");
    consoleEditor->setMultiLine(true, true);
    consoleEditor->setReturnKeyStartsNewLine(true);
    consoleEditor->setReadOnly(true);
    consoleEditor->setScrollbarsShown(true);
    consoleEditor->setCaretVisible(false);
    consoleEditor->setPopupMenuEnabled(true);
    consoleEditor->setColour(juce::TextEditor::textColourId, juce::Colours::white);
    consoleEditor->setColour(juce::TextEditor::backgroundColourId, juce::Colour(consoleBackgroundColour));
    consoleEditor->setColour(juce::TextEditor::highlightColourId, juce::Colour(consoleHighlightColour));

    addChild(*detectedSpeakerLabel, "detectedSpeakerLabel");
    detectedSpeakerLabel->setText("0 speakers detected", juce::dontSendNotification);
    setUpLabel(*detectedSpeakerLabel, false, juce::Justification::centredLeft);

    addChild(*connectedLabel, "connectedLabel");
    connectedLabel->setText("Not connected", juce::dontSendNotification);
    setUpLabel(*connectedLabel, false, juce::Justification::centredRight);

    addChild(*aboutLabel, "aboutLabel");
    aboutLabel->setText("About", juce::dontSendNotification);
    setUpLabel(*aboutLabel, true, juce::Justification::centredLeft);

    addChild(*aboutTextLabel, "aboutTextLabel");
    setUpLabel(*aboutTextLabel, false, juce::Justification::topLeft);

    addChild(*comPortComboBox, "comPortComboBox");
    comPortComboBox->setEditableText(false);
    comPortComboBox->setJustificationType(juce::Justification::centredLeft);
    comPortComboBox->setTextWhenNothingSelected({});
    comPortComboBox->setTextWhenNoChoicesAvailable("(no choices)");
    comPortComboBox->addListener(this);

    addChild(*settingsLabel, "settingsLabel");
    settingsLabel->setText("Settings", juce::dontSendNotification);
    setUpLabel(*settingsLabel, true, juce::Justification::centredLeft);

    addChild(*comPortLabel, "comPortLabel");
    comPortLabel->setText("COM port", juce::dontSendNotification);
    setUpLabel(*comPortLabel, false, juce::Justification::centredLeft);

    addChild(*versionLabel, "versionLabel");
    setUpLabel(*versionLabel, true, juce::Justification::centredLeft);

    addChild(*okayButton, "okayButton");
    okayButton->setButtonText("OK");
    okayButton->addListener(this);

    addChild(*aboutToggleButton, "new button");
    const auto aboutImage = juce::ImageCache::getFromMemory(BinaryData::aboutButton_png,
                                                            BinaryData::aboutButton_pngSize);
    // One image serves all three states, drawn at full, three-quarter and half opacity for normal,
    // mouse-over and pressed; the button is not resized now, but the image rescales with it and
    // keeps its proportions.
    aboutToggleButton->setImages(false, true, true,
                                 aboutImage, 1.0f, juce::Colours::transparentBlack,
                                 aboutImage, 0.75f, juce::Colours::transparentBlack,
                                 aboutImage, 0.5f, juce::Colours::transparentBlack);
    aboutToggleButton->addListener(this);

    addChild(*speakerNumberSlider, "speakerNumberSlider");
    // Whole steps from 0 to 16, shown in a read-only text box next to increment and decrement
    // buttons.
    speakerNumberSlider->setRange(0.0, 16.0, 1.0);
    speakerNumberSlider->setSliderStyle(juce::Slider::IncDecButtons);
    speakerNumberSlider->setTextBoxStyle(juce::Slider::TextBoxLeft, true, 80, 20);
    speakerNumberSlider->setColour(juce::Slider::textBoxTextColourId, juce::Colours::black);
    speakerNumberSlider->setColour(juce::Slider::thumbColourId, juce::Colour(sliderThumbColour));
    speakerNumberSlider->setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(sliderRotaryFillColour));
    speakerNumberSlider->setColour(juce::Slider::textBoxHighlightColourId,
                                   juce::Colour(sliderTextBoxHighlightColour));
    speakerNumberSlider->addListener(this);

    addChild(*deviceNumberLabel, "detectedSpeakerLabel");
    deviceNumberLabel->setText("Device", juce::dontSendNotification);
    setUpLabel(*deviceNumberLabel, false, juce::Justification::centredLeft);

    leftDrawable = pictureFromPng(BinaryData::computer_png, BinaryData::computer_pngSize);
    middleDrawable = pictureFromPng(BinaryData::controller_png, BinaryData::controller_pngSize);
    rightDrawable = pictureFromPng(BinaryData::speakerChain_png, BinaryData::speakerChain_pngSize);
    headerDrawable = pictureFromPng(BinaryData::header_png, BinaryData::header_pngSize);
    okayButton->setColour(juce::TextButton::buttonColourId, juce::Colour(buttonColour));

    setWantsKeyboardFocus(true);
    // setSize lays out the children through resized, which also builds the two arrow paths that
    // paint strokes.
    setSize(600, 400);

    // The destructor releases this handle only when it is non-null.
    deviceHandle = IxaAudio_GetHandle();
    const int revision = IxaAudio_Revision();

    // Before the window first shows: each port that does not answer delays the start.
    refreshComPorts();

    // showPage sets the visibility of every child, which addAndMakeVisible had left visible, so
    // the window opens showing only the main page.
    showPage(0);

    const juce::String version = IxaUpdateToolApplication::applicationVersion;
    versionLabel->setText("Version " + version + " IxaInterface rev " + juce::String(revision),
                          juce::dontSendNotification);
    consoleEditor->setText(juce::String(IxaUpdateToolApplication::applicationName) + " version " + version + "\n"
                               + "IxaInterface revision " + juce::String(revision) + "\n",
                           false);
    aboutTextLabel->setText(aboutText, juce::dontSendNotification);
}

// The log line comes first, while the console it also writes to still exists; the library handle
// is released before any child goes.
UserInterface::~UserInterface()
{
    log("~UserInterface");

    if (deviceHandle != nullptr)
        IxaAudio_DeleteHandle(deviceHandle);

    // The children go in the order they were made, then the pictures.
    deleteInOrder(updateButton, sendReportButton, consoleEditor, detectedSpeakerLabel, connectedLabel, aboutLabel,
                  aboutTextLabel, comPortComboBox, settingsLabel, comPortLabel, versionLabel, okayButton,
                  aboutToggleButton, speakerNumberSlider, deviceNumberLabel, leftDrawable, middleDrawable,
                  rightDrawable, headerDrawable);
}

void UserInterface::addChild(juce::Component& child, const juce::String& name)
{
    child.setName(name);
    addAndMakeVisible(child);
}

void UserInterface::setUpMainButton(juce::TextButton& button)
{
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::black);
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::black);
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(buttonColour));
    button.addListener(this);
}

// The three false flags mean no editing on a single click or a double click, and no discarding of
// changes on focus loss.
void UserInterface::setUpLabel(juce::Label& label, bool bold, juce::Justification justification)
{
    label.setFont(juce::Font(labelFontHeight, bold ? juce::Font::bold : juce::Font::plain));
    label.setJustificationType(justification);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
}

juce::StringArray UserInterface::getMenuBarNames()
{
    return { "Menu" };
}

// Only menu index 0 exists; any other index gets an empty menu.
juce::PopupMenu UserInterface::getMenuForIndex(int topLevelMenuIndex, const juce::String&)
{
    juce::PopupMenu menu;

    if (topLevelMenuIndex == 0)
    {
        menu.addItem(menuItemAbout, "About");
        menu.addItem(menuItemSettings, "Settings");
        menu.addSeparator();
        menu.addItem(menuItemQuit, "Quit");
    }

    return menu;
}

void UserInterface::menuItemSelected(int menuItemID, int)
{
    // An item clicked with the mouse leaves the keyboard focus with the menu's window, which
    // is gone by now: the keys of this component (Ctrl+L, back to the main page) need it back.
    switch (menuItemID)
    {
        case menuItemQuit:
            log("Quitting");
            juce::JUCEApplicationBase::quit();
            break;
        case menuItemSettings:
            log("Opening settings");
            showPage(2);
            grabKeyboardFocus();
            break;
        case menuItemAbout:
            log("Opening about menu");
            showPage(1);
            grabKeyboardFocus();
            break;
        default:
            break;
    }
}

// Only the main page gets the gradient, pictures and arrows. Opacity follows numDevices: with 0
// the controller, the chain and both arrows are faded; with 1 only the chain and the right arrow
// are; with 2 or more everything is drawn at full strength.
void UserInterface::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);

    if (currentPage != 0)
        return;

    // Light grey at y 136 fades to white at y 360, filling the 270 pixels below y 130.
    g.setGradientFill(juce::ColourGradient(juce::Colour(gradientTopColour), 0.0f, 136.0f,
                                           juce::Colours::white, 0.0f, 360.0f, false));
    g.fillRect(0, 130, 600, 270);

    const auto placement = juce::RectanglePlacement(juce::RectanglePlacement::centred
                                                    | juce::RectanglePlacement::onlyReduceInSize);
    const float middleOpacity = numDevices > 0 ? 1.0f : 0.5f;
    const float rightOpacity = numDevices >= 2 ? 1.0f : 0.5f;

    leftDrawable->drawWithin(g, { 25.0f, 103.0f, 150.0f, 100.0f }, placement, 1.0f);
    middleDrawable->drawWithin(g, { 225.0f, 108.0f, 150.0f, 100.0f }, placement, middleOpacity);
    rightDrawable->drawWithin(g, { 405.0f, 73.0f, 190.0f, 140.0f }, placement, rightOpacity);
    headerDrawable->drawWithin(g, { 0.0f, 0.0f, 600.0f, 16.0f }, placement, 1.0f);

    const juce::PathStrokeType stroke(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    g.setColour(juce::Colours::black.withAlpha(numDevices > 0 ? 1.0f : 0.3f));
    g.strokePath(leftArrowPath, stroke);
    g.setColour(juce::Colours::black.withAlpha(numDevices >= 2 ? 1.0f : 0.3f));
    g.strokePath(rightArrowPath, stroke);
}

// Fixed coordinates for the 600 by 400 window. Children of different pages share places, such as
// the about and settings headings, because only one page is shown at a time.
void UserInterface::resized()
{
    updateButton->setBounds(80, 266, 184, 80);
    sendReportButton->setBounds(336, 266, 184, 80);
    consoleEditor->setBounds(0, 360, 600, 40);
    detectedSpeakerLabel->setBounds(336, 224, 184, 24);
    connectedLabel->setBounds(80, 224, 182, 24);
    aboutLabel->setBounds(56, 132, 350, 24);
    aboutTextLabel->setBounds(56, 164, 480, 104);
    comPortComboBox->setBounds(224, 156, 150, 24);
    settingsLabel->setBounds(56, 132, 150, 24);
    comPortLabel->setBounds(56, 156, 150, 24);
    versionLabel->setBounds(56, 276, 350, 24);
    okayButton->setBounds(416, 342, 150, 24);
    aboutToggleButton->setBounds(265, 27, 70, 70);
    speakerNumberSlider->setBounds(80, 352, 119, 24);
    deviceNumberLabel->setBounds(208, 352, 112, 24);

    // The arrows are rebuilt here, not in paint, so paint only strokes them.
    leftArrowPath = arrowPath(186.0f);
    rightArrowPath = arrowPath(360.0f);
}

// Every page change hides the device selector, and only setManualMode shows it again. The console
// appears on page 0 only while consoleShown is set; OK appears on pages 1 and 2.
void UserInterface::showPage(int page)
{
    currentPage = page;

    updateButton->setVisible(page == 0);
    sendReportButton->setVisible(page == 0);
    detectedSpeakerLabel->setVisible(page == 0);
    connectedLabel->setVisible(page == 0);
    consoleEditor->setVisible(consoleShown && page == 0);
    aboutLabel->setVisible(page == 1);
    aboutTextLabel->setVisible(page == 1);
    versionLabel->setVisible(page == 1);
    settingsLabel->setVisible(page == 2);
    comPortLabel->setVisible(page == 2);
    comPortComboBox->setVisible(page == 2);
    okayButton->setVisible(page > 0);
    speakerNumberSlider->setVisible(false);
    deviceNumberLabel->setVisible(false);

    repaint();
}

// Turning manual mode off always hides the selector; turning it on shows it only while page 0 is
// current, so Ctrl on the about page recolours the buttons but leaves the selector hidden.
void UserInterface::setManualMode(bool on)
{
    const juce::Colour colour(on ? manualButtonColour : buttonColour);
    updateButton->setColour(juce::TextButton::buttonColourId, colour);
    sendReportButton->setColour(juce::TextButton::buttonColourId, colour);

    // The device selector belongs to the main page; another page keeps it hidden.
    if (! on || currentPage == 0)
    {
        speakerNumberSlider->setVisible(on);
        deviceNumberLabel->setVisible(on);
    }
}

// The about button toggles: from page 1 it returns to the main page, and from page 0 or 2 it opens
// the about page.
void UserInterface::buttonClicked(juce::Button* button)
{
    if (button == updateButton.get())
        updateFrame([this](bool manual) { runUpdate(manual); });
    else if (button == sendReportButton.get())
        reportFrame([this](bool saveOnly) { sendReport(saveOnly); });
    else if (button == okayButton.get())
        showPage(0);
    else if (button == aboutToggleButton.get())
        showPage(currentPage != 1 ? 1 : 0);
}

// The update runs within this call, so the buttons stay disabled and read Updating.. until it
// returns. It gets the manual mode as it was at the click, before endMainOperation clears it.
void UserInterface::updateFrame(const std::function<void(bool manual)>& update)
{
    mainOperationRunning = true;
    updateButton->setEnabled(false);
    sendReportButton->setEnabled(false);
    updateButton->setButtonText("Updating..\nPlease Wait");

    update(manualMode);

    // The update may have lost the chain (or found it again).
    enableMainButtonsByDeviceCount();
    updateButton->setButtonText("Update");
    endMainOperation();
}

// Marks and ends the operation as the update frame does, but leaves the buttons' enabled state and
// text as they are.
void UserInterface::reportFrame(const std::function<void(bool saveOnly)>& report)
{
    mainOperationRunning = true;
    report(manualMode);
    endMainOperation();
}

// Manual mode is cleared even while Ctrl is still held; the next change of modifier keys sets it
// again. The running flag drops before the quit check, so a quitWhenIdle call after this point
// quits at once.
void UserInterface::endMainOperation()
{
    manualMode = false;
    setManualMode(false);

    // The operation's boxes and windows had the keyboard focus, and the last one to close
    // left it nowhere: Ctrl+L and the keys back to the main page need it here again.
    grabKeyboardFocus();
    mainOperationRunning = false;

    if (quitAfterMainOperation)
        juce::JUCEApplicationBase::quit();
}

// During a main operation the quit is only recorded; the first such request writes the log line,
// and later ones stay silent.
void UserInterface::quitWhenIdle()
{
    if (! mainOperationRunning)
    {
        juce::JUCEApplicationBase::quit();
        return;
    }

    if (! quitAfterMainOperation)
        log("Quitting once the update or report has ended");

    quitAfterMainOperation = true;
}

void UserInterface::sliderValueChanged(juce::Slider*)
{
}

// Any key, Ctrl+L or not, returns to the main page; returning false lets JUCE pass the key on to
// other key listeners and parents.
bool UserInterface::keyPressed(const juce::KeyPress& key)
{
    // X11 reports Ctrl+L as 'l' and Ctrl+Shift+L as 'L'.
    const bool isLetterL = juce::CharacterFunctions::toUpperCase(static_cast<juce::juce_wchar>(key.getKeyCode())) == 'L';

    if (isLetterL && key.getModifiers().isCtrlDown())
        consoleShown = ! consoleShown;

    showPage(0);
    return false;
}

// Manual mode follows the Ctrl key as it is pressed and released.
void UserInterface::modifierKeysChanged(const juce::ModifierKeys& modifiers)
{
    manualMode = modifiers.isCtrlDown();
    setManualMode(manualMode);
}

// The program log is written first, so the line still reaches it when the message-manager lock is
// not gained and the console line is dropped. The lock lets a thread other than the message thread
// call this; moving the caret to the end first puts the text after everything already shown.
void UserInterface::log(const juce::String& message)
{
    AppLogger::log(message);

    const juce::MessageManagerLock lock;

    if (! lock.lockWasGained())
        return;

    consoleEditor->moveCaretToEnd();
    consoleEditor->insertTextAtCaret(message + "\n");
}

// The library returns the length of its error text, and anything below 1 means there is none, so
// nothing is logged. A length above 1024 first logs the length needed, then libraryText gets the
// buffer, its size and that length to build the logged text.
void UserInterface::logInterfaceError()
{
    char buffer[errorBufferSize];
    const int n = IxaAudio_GetError(deviceHandle, buffer, errorBufferSize);

    if (n < 1)
        return;

    if (n > errorBufferSize)
        log("Error message too long, needs " + juce::String(n) + "chars");

    log("DLL Error: " + libraryText(buffer, errorBufferSize, n));
}
