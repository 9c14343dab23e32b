/*
 * Walks each data bit through the register one step at a time, eight steps per byte with no lookup
 * table; start seeds the result or continues an earlier one.
 */
#include "CheckByte.h"

namespace IxaAudio
{

uint8_t checkByte(const uint8_t* data, size_t size, uint8_t start)
{
    uint8_t reg = start;

    for (size_t i = 0; i < size; ++i)
    {
        for (int bit = 0; bit < 8; ++bit)
        {
            const bool topBitWasSet = (reg & 0x80) != 0;
            reg = static_cast<uint8_t>((reg << 1) | ((data[i] >> bit) & 1));

            if (topBitWasSet)
                reg ^= 0x07;
        }
    }

    return reg;
}

} // namespace IxaAudio
