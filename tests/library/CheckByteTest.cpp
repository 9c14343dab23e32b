// The frame check byte: known values, continuation over split data, and agreement with
// the simulated chain's own routine on many random frames.
#include "CheckByte.h"
#include "SimChain.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// One row of the parameterized check: a label printed on failure, the input bytes, and the byte
// that checkByte must return for them.
struct KnownValue
{
    const char* what;
    Bytes data;
    uint8_t expected;
};

class CheckByteKnownValues : public ::testing::TestWithParam<KnownValue> {};

TEST_P(CheckByteKnownValues, MatchesTheStatedValue)
{
    const auto& value = GetParam();
    // checkByte gets only a pointer and a length here, so these rows use its default start; the
    // empty row shows that this start, with no data, gives 0xFF.
    EXPECT_EQ(IxaAudio::checkByte(value.data.data(), value.data.size()), value.expected) << value.what;
}

INSTANTIATE_TEST_SUITE_P(CheckByte, CheckByteKnownValues, ::testing::Values(
    KnownValue { "abc", { 'a', 'b', 'c' }, 0xF0 },
    KnownValue { "empty", {}, 0xFF },
    KnownValue { "device-count request", { 0x41, 0x00, 0x01, 0x01 }, 0x05 }));

TEST(CheckByte, ContinuesFromAStoredValue)
{
    const Bytes data { 0x10, 0x20, 0x30, 0x40, 0xFE, 0x01, 0x7F, 0x80, 0x55 };
    const uint8_t whole = IxaAudio::checkByte(data.data(), data.size());

    // Splits run from 0 to the full size inclusive, so an empty head and an empty tail are both
    // tried. Passing the head's result as the third argument must give the same byte as one pass
    // over all nine bytes.
    for (size_t split = 0; split <= data.size(); ++split)
    {
        const uint8_t first = IxaAudio::checkByte(data.data(), split);
        EXPECT_EQ(IxaAudio::checkByte(data.data() + split, data.size() - split, first), whole) << "split at " << split;
    }
}

TEST(CheckByte, AgreesWithTheSimulatedChainOnRandomFrames)
{
    // The fixed seed makes a failing round repeat on every run. Lengths 0 to 68 include empty
    // frames, and ASSERT_EQ stops at the first disagreement.
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> byteValue(0, 255);
    std::uniform_int_distribution<size_t> length(0, 68);

    for (int round = 0; round < 2000; ++round)
    {
        Bytes frame(length(random));
        for (auto& byte : frame)
            byte = static_cast<uint8_t>(byteValue(random));

        ASSERT_EQ(IxaAudio::checkByte(frame.data(), frame.size()), SimChain::checkByte(frame)) << "round " << round;
    }
}

} // namespace
