// Bus frames as tests build and read them, with the simulated chain's own check byte so
// that expected frames never come from the code under test.
#pragma once

#include "SimChain.h"

#include <cstdint>
#include <string>
#include <vector>

namespace IxaTest
{

using Bytes = std::vector<std::uint8_t>;

// The frame with its check byte appended.
inline Bytes withCheckByte(Bytes frame)
{
    frame.push_back(SimChain::checkByte(frame));
    return frame;
}

// A whole frame: address, subaddress, the data's length, the data and the check byte.
inline Bytes frameOf(std::uint8_t address, std::uint8_t subaddress, const Bytes& data = {})
{
    Bytes frame { address, subaddress, static_cast<std::uint8_t>(data.size()) };
    frame.insert(frame.end(), data.begin(), data.end());
    return withCheckByte(frame);
}

// The data bytes of a whole frame.
inline Bytes dataOf(const Bytes& frame)
{
    return Bytes(frame.begin() + 3, frame.begin() + 3 + frame[2]);
}

// A byte as the library's error text writes bytes received: lower-case hexadecimal
// without leading zeros.
inline std::string hex(std::uint8_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    if (value >= 16)
        text += digits[value >> 4];
    return text + digits[value & 0x0F];
}

// The two lines that a reply with an inverted check byte leaves in the error text.
inline std::string crcFailedLines(const Bytes& replyWithoutCheckByte)
{
    const std::uint8_t correct = SimChain::checkByte(replyWithoutCheckByte);
    return "CRC failed: " + hex(static_cast<std::uint8_t>(~correct)) + " != " + hex(correct) + "\nCRC failed\n";
}

} // namespace IxaTest
