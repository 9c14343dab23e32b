// Watching the library's serial streams from a test: their threads and what they read.
#pragma once

#include "ProcessInspection.h"
#include "SerialPortInputStream.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace IxaTest
{

// Neither stream thread of any port runs (any more).
inline bool noStreamThreads()
{
    return countThreadsNamed("SerialInThread") == 0 && countThreadsNamed("SerialOutThread") == 0;
}

// Exactly one port's pair of stream threads runs.
inline bool exactlyOneThreadPair()
{
    return countThreadsNamed("SerialInThread") == 1 && countThreadsNamed("SerialOutThread") == 1;
}

// Takes bytes from the reader until `count` arrived, it reports -1 (port closed), or
// timeoutMs passed; returns what it took.
inline std::vector<uint8_t> collectBytes(IxaAudio::SerialPortInputStream& input, size_t count, int timeoutMs)
{
    std::vector<uint8_t> bytes;
    waitUntil([&] {
        uint8_t chunk[64];
        const int got = input.read(chunk, static_cast<int>(std::min(sizeof(chunk), count - bytes.size())));
        if (got > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        return bytes.size() >= count || got < 0;
    }, timeoutMs);
    return bytes;
}

} // namespace IxaTest
