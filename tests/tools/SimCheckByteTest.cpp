/*
 * Checks IxaSim::checkByte against fixed byte sequences, the empty one included. It also shows
 * that running continueCheckByte over pieces, starting from checkByteStart, gives the same value
 * as one call over the whole sequence. The last test computes the common bitwise CRC-8 of the same
 * input to show that the check byte is a different function.
 */
#include "CheckByte.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct CheckCase
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t expected;
};

class SimCheckByte : public testing::TestWithParam<CheckCase>
{
};

TEST_P(SimCheckByte, GivesTheBusCheckByte)
{
    EXPECT_EQ(IxaSim::checkByte(GetParam().bytes), GetParam().expected);
}

// The third case is the header of the request whose encoded frame SimFrameTest expects to end in
// 0x05, so the check byte covers address, subaddress, length and data.
INSTANTIATE_TEST_SUITE_P(KnownValues, SimCheckByte,
                         testing::Values(CheckCase { { 'a', 'b', 'c' }, 0xF0 },
                                         CheckCase { {}, 0xFF },
                                         CheckCase { { 0x41, 0x00, 0x01, 0x01 }, 0x05 },
                                         // The running check byte of a PIC upload over 01..08.
                                         CheckCase { { 1, 2, 3, 4, 5, 6, 7, 8 }, 0xB5 }));

TEST(SimCheckByteRunning, ContinuingOverPiecesEqualsOneRun)
{
    const std::vector<std::uint8_t> whole { 1, 2, 3, 4, 5, 6, 7, 8 };
    // The running value must begin at checkByteStart for the pieces to match one run; the split of
    // 3 and then 5 covers all eight bytes.
    std::uint8_t running = IxaSim::checkByteStart;
    running = IxaSim::continueCheckByte(running, whole.data(), 3);
    running = IxaSim::continueCheckByte(running, whole.data() + 3, 5);
    EXPECT_EQ(running, IxaSim::checkByte(whole));
}

TEST(SimCheckByteRunning, DiffersFromCommonCrc8)
{
    // The common CRC-8 (polynomial 0x07, init 0xFF, bytewise XOR) of "abc" is not 0xF0.
    std::uint8_t crc = 0xFF;
    for (const char c : std::string("abc"))
    {
        crc ^= static_cast<std::uint8_t>(c);
        // Shifts most significant bit first, eight times a byte, folding in polynomial 0x07
        // whenever the top bit was set.
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    EXPECT_NE(crc, IxaSim::checkByte({ 'a', 'b', 'c' }));
}

} // namespace
