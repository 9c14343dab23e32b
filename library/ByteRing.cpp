/*
 * Stores bytes in a fixed vector with a start index and a count, so pushing and taking never move
 * stored bytes; positions wrap modulo the capacity.
 */
#include "ByteRing.h"

#include <algorithm>
#include <cstring>

namespace IxaAudio
{

ByteRing::ByteRing(size_t capacity) : storage(capacity) {}

void ByteRing::push(uint8_t byte)
{
    if (used == storage.size())
    {
        oldest = (oldest + 1) % storage.size();
        --used;
    }

    storage[(oldest + used) % storage.size()] = byte;
    ++used;
}

size_t ByteRing::take(uint8_t* destination, size_t count)
{
    const size_t taken = std::min(count, used);
    // Example: capacity 8, oldest 6, used 4, take 4: bytes 6 and 7 come first, then 0 and 1;
    // oldest becomes 2.
    const size_t first = std::min(taken, storage.size() - oldest); // up to the end of the storage

    std::memcpy(destination, storage.data() + oldest, first);
    std::memcpy(destination + first, storage.data(), taken - first);
    oldest = (oldest + taken) % storage.size();
    used -= taken;
    return taken;
}

} // namespace IxaAudio
