// The frame of every progress window: its title, a progress bar and no cancel button.
// Escape does not close it either, so the worker thread always runs to its own end; the
// creator runs it modally with runThread() and reads the outcome once it returns.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ProgressWindow : public juce::ThreadWithProgressWindow
{
public:
    explicit ProgressWindow(const juce::String& title)
        : juce::ThreadWithProgressWindow(title, true, false, cancellingTimeOutMs, "Cancel")
    {
    }

private:
    // Never reached: nothing can ask the thread to stop early.
    static constexpr int cancellingTimeOutMs = 15000;
};
