/*
 * Opens a terminal path raw and non-blocking as the host's side of the simulator, and offers whole
 * writes, reads bounded by a deadline and a wait for hang-up. read and waitForHangUp both poll
 * against a steady_clock deadline, so wall-clock changes do not stretch them. The descriptor is
 * opened in the constructor, which throws std::runtime_error when open fails, and closed in the
 * destructor.
 */
#include "SimHostPort.h"

#include "SimChain.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

SimHostPort::SimHostPort(const std::string& path)
{
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal; with O_NONBLOCK,
    // waiting for data is left to poll.
    descriptor = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    // cfmakeraw turns off line editing, echo and character translation, so each byte, newline
    // codes and 0x00 included, passes unchanged.
    termios settings {};
    ::tcgetattr(descriptor, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(descriptor, TCSANOW, &settings);
}

SimHostPort::~SimHostPort()
{
    ::close(descriptor);
}

void SimHostPort::write(const std::vector<std::uint8_t>& bytes)
{
    // A partial write counts as failure and is not retried.
    if (::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error(std::string("write to the simulator failed: ") + std::strerror(errno));
}

std::vector<std::uint8_t> SimHostPort::read(std::size_t count, int timeoutMs)
{
    std::vector<std::uint8_t> bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count)
    {
        // The time left is worked out again on each pass, so several partial reads share one
        // timeout; it is cut to whole milliseconds, and the loop ends at 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd wait { descriptor, POLLIN, 0 };
        // A timeout, a poll error, or readiness without POLLIN, such as a hang-up alone, ends the
        // read with what has arrived so far.
        if (::poll(&wait, 1, static_cast<int>(left)) <= 0 || ! (wait.revents & POLLIN))
            break;
        std::uint8_t buffer[256];
        // Asks for no more than the bytes still wanted, and at most 256, so the result never
        // exceeds count.
        const auto got = ::read(descriptor, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

bool SimHostPort::waitForHangUp(int timeoutMs)
{
    pollfd wait { descriptor, POLLIN, 0 };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // Polls in 20 ms slices. Arriving data is read and thrown away, so pending input does not
        // hold up the wait for POLLHUP.
        if (::poll(&wait, 1, 20) > 0 && (wait.revents & POLLHUP))
            return true;
        if (wait.revents & POLLIN)
        {
            std::uint8_t discard[256];
            (void) ::read(descriptor, discard, sizeof discard);
        }
    }
    return false;
}
