/*
 * Runs the register over every bit of the bytes and returns it, so a running check byte can resume
 * from an earlier result.
 */
#include "CheckByte.h"

namespace IxaSim
{

std::uint8_t continueCheckByte(std::uint8_t reg, const std::uint8_t* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
    {
        for (int bit = 0; bit < 8; ++bit)
        {
            const bool topWasSet = (reg & 0x80) != 0;
            reg = static_cast<std::uint8_t>((reg << 1) | ((bytes[i] >> bit) & 1));
            if (topWasSet)
                reg ^= 0x07;
        }
    }
    return reg;
}

} // namespace IxaSim
