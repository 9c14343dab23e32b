#include "PtyFlood.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace IxaTest
{

namespace
{
// Paced, the bytes go in chunks this small, so that the line never carries a burst.
constexpr std::size_t pacedChunk = 16;
constexpr std::size_t unpacedChunk = 4096;
} // namespace

PtyFlood::PtyFlood(const Pty& pty, std::vector<std::uint8_t> bytes, int bytesPerSecond)
    : pattern(std::move(bytes)), master(pty.masterDescriptor()), masterFlags(::fcntl(master, F_GETFL))
{
    // Without a blocking write the thread always sees the request to stop, even when
    // nobody reads the other side.
    ::fcntl(master, F_SETFL, masterFlags | O_NONBLOCK);
    writer = std::thread([this, bytesPerSecond] { run(bytesPerSecond); });
}

PtyFlood::~PtyFlood()
{
    stop();
    ::fcntl(master, F_SETFL, masterFlags);
}

void PtyFlood::stop()
{
    stopping = true;

    if (writer.joinable())
        writer.join();
}

void PtyFlood::run(int bytesPerSecond)
{
    const bool paced = bytesPerSecond != unpaced;
    const std::size_t chunkSize = paced ? pacedChunk : unpacedChunk;

    // Any chunk, wherever in the pattern it starts, is a window of this.
    std::vector<std::uint8_t> repeated;
    while (repeated.size() < chunkSize + pattern.size())
        repeated.insert(repeated.end(), pattern.begin(), pattern.end());
    const auto start = std::chrono::steady_clock::now();

    while (! stopping)
    {
        if (paced)
        {
            // The next chunk leaves when the line has carried everything before it.
            const auto due = start + std::chrono::microseconds(static_cast<long long>(sent * 1000000 / bytesPerSecond));
            std::this_thread::sleep_until(due);
        }

        pollfd writable { master, POLLOUT, 0 };
        if (::poll(&writable, 1, 20) <= 0 || (writable.revents & POLLOUT) == 0)
        {
            // A hang-up (nobody has the device open) also ends the poll at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }

        const auto written = ::write(master, repeated.data() + sent % pattern.size(), chunkSize);

        if (written > 0)
            sent += static_cast<std::size_t>(written);
    }
}

} // namespace IxaTest
