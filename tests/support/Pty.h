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
    // Lets any user open the slave, so that an unprivileged probe meets only the
    // device's exclusive-use lock.
    void allowEveryone() const;

    int masterDescriptor() const { return master; }

private:
    int master = -1;
    std::string path;
};

} // namespace IxaTest
