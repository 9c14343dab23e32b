// The system report request of the main component. It runs on the message thread; the
// report is built, posted and saved by the worker of its progress window.
#include "UserInterface.h"

#include "Cwrapper.h"
#include "ReportProgressWindow.h"
#include "ReportText.h"

namespace
{
const char* const boxTitle = "Ixa Update Tool";
} // namespace

void UserInterface::sendReport(bool saveOnly)
{
    log("Sending Report");

    auto fields = ReportText::formFields();
    const bool accepted = prompts->fillInForm(
        juce::MessageBoxIconType::QuestionIcon, "Additional User Information",
        "Please fill in the details below to get in touch with the Ixa Audio support team.", fields, "OK", "Skip");
    auto userDetails = ReportText::userDetails(accepted, fields);

    // The person asked for a report, so a failure here must not pass in silence.
    const auto stopWith = [this](const juce::String& message) {
        log(message);
        logInterfaceError();
        prompts->showMessage(juce::MessageBoxIconType::WarningIcon, boxTitle, message + "\n", "OK");
    };

    if (powerOnSpeakers(1) != 0)
    {
        stopWith("Failed to power up");
        return;
    }

    if (IxaAudio_RefreshData(deviceHandle, false) != 0)
    {
        stopWith("Failed to refresh data");
        return;
    }

    ReportProgressWindow window(*this, deviceHandle, saveOnly, std::move(userDetails));
    window.runThread();

    prompts->showMessage(window.sendFailed ? juce::MessageBoxIconType::WarningIcon
                                           : juce::MessageBoxIconType::InfoIcon,
                         boxTitle, window.resultMessage, "OK");
}
