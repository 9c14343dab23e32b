// The pseudo-terminal the host opens, reached through a symbolic link that keeps its
// path when the terminal is replaced (as a replugged USB device comes back).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace IxaSim
{

class PtyServer
{
public:
    // baud > 0 paces every byte written at 10 bits per byte.
    PtyServer(std::string linkPath, int baud);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Opens a new terminal and points the link at it; throws std::system_error.
    void open();
    // Closes the terminal (the host sees a hang-up) and removes the link.
    void close();

    bool isOpen() const { return master >= 0; }
    int descriptor() const { return master; }
    const std::string& terminalPath() const { return terminal; }

    // Whatever the host has written so far (nothing when there is nothing).
    std::vector<std::uint8_t> readAvailable();
    // Writes the bytes, paced when a baud rate is set: the first starts on the wire at
    // dueUs (on the simulator's clock) or once the bytes ahead of it have left, and each
    // reaches the host when its wire time is over. Bytes the host does not take within a
    // second are dropped.
    void write(const std::vector<std::uint8_t>& bytes, std::int64_t dueUs);

    // Time the bytes take on the wire at the baud rate (0 without pacing), in microseconds.
    std::int64_t wireTimeUs(std::size_t byteCount) const;

private:
    void writePaced(const std::vector<std::uint8_t>& bytes, std::int64_t dueUs);
    bool writeAll(const std::uint8_t* bytes, std::size_t size);

    std::string link;
    int baud;
    int master = -1;
    int slave = -1; // held open so the terminal stays usable while no host has it open
    std::int64_t wireFreeNs = 0; // paced: when the last byte sent has fully left
    std::string terminal;
};

} // namespace IxaSim
