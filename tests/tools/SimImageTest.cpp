/*
 * Tests three image helpers. findVersionRecord returns the byte after the first 'IXAV' record, and
 * nothing when that record is absent, has no byte after it, or is lower case. readPowerSupplyLabel
 * reads a tag and version from an upload stream that leaves out every fourth byte of each 64-byte
 * block. digestOf is checked against known FNV-1a 64-bit values and for order sensitivity.
 */
#include "Image.h"

#include <gtest/gtest.h>

namespace
{

using Bytes = std::vector<std::uint8_t>;

TEST(SimImage, TheVersionIsTheByteAfterTheFirstRecord)
{
    EXPECT_EQ(IxaSim::findVersionRecord({ 0x00, 'I', 'X', 'A', 'V', 0x52, 'I', 'X', 'A', 'V', 0x11 }), 0x52);
    // The 'IXAX' prefix does not match, so the search goes on to the later 'IXAV'.
    EXPECT_EQ(IxaSim::findVersionRecord({ 'I', 'X', 'A', 'X', 'I', 'X', 'A', 'V', 0x48 }), 0x48);
    EXPECT_FALSE(IxaSim::findVersionRecord({ 'I', 'X', 'A', 'V' }).has_value());
    EXPECT_FALSE(IxaSim::findVersionRecord({ 'i', 'x', 'a', 'v', 0x12 }).has_value());
    EXPECT_FALSE(IxaSim::findVersionRecord({}).has_value());
}

TEST(SimImage, PowerSupplyLabelIsReadFromTheStreamOfPartsWithoutEveryFourthByte)
{
    // The image as the application sends it: 64-byte blocks from address 0, each without
    // its bytes 3, 7, ... 63.
    Bytes image(0x8000, 0xFF);
    // The label sits at offsets 56, 57, 60 and 61 of the last 64-byte block; 0x7FFB and 0x7FFF are
    // left out of the stream, so the label avoids them.
    image[0x7FF8] = 'P';
    image[0x7FF9] = 'B';
    image[0x7FFC] = 1;
    image[0x7FFD] = 12;
    Bytes stream;
    for (std::size_t block = 0; block < image.size(); block += 64)
        for (std::size_t i = 0; i < 64; ++i)
            if (i % 4 != 3)
                stream.push_back(image[block + i]);
    // 512 blocks of 64 bytes, each keeping 48, give 24576 stream bytes.
    ASSERT_EQ(stream.size(), 512u * 48u);

    const auto label = IxaSim::readPowerSupplyLabel(stream);
    EXPECT_EQ(label.tag, "PB");
    EXPECT_EQ(label.major, 1);
    EXPECT_EQ(label.minor, 12);

    // Cutting the last block's 48 bytes removes the label, so an empty tag is expected.
    stream.resize(stream.size() - 48);
    EXPECT_EQ(IxaSim::readPowerSupplyLabel(stream).tag, "");
}

TEST(SimImage, DigestIsFnv1a64)
{
    EXPECT_EQ(IxaSim::digestOf({}), "cbf29ce484222325");
    EXPECT_EQ(IxaSim::digestOf({ 'a' }), "af63dc4c8601ec8c");
    // Swapping two bytes changes the digest, which a plain sum would not.
    EXPECT_NE(IxaSim::digestOf({ 1, 2 }), IxaSim::digestOf({ 2, 1 }));
}

} // namespace
