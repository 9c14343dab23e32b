// Calls an action from a thread of its own once a time has passed, unless stopped first:
// the way to end a call that blocks and can only be cut short from another thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class Watchdog
{
public:
    // Starts the watch now; the action runs at most once, on the watchdog's thread.
    Watchdog(int timeoutMs, std::function<void()> onTimeout);
    // Stops the watch (see stop) before the object goes.
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Ends the watch and waits for the thread; true when the time had run out and the
    // action was called. Once it returns the action has finished and never runs again.
    bool stop();

private:
    void watch(std::chrono::steady_clock::time_point deadline);

    std::function<void()> onTimeout;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    bool timedOut = false;
    std::thread thread; // last: it starts once everything it uses is there
};
