// Builds, posts and saves the system report behind a modal progress window.
#pragma once

#include "ProgressWindow.h"
#include "UserInterface.h"

class UserInterface::ReportProgressWindow : public ProgressWindow
{
public:
    ReportProgressWindow(UserInterface& owner, void* deviceHandle, bool saveOnly, juce::String userDetails);

    void run() override;

    // Read once runThread() has returned.
    bool sendFailed = false;
    juce::String resultMessage;

private:
    UserInterface& owner;
    void* const deviceHandle;
    const bool saveOnly;
    const juce::String userDetails;
};
