/*
 * Encodes frames with their length and check byte, and rebuilds frames from a byte stream one byte
 * at a time. The receiver buffers bytes until the count in the length byte is reached, then tests
 * the check byte. A silence longer than gap discards a partial frame.
 */
#include "Frame.h"

#include "CheckByte.h"

namespace IxaSim
{

std::vector<std::uint8_t> Frame::encode() const
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(data.size() + 4);
    bytes.push_back(address);
    bytes.push_back(subaddress);
    bytes.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(checkByte(bytes));
    return bytes;
}

FrameReceiver::Result FrameReceiver::take(std::uint8_t byte, std::int64_t now)
{
    Result result;
    // A stale partial frame is dropped before the new byte is stored, and the new byte starts a
    // fresh frame.
    if (! buffer.empty() && now - lastByteAt > gap)
        result.dropped.swap(buffer);
    if (buffer.empty())
        firstByteAt = now;
    buffer.push_back(byte);
    lastByteAt = now;

    // A frame is complete at its data length plus four bytes: a length of 1 needs five.
    if (buffer.size() < 3 || buffer.size() < static_cast<std::size_t>(buffer[2]) + 4)
        return result;

    const std::vector<std::uint8_t> body(buffer.begin(), buffer.end() - 1);
    if (checkByte(body) == buffer.back())
    {
        Frame frame;
        frame.address = buffer[0];
        frame.subaddress = buffer[1];
        frame.data.assign(buffer.begin() + 3, buffer.end() - 1);
        result.frame = std::move(frame);
        result.firstByteAt = firstByteAt;
    }
    else
    {
        result.dropped.insert(result.dropped.end(), buffer.begin(), buffer.end());
        result.badCheck = true;
    }
    buffer.clear();
    return result;
}

std::vector<std::uint8_t> FrameReceiver::expire(std::int64_t now)
{
    std::vector<std::uint8_t> dropped;
    if (! buffer.empty() && now - lastByteAt > gap)
        dropped.swap(buffer);
    return dropped;
}

std::optional<std::int64_t> FrameReceiver::deadline() const
{
    if (buffer.empty())
        return std::nullopt;
    // The deadline is one past the gap, because expire drops bytes only after more than gap has
    // passed.
    return lastByteAt + gap + 1;
}

} // namespace IxaSim
