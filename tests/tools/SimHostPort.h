// The host's end of the simulator's terminal, opened raw, for tests that speak frames
// directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SimHostPort
{
public:
    explicit SimHostPort(const std::string& path);
    ~SimHostPort();
    SimHostPort(const SimHostPort&) = delete;
    SimHostPort& operator=(const SimHostPort&) = delete;

    void write(const std::vector<std::uint8_t>& bytes);
    // Reads until `count` bytes arrived or timeoutMs passed; returns what arrived.
    std::vector<std::uint8_t> read(std::size_t count, int timeoutMs);
    // Waits up to timeoutMs for the other side to hang up (POLLHUP).
    bool waitForHangUp(int timeoutMs);

private:
    int descriptor = -1;
};
