/*
 * A thread started in the constructor waits until the deadline or stop(); on timeout it sets
 * timedOut under the mutex and then runs the action unlocked, and stop() joins before returning
 * the flag.
 */
#include "Watchdog.h"

Watchdog::Watchdog(int timeoutMs, std::function<void()> action)
    : onTimeout(std::move(action)),
      thread(&Watchdog::watch, this, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs))
{
}

Watchdog::~Watchdog()
{
    stop();
}

bool Watchdog::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
    }
    wake.notify_one();

    if (thread.joinable())
        thread.join();

    return timedOut;
}

void Watchdog::watch(std::chrono::steady_clock::time_point deadline)
{
    {
        std::unique_lock<std::mutex> lock(mutex);

        if (wake.wait_until(lock, deadline, [this] { return stopped; }))
            return;

        timedOut = true;
    }
    onTimeout();
}
