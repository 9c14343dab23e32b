// The bus check byte: a shift register from 0xFF that takes every bit of the frame, least
// significant bit of each byte first, and is XORed with 0x07 whenever a 1 falls out at the
// top. No final XOR. The running check byte of PIC uploads continues the same register.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace IxaSim
{

constexpr std::uint8_t checkByteStart = 0xFF;

std::uint8_t continueCheckByte(std::uint8_t reg, const std::uint8_t* bytes, std::size_t size);

inline std::uint8_t checkByte(const std::vector<std::uint8_t>& bytes)
{
    return continueCheckByte(checkByteStart, bytes.data(), bytes.size());
}

} // namespace IxaSim
