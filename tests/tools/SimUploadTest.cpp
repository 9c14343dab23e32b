/*
 * Drives the simulator's three upload state machines straight through their handle, setup, write
 * and read calls, with no transport in between. LdrUpload takes commands 0x60 to 0x65, announcing
 * a little-endian length and offset and then taking parts of up to 64 bytes. PicUpload takes four
 * commands from a base byte and compares the host's check byte with its own. PowerSupplyUpload
 * goes from a selector to a start command, two guard bytes, parts and a negated-sum checksum. Each
 * test checks which steps are acknowledged and what the completed result holds.
 */
#include "CheckByte.h"
#include "LdrUpload.h"
#include "PicUpload.h"
#include "PowerSupplyUpload.h"

#include <gtest/gtest.h>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Splits a value into four bytes, lowest first: 0x10000 becomes 00 00 01 00.
Bytes le32(std::uint32_t value)
{
    return { static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24) };
}

// Runs the start of an LDR upload: 0x60 and 0x61 without data, then 0x62 with the length and 0x63
// with the load offset, each as four little-endian bytes.
void startLdr(IxaSim::LdrUpload& ldr, std::uint32_t length, std::uint32_t offset)
{
    ASSERT_TRUE(ldr.handle(0x60, {}).acknowledged);
    ASSERT_TRUE(ldr.handle(0x61, {}).acknowledged);
    ASSERT_TRUE(ldr.handle(0x62, le32(length)).acknowledged);
    ASSERT_TRUE(ldr.handle(0x63, le32(offset)).acknowledged);
}

TEST(SimLdrUpload, TakesTheWholeSequenceAndHandsBackTheImage)
{
    IxaSim::LdrUpload ldr;
    startLdr(ldr, 128, 0x10000);
    EXPECT_TRUE(ldr.loading());
    EXPECT_EQ(ldr.offset(), 0x10000u);
    EXPECT_TRUE(ldr.handle(0x64, Bytes(64, 1)).acknowledged);
    EXPECT_TRUE(ldr.handle(0x64, Bytes(64, 2)).acknowledged);
    // The end command reports the upload as a completed image, two 64-byte parts of 1s and 2s, so
    // byte 64 is the first byte of the second part.
    const auto end = ldr.handle(0x65, {});
    EXPECT_TRUE(end.acknowledged);
    ASSERT_TRUE(end.completed.has_value());
    EXPECT_TRUE(end.completed->accepted);
    EXPECT_EQ(end.completed->offset, 0x10000u);
    EXPECT_EQ(end.completed->image.size(), 128u);
    EXPECT_EQ(end.completed->image[64], 2);
    EXPECT_FALSE(ldr.loading());
}

// An announced length, the sizes of the parts sent after it, and whether the end command should
// accept the result.
struct LengthCase
{
    std::uint32_t announced;
    std::vector<int> parts;
    bool accepted;
};

class SimLdrEnd : public testing::TestWithParam<LengthCase>
{
};

TEST_P(SimLdrEnd, IsRefusedWhenTheBytesDoNotMatchTheAnnouncedLength)
{
    IxaSim::LdrUpload ldr;
    startLdr(ldr, GetParam().announced, 0);
    for (const int size : GetParam().parts)
        ldr.handle(0x64, Bytes(static_cast<std::size_t>(size), 0x33));
    // Even when the counts differ, the end command still yields a completed result; only its
    // accepted flag and the acknowledgement change.
    const auto end = ldr.handle(0x65, {});
    EXPECT_EQ(end.acknowledged, GetParam().accepted);
    ASSERT_TRUE(end.completed.has_value());
    EXPECT_EQ(end.completed->accepted, GetParam().accepted);
}

// Accepted totals match exactly: 0 with no parts, 64 as one part, 100 as 64 + 36. A shortfall (64
// of 128) and an excess (65 of 64) are both refused.
INSTANTIATE_TEST_SUITE_P(Lengths, SimLdrEnd,
                         testing::Values(LengthCase { 0, {}, true }, LengthCase { 64, { 64 }, true },
                                         LengthCase { 128, { 64 }, false }, LengthCase { 64, { 64, 1 }, false },
                                         LengthCase { 100, { 64, 36 }, true },
                                         // A part above 64 bytes is refused and not counted.
                                         LengthCase { 64, { 65 }, false }));

TEST(SimLdrUpload, RefusesCommandsOutOfOrderOrWithWrongData)
{
    // In each sequence every command but the last is accepted. Each last command breaks a rule:
    // 0x61 before 0x60; 0x62 skipping 0x61; a three-byte length; 0x63 before 0x62; a part or an
    // end with no start; a 0x60 carrying data.
    const std::vector<std::vector<std::pair<std::uint8_t, Bytes>>> sequences {
        { { 0x61, {} } },
        { { 0x60, {} }, { 0x62, le32(64) } },
        { { 0x60, {} }, { 0x61, {} }, { 0x62, { 1, 2, 3 } } },
        { { 0x60, {} }, { 0x61, {} }, { 0x63, le32(0) } },
        { { 0x64, Bytes(8, 0) } },
        { { 0x65, {} } },
        { { 0x60, { 1 } } },
    };
    for (const auto& sequence : sequences)
    {
        IxaSim::LdrUpload ldr;
        for (std::size_t i = 0; i + 1 < sequence.size(); ++i)
            ASSERT_TRUE(ldr.handle(sequence[i].first, sequence[i].second).acknowledged);
        EXPECT_FALSE(ldr.handle(sequence.back().first, sequence.back().second).acknowledged)
            << "command " << int(sequence.back().first) << " after " << sequence.size() - 1 << " commands";
    }
}

TEST(SimLdrUpload, ANewStartBeginsAgain)
{
    IxaSim::LdrUpload ldr;
    startLdr(ldr, 64, 0);
    ldr.handle(0x64, Bytes(32, 0));
    // Starting again mid-upload drops the 32 bytes already taken, so a single 64-byte part then
    // matches the announced 64.
    startLdr(ldr, 64, 0);
    ldr.handle(0x64, Bytes(64, 0));
    EXPECT_TRUE(ldr.handle(0x65, {}).acknowledged);
}

// Gives each position its own value, byte i being (i * 7 + 1) mod 256: 1, 8, 15 and so on. A byte
// that lands in the wrong place therefore changes the image.
Bytes counting(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

TEST(SimPicUpload, AcceptsTheImageWhenTheHostsCheckByteMatches)
{
    const Bytes image = counting(40);
    for (const std::uint8_t first : { 0x5A, 0xDA })
    {
        // The same machine serves two uploads, told apart only by their base command, 0x5A or
        // 0xDA, and the kind name passed in.
        IxaSim::PicUpload pic(first, first == 0x5A ? "pic" : "zqt");
        // The base command is acknowledged but does not start loading; only base + 1 does.
        EXPECT_TRUE(pic.handle(first, {}).acknowledged);
        EXPECT_FALSE(pic.loading());
        EXPECT_TRUE(pic.handle(first + 1, {}).acknowledged);
        EXPECT_TRUE(pic.loading());
        for (std::size_t at = 0; at < image.size(); at += 8)
        {
            const auto part = pic.handle(first + 2, Bytes(image.begin() + at, image.begin() + at + 8));
            EXPECT_TRUE(part.acknowledged);
            // Parts are acknowledged with no reply data. Reply data appears only when the check
            // bytes disagree.
            EXPECT_TRUE(part.data.empty());
        }
        const auto end = pic.handle(first + 3, { IxaSim::checkByte(image) });
        EXPECT_TRUE(end.acknowledged);
        EXPECT_TRUE(end.data.empty());
        ASSERT_TRUE(end.completed.has_value());
        EXPECT_TRUE(end.completed->accepted);
        EXPECT_EQ(end.completed->image, image);
        EXPECT_EQ(end.completed->kind, first == 0x5A ? "pic" : "zqt");
    }
}

TEST(SimPicUpload, AnswersADifferentCheckByteWithItsOwn)
{
    IxaSim::PicUpload pic(0x5A, "pic");
    pic.handle(0x5A, {});
    pic.handle(0x5B, {});
    pic.handle(0x5C, { 1, 2, 3, 4, 5, 6, 7, 8 });
    const auto end = pic.handle(0x5D, { 0x00 });
    EXPECT_TRUE(end.acknowledged);
    // On a mismatch the end is still acknowledged, but the reply carries the simulator's own check
    // byte for bytes 1 to 8, and the image is marked not accepted.
    EXPECT_EQ(end.data, (Bytes { 0xB5 }));
    ASSERT_TRUE(end.completed.has_value());
    EXPECT_FALSE(end.completed->accepted);
}

TEST(SimPicUpload, RefusesPartsOutsideOneToEightBytesAndCommandsOutOfOrder)
{
    IxaSim::PicUpload pic(0x5A, "pic");
    // Before the base command every later command is refused, whatever its data.
    EXPECT_FALSE(pic.handle(0x5B, {}).acknowledged);
    EXPECT_FALSE(pic.handle(0x5C, { 1 }).acknowledged);
    EXPECT_FALSE(pic.handle(0x5D, { 0xFF }).acknowledged);
    pic.handle(0x5A, {});
    pic.handle(0x5B, {});
    // Parts must hold 1 to 8 bytes, and the end command must carry exactly one byte.
    EXPECT_FALSE(pic.handle(0x5C, {}).acknowledged);
    EXPECT_FALSE(pic.handle(0x5C, Bytes(9, 0)).acknowledged);
    EXPECT_TRUE(pic.handle(0x5C, { 9 }).acknowledged);
    EXPECT_FALSE(pic.handle(0x5D, { 1, 2 }).acknowledged);
    // The refused parts did not enter the running check byte.
    const auto end = pic.handle(0x5D, { IxaSim::checkByte({ 9 }) });
    EXPECT_TRUE(end.data.empty());
}

// The power-supply start as the host runs it, after switching the speaker off.
void startPowerSupply(IxaSim::PowerSupplyUpload& upload, std::uint16_t selector, std::uint16_t startCommand)
{
    ASSERT_TRUE(upload.setup(selector, 0));
    ASSERT_EQ(upload.read(1), (std::optional<Bytes>(Bytes { 0x01 })));
    ASSERT_TRUE(upload.setup(startCommand, 0));
    ASSERT_TRUE(upload.write({ 0x55 }).acknowledged);
    ASSERT_TRUE(upload.setup(startCommand + 1, 0));
    ASSERT_TRUE(upload.write({ 0xAA }).acknowledged);
    ASSERT_TRUE(upload.setup(startCommand + 2, 0));
}

struct SupplyCase
{
    std::uint16_t selector, start;
    int target;
};

class SimPowerSupplyUpload : public testing::TestWithParam<SupplyCase>
{
};

TEST_P(SimPowerSupplyUpload, AcceptsTheNegatedSumAndRefusesAnyOther)
{
    // The image is sent as parts of 48, 64 and 32 bytes, covering 144 bytes in all. The checksum
    // that is accepted makes the sum of all image bytes plus checksum 0 modulo 256.
    const auto& param = GetParam();
    const Bytes image = counting(48 * 3);
    std::uint8_t sum = 0;
    for (const auto byte : image)
        sum = static_cast<std::uint8_t>(sum + byte);

    // The second pass sends the right checksum plus 1. It is refused, yet it still yields the
    // completed image and target, marked not accepted.
    for (const bool rightChecksum : { true, false })
    {
        IxaSim::PowerSupplyUpload upload;
        startPowerSupply(upload, param.selector, param.start);
        EXPECT_TRUE(upload.loading());
        EXPECT_TRUE(upload.write(Bytes(image.begin(), image.begin() + 48)).acknowledged);
        EXPECT_TRUE(upload.write(Bytes(image.begin() + 48, image.begin() + 112)).acknowledged); // 64 bytes
        EXPECT_TRUE(upload.write(Bytes(image.begin() + 112, image.end())).acknowledged);
        // The end command is the start command + 3, announced through setup before the checksum
        // byte is written.
        ASSERT_TRUE(upload.setup(param.start + 3, 0));
        const std::uint8_t checksum = static_cast<std::uint8_t>(-sum + (rightChecksum ? 0 : 1));
        const auto end = upload.write({ checksum });
        EXPECT_EQ(end.acknowledged, rightChecksum);
        ASSERT_TRUE(end.completed.has_value());
        EXPECT_EQ(end.completed->accepted, rightChecksum);
        EXPECT_EQ(end.completed->target, param.target);
        EXPECT_EQ(end.completed->image, image);
    }
}

// Selector 0x39 opens start commands 0x08 and 0x0C, for targets 2 and 3. Selector 0x31 opens 0x10
// and 0x14, for targets 4 and 5.
INSTANTIATE_TEST_SUITE_P(Targets, SimPowerSupplyUpload,
                         testing::Values(SupplyCase { 0x39, 0x08, 2 }, SupplyCase { 0x39, 0x0C, 3 },
                                         SupplyCase { 0x31, 0x10, 4 }, SupplyCase { 0x31, 0x14, 5 }));

TEST(SimPowerSupplyUploadOrder, RefusesWhatTheSequenceDoesNotAllow)
{
    {
        IxaSim::PowerSupplyUpload upload; // no selector yet
        // Without a selector, both the start command and the status read are refused.
        EXPECT_FALSE(upload.setup(0x08, 0));
        EXPECT_FALSE(upload.read(1).has_value());
    }
    {
        IxaSim::PowerSupplyUpload upload; // the primary selector does not open the secondary supply
        upload.setup(0x39, 0);
        EXPECT_FALSE(upload.setup(0x10, 0));
    }
    {
        IxaSim::PowerSupplyUpload upload; // the speaker must be switched off
        upload.setup(0x39, 0);
        // The second argument of setup must be 0, which the start here takes as the speaker being
        // off. Passing 1 refuses the start.
        EXPECT_FALSE(upload.setup(0x08, 1));
    }
    {
        IxaSim::PowerSupplyUpload upload; // guard bytes in their order and value
        upload.setup(0x39, 0);
        upload.setup(0x08, 0);
        // After the start, 0x55 must come first. A wrong byte is refused without ending the
        // upload, so 0x55 still succeeds afterwards.
        EXPECT_FALSE(upload.write({ 0xAA }).acknowledged);
        EXPECT_TRUE(upload.write({ 0x55 }).acknowledged);
        EXPECT_FALSE(upload.setup(0x0A, 0)); // the part command before the second start command
        EXPECT_TRUE(upload.setup(0x09, 0));
        // After start + 1 the expected guard byte is 0xAA, so 0x55 is refused here.
        EXPECT_FALSE(upload.write({ 0x55 }).acknowledged);
    }
    {
        IxaSim::PowerSupplyUpload upload; // parts of 1 to 64 bytes
        startPowerSupply(upload, 0x39, 0x08);
        EXPECT_FALSE(upload.write({}).acknowledged);
        EXPECT_FALSE(upload.write(Bytes(65, 0)).acknowledged);
        EXPECT_TRUE(upload.write(Bytes(1, 0)).acknowledged);
        // While an upload for start 0x08 is running, 0x0F (the end command of the 0x0C target) is
        // refused.
        EXPECT_FALSE(upload.setup(0x0F, 0)); // the end command of another target
    }
}

} // namespace
