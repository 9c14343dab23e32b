/*
 * Runs waitForReboot on the worker thread for the given seconds, using the program's Waits and a
 * callback driving the progress bar.
 */
#include "RebootProgressWindow.h"

UserInterface::RebootProgressWindow::RebootProgressWindow(const juce::String& title, int secondsToWait,
                                                          const Waits& programWaits)
    : ProgressWindow(title), seconds(secondsToWait), waits(programWaits)
{
}

void UserInterface::RebootProgressWindow::run()
{
    waitForReboot(waits, seconds, [this](double value) { setProgress(value); });
}
