// Received bytes in arrival order, at most a fixed number of them: once full, each new byte
// pushes out the oldest. Taking bytes moves none of the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace IxaAudio
{

class ByteRing
{
public:
    explicit ByteRing(size_t capacity);

    void push(uint8_t byte);
    // Copies up to `count` of the oldest bytes to `destination` and forgets them; the number taken.
    size_t take(uint8_t* destination, size_t count);
    size_t size() const { return used; }

private:
    std::vector<uint8_t> storage;
    size_t oldest = 0;
    size_t used = 0;
};

} // namespace IxaAudio
