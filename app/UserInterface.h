// The content of the main window and the model of its menu bar: three pages on one
// fixed 600 x 400 area, the console, manual mode, and the log functions of the program.
#pragma once

#include "FirmwareTarget.h"
#include "UploadWork.h"
#include "UserPrompts.h"
#include "Waits.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class UserInterface : public juce::MenuBarModel,
                      public juce::Component,
                      public juce::Button::Listener,
                      public juce::ComboBox::Listener,
                      public juce::Slider::Listener
{
public:
    // The window passes JuceUserPrompts and ClockWaits; tests pass their own.
    UserInterface(std::unique_ptr<UserPrompts> prompts, std::unique_ptr<Waits> waits);
    ~UserInterface() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* comboBoxThatHasChanged) override;
    void sliderValueChanged(juce::Slider* slider) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;

    // The log file line and the same message in the console. Any thread.
    void log(const juce::String& message);
    // Logs the library's accumulated error text, if any. Any thread.
    void logInterfaceError();

    void showPage(int page);
    void setManualMode(bool on);

    // Quits now, or once the update or report under way has ended: quitting under its
    // progress window stops the event loop that would close the window, and could cut an
    // upload short.
    void quitWhenIdle();

    static constexpr juce::uint32 buttonColour = 0xffa4a4a4;
    static constexpr juce::uint32 manualButtonColour = 0xffa56161;

private:
    friend class UserInterfaceTest;
    friend class UserInterfacePortsTest;
    friend class UserInterfaceUploadTest;
    friend class UpdateRunTest;
    friend class ProgressWindowsTest;
    friend class UserInterfaceReportTest;

    // The modal windows whose worker threads upload an image, wait for a reboot or build,
    // post and save the system report, each in its own file.
    class LdrProgressWindow;
    class HexProgressWindow;
    class RebootProgressWindow;
    class ReportProgressWindow;

    // Serial port choice, device detection, power-on and settings (UserInterfacePorts.cpp).
    void saveSetting(const juce::String& key, const juce::String& value);
    void refreshComPorts();
    void tryComPort(int index, const juce::StringArray& names);
    // 0 when the speakers are on or nothing had to be done, 1 on failure.
    int powerOnSpeakers(int deviceIndex);

    // The upload step (UserInterfaceUpload.cpp): one image to one processor of one device,
    // with power-on, the upload window, the reboot wait and the check of the new version.
    // The outcome lines go to errorText and infoText. True when the step failed; false when
    // the upload went through, whatever the check found.
    bool uploadFirmware(int deviceIndex, juce::MemoryBlock& image, FirmwareVersion expected, FirmwareTarget target,
                        juce::String& errorText, juce::String& infoText);
    // Reads the version of the target's processor; a part that cannot be read stays as it was.
    void readTargetVersion(int deviceIndex, FirmwareTarget target, FirmwareVersion& version);
    // Logs the new readout and records whether the expected version arrived.
    void verifyUpdate(juce::String& errorText, juce::String& infoText, int deviceIndex, FirmwareTarget target,
                      FirmwareVersion expected, FirmwareVersion old, FirmwareVersion current);
    // What the upload windows' workers report through: this component's log, waits,
    // uploadState and uploadRefusal.
    UploadContext uploadContext(void* handle, int deviceIndex, std::function<void(double)> setProgress);

    // The work behind the two main buttons (UserInterfaceUpdate.cpp, UserInterfaceReport.cpp).
    // runUpdate returns once its outcome box is closed, or at once after a cancel.
    void runUpdate(bool manual);
    // Asks for the user's details, switches the speakers on, refreshes the data and runs
    // the report window; its outcome, or why there is none, in a box.
    void sendReport(bool saveOnly);

    // The update sequence. Each part collects its failure lines in errorText and its outcome
    // lines in infoText; the run ends with one box built from both.
    enum class UpdateEnd
    {
        cancelled, // no box
        failed,
        finished
    };
    // The whole chain against the built-in images (UserInterfaceUpdate.cpp).
    UpdateEnd runAutomaticUpdate(juce::String& errorText, juce::String& infoText);
    // True when the run must end with the failure box.
    bool updateController(juce::String& errorText, juce::String& infoText);
    bool updateSpeaker(int deviceIndex, juce::String& errorText, juce::String& infoText);
    // One chosen file to the device of the slider (UserInterfaceManualUpdate.cpp).
    UpdateEnd runManualUpdate(juce::String& errorText, juce::String& infoText);
    // Records a part that needs no upload: current, or newer than the built-in image.
    void logUpToDate(juce::String& infoText, const juce::String& deviceName, const juce::String& partName,
                     FirmwareVersion expected, FirmwareVersion current);
    void showUpdateFailure(const juce::String& errorText, const juce::String& infoText);
    void showUpdateSuccess(const juce::String& errorText, const juce::String& infoText);
    // Both parts of a version property; a part that cannot be read is 0.
    FirmwareVersion readVersion(int deviceIndex, int property);

    // The frames around the work of the two main buttons, each given the work to run with
    // the manual flag.
    void updateFrame(const std::function<void(bool manual)>& update);
    void reportFrame(const std::function<void(bool saveOnly)>& report);
    // After an update or a report: manual mode off until Ctrl is pressed again.
    void endMainOperation();

    // The detected speakers and the connection on the main page, from numDevices.
    void showDeviceCount();
    void enableMainButtonsByDeviceCount();

    void addChild(juce::Component& child, const juce::String& name);
    void setUpMainButton(juce::TextButton& button);
    void setUpLabel(juce::Label& label, bool bold, juce::Justification justification);

    bool manualMode = false;
    bool mainOperationRunning = false;
    bool quitAfterMainOperation = false;
    int currentPage = 0;
    bool consoleShown = false;
    juce::uint8 uploadState = 0;
    // Why the last upload's image was refused before it was sent; empty when it was not.
    juce::String uploadRefusal;
    void* deviceHandle = nullptr;
    int numDevices = 0;

    std::unique_ptr<UserPrompts> prompts;
    std::unique_ptr<Waits> waits;

    std::unique_ptr<juce::TextButton> updateButton;
    std::unique_ptr<juce::TextButton> sendReportButton;
    std::unique_ptr<juce::TextEditor> consoleEditor;
    std::unique_ptr<juce::Label> detectedSpeakerLabel;
    std::unique_ptr<juce::Label> connectedLabel;
    std::unique_ptr<juce::Label> aboutLabel;
    std::unique_ptr<juce::Label> aboutTextLabel;
    std::unique_ptr<juce::ComboBox> comPortComboBox;
    std::unique_ptr<juce::Label> settingsLabel;
    std::unique_ptr<juce::Label> comPortLabel;
    std::unique_ptr<juce::Label> versionLabel;
    std::unique_ptr<juce::TextButton> okayButton;
    std::unique_ptr<juce::ImageButton> aboutToggleButton;
    std::unique_ptr<juce::Slider> speakerNumberSlider;
    std::unique_ptr<juce::Label> deviceNumberLabel;

    std::unique_ptr<juce::Drawable> leftDrawable;
    std::unique_ptr<juce::Drawable> middleDrawable;
    std::unique_ptr<juce::Drawable> rightDrawable;
    std::unique_ptr<juce::Drawable> headerDrawable;

    juce::Path leftArrowPath;
    juce::Path rightArrowPath;

    JUCE_DECLARE_NON_COPYABLE(UserInterface)
};
