// Bus addressing (device index i answers at i + 1, reads set bit 6) and the fixed waits
// that upload commands need between them.
#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>

namespace IxaAudio
{

constexpr uint8_t readBit = 0x40;

// Reaches what the last SetExtDeviceSetup selected inside a speaker.
constexpr uint8_t extDeviceDataSubaddress = 0x72;

// Modulo 256, for any index: unsigned, so that the largest int does not overflow.
inline uint8_t busAddressOf(int deviceIndex)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(deviceIndex) + 1u);
}

inline uint8_t readAddressOf(int deviceIndex)
{
    return static_cast<uint8_t>(busAddressOf(deviceIndex) | readBit);
}

// Blocks for a fixed time on the monotonic millisecond counter; nothing cuts it short.
inline void waitMs(uint32_t ms)
{
    juce::Time::waitForMillisecondCounter(juce::Time::getMillisecondCounter() + ms);
}

} // namespace IxaAudio
