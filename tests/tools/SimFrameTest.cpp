/*
 * Tests how IxaSim::Frame encodes and how IxaSim::FrameReceiver takes bytes one at a time with
 * their time in milliseconds. For each byte, take reports a completed frame, any dropped bytes and
 * whether a check byte was wrong. The feed helper gathers those results over a sequence. The cases
 * cover back-to-back frames, a bad check byte, silence longer than the gap that expire flushes, a
 * gap inside a frame that drops the partial start when the next byte arrives, and recovery after
 * long garbage.
 */
#include "Frame.h"

#include <gtest/gtest.h>

namespace
{

using Bytes = std::vector<std::uint8_t>;
// Silence between bytes, in milliseconds, that the receiver treats as a break; expire at exactly
// start plus gapMs keeps the bytes, one millisecond later drops them.
constexpr int gapMs = 250;

TEST(SimFrame, EncodesAddressSubaddressLengthDataAndCheckByte)
{
    const IxaSim::Frame request { 0x41, 0x00, { 0x01 } };
    // The encoding is address, subaddress, data length, data and check byte: one data byte gives
    // five bytes, no data gives four.
    EXPECT_EQ(request.encode(), (Bytes { 0x41, 0x00, 0x01, 0x01, 0x05 }));
    const IxaSim::Frame empty { 0xA2, 0x5A, {} };
    EXPECT_EQ(empty.encode().size(), 4u);
}

// Feeds bytes at the given times and collects what the receiver makes of them.
struct Fed
{
    std::vector<IxaSim::Frame> frames;
    Bytes dropped;
    int badChecks = 0;
};

// stepMs defaults to 0, so every byte arrives at startMs and no gap can open inside one call;
// dropped bytes are appended in the order take reports them.
Fed feed(IxaSim::FrameReceiver& receiver, const Bytes& bytes, std::int64_t startMs, std::int64_t stepMs = 0)
{
    Fed fed;
    std::int64_t now = startMs;
    for (const auto byte : bytes)
    {
        auto result = receiver.take(byte, now);
        fed.dropped.insert(fed.dropped.end(), result.dropped.begin(), result.dropped.end());
        fed.badChecks += result.badCheck ? 1 : 0;
        if (result.frame)
            fed.frames.push_back(*result.frame);
        now += stepMs;
    }
    return fed;
}

TEST(SimFrameReceiver, TakesBackToBackFrames)
{
    IxaSim::FrameReceiver receiver(gapMs);
    Bytes wire = IxaSim::Frame { 0x41, 0x00, { 0x01 } }.encode();
    // Sixty-four data bytes exercise a longer length field straight after the first frame, with no
    // pause between them.
    const Bytes second = IxaSim::Frame { 0x02, 0x64, Bytes(64, 0xAB) }.encode();
    wire.insert(wire.end(), second.begin(), second.end());

    const auto fed = feed(receiver, wire, 1000);
    ASSERT_EQ(fed.frames.size(), 2u);
    EXPECT_EQ(fed.frames[1].subaddress, 0x64);
    EXPECT_EQ(fed.frames[1].data, Bytes(64, 0xAB));
    EXPECT_TRUE(fed.dropped.empty());
}

TEST(SimFrameReceiver, DropsAFrameWithAWrongCheckByteAndTakesTheNextOne)
{
    IxaSim::FrameReceiver receiver(gapMs);
    // The request from the encoding test, but with check byte 0x06 instead of 0x05: all five bytes
    // are dropped and counted as one bad check, and the good frame after them is still taken.
    Bytes wire { 0x41, 0x00, 0x01, 0x01, 0x06 };
    const Bytes good = IxaSim::Frame { 0x42, 0x20, { 0x01 } }.encode();
    wire.insert(wire.end(), good.begin(), good.end());

    const auto fed = feed(receiver, wire, 1000);
    EXPECT_EQ(fed.badChecks, 1);
    EXPECT_EQ(fed.dropped, (Bytes { 0x41, 0x00, 0x01, 0x01, 0x06 }));
    ASSERT_EQ(fed.frames.size(), 1u);
    EXPECT_EQ(fed.frames[0].address, 0x42);
}

TEST(SimFrameReceiver, ResynchronisesAfterAGap)
{
    IxaSim::FrameReceiver receiver(gapMs);
    // Two stray bytes, then silence longer than the gap, then a whole frame.
    auto fed = feed(receiver, { 0x41, 0x00 }, 1000);
    EXPECT_TRUE(fed.frames.empty());
    // While a partial frame waits, deadline holds a value; once expire flushes the frame it is
    // cleared.
    ASSERT_TRUE(receiver.deadline().has_value());
    EXPECT_TRUE(receiver.expire(1000 + gapMs).empty());
    EXPECT_EQ(receiver.expire(1000 + gapMs + 1), (Bytes { 0x41, 0x00 }));
    EXPECT_FALSE(receiver.deadline().has_value());

    fed = feed(receiver, IxaSim::Frame { 0x41, 0x00, { 0x01 } }.encode(), 2000);
    EXPECT_EQ(fed.frames.size(), 1u);
}

TEST(SimFrameReceiver, AGapInsideAFrameDropsTheStartWhenTheNextByteArrives)
{
    IxaSim::FrameReceiver receiver(gapMs);
    feed(receiver, { 0x41, 0x00, 0x01 }, 1000);
    // The second frame starts 260 ms after the partial one, more than gapMs, so its first byte
    // makes the receiver drop the three old bytes before it parses the new frame.
    const auto fed = feed(receiver, IxaSim::Frame { 0x41, 0x00, { 0x01 } }.encode(), 1000 + gapMs + 10);
    EXPECT_EQ(fed.dropped, (Bytes { 0x41, 0x00, 0x01 }));
    EXPECT_EQ(fed.frames.size(), 1u);
}

TEST(SimFrameReceiver, SurvivesGarbage)
{
    IxaSim::FrameReceiver receiver(gapMs);
    Bytes garbage;
    // Bytes (i*73+11) mod 256; 73 is odd, so every 256-byte stretch holds each byte value once.
    for (int i = 0; i < 5000; ++i)
        garbage.push_back(static_cast<std::uint8_t>((i * 73 + 11) & 0xFF));
    feed(receiver, garbage, 1000);
    // Whatever the garbage left behind, after a gap a clean frame is understood.
    receiver.expire(5000);
    const auto fed = feed(receiver, IxaSim::Frame { 0x41, 0x00, { 0x01 } }.encode(), 5000);
    EXPECT_EQ(fed.frames.size(), 1u);
}

} // namespace
