/*
 * Reserves a free loopback TCP port that the system picks and keeps its socket open until
 * destruction. Only the silent kind listens, so connections complete but are never accepted.
 */
#include "LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace IxaAppTest
{

LoopbackPort::LoopbackPort(Kind kind) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);

    // Port zero in the zeroed address asks for any free port, and getsockname reads back which
    // port was given.
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0
        || (kind == Kind::silent && listen(fd, 8) != 0))
    {
        if (fd >= 0)
            close(fd);

        throw std::runtime_error("could not bind a loopback port");
    }

    number = ntohs(address.sin_port);
}

LoopbackPort::~LoopbackPort()
{
    close(fd);
}

} // namespace IxaAppTest
