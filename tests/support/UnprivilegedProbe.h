// Opens a device as the unprivileged user "nobody" in a child process, because root
// passes both the exclusive-use lock and the file permissions.
#pragma once

#include <string>

namespace IxaTest
{

enum class ProbeResult
{
    opened,        // SerialPort::open succeeded
    openFailed,    // it reported "open() failed" and the port stayed closed
    probeBroken    // anything else: the probe itself did not run as meant
};

// The device must be readable and writable for "nobody" (see Pty::allowEveryone).
ProbeResult openAsNobody(const std::string& devicePath);

} // namespace IxaTest
