// A pseudo-terminal pair standing in for a serial device: the library opens the slave
// path, the test plays the device on the master side.
#pragma once

#include <string>
#include <vector>
#include <cstdint>

namespace IxaTest
{

class Pty
{
public:
    Pty();
    ~Pty();

    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slavePath() const { return path; }

    // Sends bytes to whoever opened the slave.
    void send(const std::vector<uint8_t>& bytes) const;
    // Collects what the slave side sent, until `count` bytes arrived or timeoutMs passed.
    std::vector<uint8_t> receive(size_t count, int timeoutMs) const;
    // Closes the master side: the slave side sees a hang-up.
    void hangUp();

    int masterDescriptor() const { return master; }

private:
    int master = -1;
    int slave = -1; // kept open so that the pair survives until the device is opened
    std::string path;
};

} // namespace IxaTest
