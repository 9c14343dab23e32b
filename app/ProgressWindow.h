// The frame of every progress window: its title, a progress bar and no cancel button.
// Escape does not close it either, so the worker thread always runs to its own end; the
// creator runs it modally with runModally() and reads the outcome once it returns.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ProgressWindow : public juce::ThreadWithProgressWindow
{
public:
    explicit ProgressWindow(const juce::String& title)
        : juce::ThreadWithProgressWindow(title, true, false, cancellingTimeOutMs, "Cancel")
    {
    }

    // Starts the worker and runs the window modally until the worker has ended, as
    // runThread() does, but without keeping a core busy while the worker waits: JUCE's
    // modal loop looks for events every millisecond, and here the message thread lets the
    // kernel end each of those sleeps up to 4 ms late. Events are still handled within
    // 5 ms; the worker, started first, keeps exact timing. True when the worker ran to its
    // own end, false when the window was closed under it.
    bool runModally();

private:
    // Never reached: nothing can ask the thread to stop early.
    static constexpr int cancellingTimeOutMs = 15000;
};
