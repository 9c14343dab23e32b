// The simulator's time: a monotonic clock in milliseconds (and microseconds for the trace).
#pragma once

#include <chrono>
#include <cstdint>

namespace IxaSim
{

inline std::int64_t nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

inline std::int64_t nowMs()
{
    return nowUs() / 1000;
}

} // namespace IxaSim
