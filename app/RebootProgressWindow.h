// Waits behind a modal progress window while a device restarts; talks to no device.
#pragma once

#include "ProgressWindow.h"
#include "UserInterface.h"

class UserInterface::RebootProgressWindow : public ProgressWindow
{
public:
    RebootProgressWindow(const juce::String& title, int seconds, const Waits& waits);

    void run() override;

private:
    const int seconds;
    const Waits& waits;
};
