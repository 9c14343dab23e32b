// A device that never falls silent: a thread writes a pattern over and over to the master
// side of a pseudo-terminal, as fast as the pty takes it or paced at a line's rate.
#pragma once

#include "Pty.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace IxaTest
{

class PtyFlood
{
public:
    static constexpr int unpaced = 0;

    // Starts at once; bytesPerSecond is the line's rate (115200 bit/s 8N1 = 11520), or unpaced.
    PtyFlood(const Pty& pty, std::vector<std::uint8_t> pattern, int bytesPerSecond);
    ~PtyFlood();

    PtyFlood(const PtyFlood&) = delete;
    PtyFlood& operator=(const PtyFlood&) = delete;

    // Ends the flood; no byte is written after it returns.
    void stop();
    std::size_t bytesSent() const { return sent; }
    // The byte that the flood sent (or sends) at `position`, counted from its first.
    std::uint8_t byteAt(std::size_t position) const { return pattern[position % pattern.size()]; }

private:
    void run(int bytesPerSecond);

    const std::vector<std::uint8_t> pattern;
    int master;
    int masterFlags;
    std::atomic<bool> stopping { false };
    std::atomic<std::size_t> sent { 0 };
    std::thread writer;
};

} // namespace IxaTest
