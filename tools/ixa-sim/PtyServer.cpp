/*
 * Serves the simulated device over a pseudo-terminal. open creates a raw terminal and points a
 * symbolic link at it, readAvailable drains what the host wrote, and write sends replies either at
 * once or paced to the baud rate. Pacing keeps wireFreeNs across writes, so a burst queued while
 * another is still on the wire starts after it. close removes the link and closes both ends; open
 * and the destructor also call it.
 */
#include "PtyServer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <system_error>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace IxaSim
{
namespace
{

constexpr int bitsPerByte = 10;
constexpr int writeStallMs = 1000;

[[noreturn]] void throwErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

PtyServer::PtyServer(std::string linkPath, int baud) : link(std::move(linkPath)), baud(baud) {}

PtyServer::~PtyServer()
{
    close();
}

void PtyServer::open()
{
    close();
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throwErrno("openpty");
    termios settings {};
    if (tcgetattr(slave, &settings) == 0)
    {
        cfmakeraw(&settings);
        tcsetattr(slave, TCSANOW, &settings);
    }
    // The master is non-blocking, so readAvailable stops when nothing is left and writeAll waits
    // on poll instead of blocking.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    char name[256] {};
    if (ttyname_r(slave, name, sizeof name) != 0)
        throwErrno("ttyname");
    terminal = name;

    // Replace the link in one step, so a host never finds it missing or half made.
    const std::string temporary = link + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(terminal.c_str(), temporary.c_str()) != 0)
        throwErrno("symlink " + temporary);
    if (::rename(temporary.c_str(), link.c_str()) != 0)
        throwErrno("rename " + temporary + " to " + link);
}

void PtyServer::close()
{
    // Returns at once when nothing is open, so the destructor and open can call it again after a
    // close.
    if (master < 0)
        return;
    ::unlink(link.c_str());
    ::close(master);
    ::close(slave);
    master = slave = -1;
    terminal.clear();
}

std::vector<std::uint8_t> PtyServer::readAvailable()
{
    std::vector<std::uint8_t> bytes;
    if (master < 0)
        return bytes;
    std::uint8_t buffer[4096];
    // Reads until read reports nothing more: EAGAIN on the non-blocking master, or 0. An
    // interrupted read is retried.
    for (;;)
    {
        const auto count = ::read(master, buffer, sizeof buffer);
        if (count > 0)
            bytes.insert(bytes.end(), buffer, buffer + count);
        else if (count < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return bytes;
}

std::int64_t PtyServer::wireTimeUs(std::size_t byteCount) const
{
    if (baud <= 0)
        return 0;
    // Example: 10 bytes at 115200 baud take 10*10*1000000/115200 = 868 microseconds, rounded down.
    return static_cast<std::int64_t>(byteCount) * bitsPerByte * 1000000 / baud;
}

void PtyServer::write(const std::vector<std::uint8_t>& bytes, std::int64_t dueUs)
{
    if (master < 0 || bytes.empty())
        return;
    if (baud > 0)
        writePaced(bytes, dueUs);
    else
        writeAll(bytes.data(), bytes.size());
}

void PtyServer::writePaced(const std::vector<std::uint8_t>& bytes, std::int64_t dueUs)
{
    // The bytes follow one another on the wire without a gap, as a UART sends them: each
    // one's time counts from the burst's start, not from when the simulator woke up for the
    // byte before (a late wake-up must not stretch the reply).
    const std::int64_t byteNs = std::int64_t { bitsPerByte } * 1000000000 / baud;
    // dueUs is compared with CLOCK_MONOTONIC time, the clock used by the sleep below. If the wire
    // is still busy with an earlier burst, the new one starts when that burst ends.
    wireFreeNs = std::max(wireFreeNs, dueUs * 1000);
    for (const auto byte : bytes)
    {
        // Each byte is written once its wire time is over. At 115200 baud byteNs is 86805, so a
        // burst due at 1000 µs on an idle wire releases its first byte at 1,086,805 ns.
        wireFreeNs += byteNs;
        const timespec due { static_cast<time_t>(wireFreeNs / 1000000000), static_cast<long>(wireFreeNs % 1000000000) };
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR)
        {
        }
        // A byte the host does not take drops the rest of the burst. wireFreeNs keeps the time
        // counted up to and including that byte.
        if (! writeAll(&byte, 1))
            return;
    }
}

bool PtyServer::writeAll(const std::uint8_t* bytes, std::size_t size)
{
    while (size > 0)
    {
        const auto written = ::write(master, bytes, size);
        if (written > 0)
        {
            bytes += written;
            size -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN)
        {
            pollfd wait { master, POLLOUT, 0 };
            // Waits up to writeStallMs for room. A timeout or a poll error returns false, and the
            // caller drops whatever is left.
            if (::poll(&wait, 1, writeStallMs) > 0)
                continue;
        }
        return false;
    }
    return true;
}

} // namespace IxaSim
