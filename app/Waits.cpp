#include "Waits.h"

#include <chrono>
#include <thread>

void ClockWaits::waitMs(int ms) const
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);

    // sleep_until may wake early on a signal; the deadline decides.
    while (Clock::now() < end)
        std::this_thread::sleep_until(end);
}
