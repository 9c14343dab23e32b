#include "ProgressWindow.h"

#include <sys/prctl.h>

namespace
{
// How late the message thread's timed sleeps may end while a progress window is modal.
constexpr unsigned long modalLoopTimerSlackNs = 4000000;

// Loosens the calling thread's timers while it lives. A thread takes its creator's slack
// when it starts, so threads started meanwhile would be loose as well.
class LooseTimers
{
public:
    explicit LooseTimers(unsigned long slackNs)
        : previousNs(static_cast<unsigned long>(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)))
    {
        ::prctl(PR_SET_TIMERSLACK, slackNs, 0, 0, 0);
    }

    ~LooseTimers() { ::prctl(PR_SET_TIMERSLACK, previousNs, 0, 0, 0); }

    LooseTimers(const LooseTimers&) = delete;
    LooseTimers& operator=(const LooseTimers&) = delete;

private:
    unsigned long previousNs;
};
} // namespace

bool ProgressWindow::runModally()
{
    launchThread();
    const LooseTimers looseTimers(modalLoopTimerSlackNs);

    // runThread()'s own loop. The timer that launchThread() started closes the window once
    // the worker is done, or asks the worker to stop if the window went first.
    while (getAlertWindow()->isCurrentlyModal(false) || isThreadRunning())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);

    return ! threadShouldExit();
}
