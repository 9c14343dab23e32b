// Bus addressing (device index i answers at i + 1, reads set bit 6) and the fixed waits
// that upload commands need between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace IxaAudio
{

constexpr uint8_t readBit = 0x40;

// Every device takes frames to this address; only the power-on command may use it.
constexpr uint8_t broadcastAddress = 0x00;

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

// Blocks for a fixed time on the monotonic clock, which neither wraps nor follows changes
// of the time of day; nothing cuts it short.
inline void waitMs(uint32_t ms)
{
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

} // namespace IxaAudio
