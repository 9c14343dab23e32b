// The program's real waits: never shorter than asked, on the monotonic clock.
#include "Waits.h"

#include <gtest/gtest.h>

#include <chrono>

TEST(ClockWaitsTest, WaitsAtLeastTheLengthAskedFor)
{
    using Clock = std::chrono::steady_clock;
    const ClockWaits waits;

    // Negative and zero lengths must return at once. The bounds clamp them to 0, so -5 only has to
    // take at least 0 µs.
    for (int ms : { -5, 0, 1, 30, 250 })
    {
        SCOPED_TRACE(std::to_string(ms) + " ms");
        const auto begin = Clock::now();
        waits.waitMs(ms);
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count();

        EXPECT_GE(elapsed, std::max(ms, 0) * 1000);
        // The upper bound allows two seconds on top of the request (under 2250 ms for 250), so
        // only a grossly long wait fails.
        EXPECT_LT(elapsed, (std::max(ms, 0) + 2000) * 1000) << "a wait far longer than asked";
    }
}
