#include "Pty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace IxaTest
{

Pty::Pty()
{
    char name[256] = {};
    int slave = -1;

    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");

    // Both ends raw, so bytes pass unchanged in both directions.
    termios settings {};
    ::tcgetattr(slave, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slave, TCSANOW, &settings);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);

    // Only the code under test holds the slave from now on; the pair lives on with the master.
    ::close(slave);
    path = name;
}

Pty::~Pty()
{
    hangUp();
}

void Pty::send(const std::vector<uint8_t>& bytes) const
{
    size_t done = 0;

    while (done < bytes.size())
    {
        const auto sent = ::write(master, bytes.data() + done, bytes.size() - done);

        if (sent < 0 && errno != EINTR && errno != EAGAIN)
            throw std::runtime_error("write to pty master failed");

        if (sent > 0)
            done += static_cast<size_t>(sent);
    }
}

std::vector<uint8_t> Pty::receive(size_t count, int timeoutMs) const
{
    std::vector<uint8_t> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

    while (received.size() < count)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());

        if (left.count() <= 0)
            break;

        pollfd wait { master, POLLIN, 0 };

        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            continue;

        if ((wait.revents & POLLIN) == 0)
        {
            // No slave is open yet (or any more): nothing can arrive until one is.
            ::usleep(1000);
            continue;
        }

        uint8_t chunk[256];
        const auto got = ::read(master, chunk, std::min(sizeof(chunk), count - received.size()));

        if (got > 0)
            received.insert(received.end(), chunk, chunk + got);
    }

    return received;
}

void Pty::allowEveryone() const
{
    if (::chmod(path.c_str(), 0666) != 0)
        throw std::runtime_error("chmod of pty slave failed");
}

void Pty::hangUp()
{
    if (master != -1)
        ::close(master);

    master = -1;
}

} // namespace IxaTest
