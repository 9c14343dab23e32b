/*
 * Runs createReport on the worker thread. It passes the handle, the configured report address, the
 * desktop folder, a clock, logging through the owner, progress through the bar, and the default
 * post limits. The outcome is copied into the public fields, which the creator reads once
 * runThread() has returned.
 */
#include "ReportProgressWindow.h"

#include "AppFolders.h"
#include "ReportWork.h"

UserInterface::ReportProgressWindow::ReportProgressWindow(UserInterface& creator, void* handle, bool onlySave,
                                                          juce::String details)
    : ProgressWindow("Creating Report"),
      owner(creator),
      deviceHandle(handle),
      saveOnly(onlySave),
      userDetails(std::move(details))
{
}

void UserInterface::ReportProgressWindow::run()
{
    const auto outcome = createReport({ deviceHandle, saveOnly, userDetails, reportAddress(),
                                        AppFolders::desktopFolder(), [] { return juce::Time::getCurrentTime(); },
                                        [this](const juce::String& message) { owner.log(message); },
                                        [this] { owner.logInterfaceError(); },
                                        [this](double value) { setProgress(value); }, ReportUpload::Limits {} });
    // These are written before run() returns, so they are complete by the time the creator reads
    // them.
    sendFailed = outcome.sendFailed;
    resultMessage = outcome.resultMessage;
}
