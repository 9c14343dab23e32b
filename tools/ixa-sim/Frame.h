// Bus frames as the devices see them: address, subaddress, length, data, check byte.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace IxaSim
{

constexpr std::uint8_t readBit = 0x40;
constexpr std::uint8_t replyBit = 0x80;
constexpr std::uint8_t ackBit = 0x20;

struct Frame
{
    std::uint8_t address = 0;
    std::uint8_t subaddress = 0;
    std::vector<std::uint8_t> data;

    // The bytes on the wire, check byte included (the length byte is the data size's low 8 bits).
    std::vector<std::uint8_t> encode() const;
};

// Collects received bytes into frames. Bytes that cannot become a valid frame are dropped
// as a device would: a frame whose check byte is wrong, and an incomplete frame after
// which nothing arrived for the gap. Times are in one unit of the caller's choice (the
// simulator counts microseconds).
class FrameReceiver
{
public:
    explicit FrameReceiver(std::int64_t gap) : gap(gap) {}

    struct Result
    {
        std::optional<Frame> frame;              // a complete frame with a valid check byte
        std::vector<std::uint8_t> dropped;       // bytes given up (gap or wrong check byte)
        bool badCheck = false;                   // dropped because of the check byte
        std::int64_t firstByteAt = 0;            // arrival of the frame's first byte
    };

    // Takes one byte received at `now`.
    Result take(std::uint8_t byte, std::int64_t now);
    // Gives up an incomplete frame once the gap has passed.
    std::vector<std::uint8_t> expire(std::int64_t now);
    // When expire() next has something to do; nullopt with nothing pending.
    std::optional<std::int64_t> deadline() const;

private:
    std::int64_t gap;
    std::vector<std::uint8_t> buffer;
    std::int64_t firstByteAt = 0;
    std::int64_t lastByteAt = 0;
};

} // namespace IxaSim
