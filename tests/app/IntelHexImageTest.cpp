// Intel-HEX images as the upload reads them: accepted texts with their first window and sent
// range, every refusal with its log lines, the parts of both part sizes and the power-supply
// tag. The first window of every accepted image is checked against srec_cat as well.
#include "IntelHexImage.h"
#include "AppTestSupport.h"
#include "HexWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using IxaAppTest::Bytes;
using IxaAppTest::HexWriter;
using IxaAppTest::record;
using IxaAppTest::TextStyle;

// One window covers the 16-bit offsets 0 to 0xFFFF, so each expected window built below is this
// long, as is the srec_cat crop of 0 to 0x10000.
constexpr size_t windowSize = 65536;

// A record whose byte count says something else than its payload, with a checksum that fits.
Bytes recordWithCount(std::uint8_t count, std::uint16_t address, const Bytes& payload)
{
    // Starts from a well-formed data record, whose first byte is its count and whose last byte is
    // its checksum, then changes only those two bytes.
    auto bytes = record(0, address, payload);
    bytes.front() = count;
    // All bytes of a record sum to zero modulo 256, so raising the count by d must lower the
    // checksum by d. Count 5 over 4 bytes lowers it by 1. For count 3, the unsigned 3 - 4 wraps,
    // and after the cast to a byte it raises the checksum by 1.
    bytes.back() = static_cast<std::uint8_t>(bytes.back() - (count - payload.size()));
    return bytes;
}

// Gives first, first + 1 and so on, wrapping past 255 through the cast; counting(4, 9) is 09 0A 0B
// 0C.
Bytes counting(size_t size, std::uint8_t first = 0)
{
    Bytes bytes(size);

    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);

    return bytes;
}

IntelHexImage parse(const std::string& text)
{
    // The block takes text.size() bytes, so zero bytes inside the text reach the parser, which the
    // zero-byte cases need.
    return IntelHexImage(juce::MemoryBlock(text.data(), text.size()));
}

Bytes windowOf(const IntelHexImage& image)
{
    const auto* window = image.getFirstWindow();
    // An image without a first window gives an empty vector, which differs from every 65536-byte
    // expectation.
    return window != nullptr ? window->data : Bytes {};
}

using Runs = std::vector<std::pair<std::uint16_t, Bytes>>;

// The first window as a flasher would expect it: the runs over a window of 0xFF.
Bytes expectedWindow(const Runs& runs)
{
    // Bytes that no run covers stay 0xFF. Each run's offset plus length must stay within the
    // window, and a later run overwrites an earlier one where they overlap.
    Bytes window(windowSize, 0xFF);

    for (const auto& [offset, bytes] : runs)
        std::copy(bytes.begin(), bytes.end(), window.begin() + offset);

    return window;
}

std::string describeDifference(const Bytes& actual, const Bytes& expected)
{
    // A size mismatch is reported first, so the loop below only compares vectors of equal length.
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.size()) + " instead of " + std::to_string(expected.size());

    for (size_t i = 0; i < actual.size(); ++i)
        if (actual[i] != expected[i])
            return "first difference at offset " + std::to_string(i) + ": " + std::to_string(actual[i]) + " instead of "
                 + std::to_string(expected[i]);

    return "equal";
}

struct AcceptedCase
{
    // Shown by SCOPED_TRACE so a failure names its case.
    std::string name;
    std::string text;
    // Runs laid over 0xFF give the expected first window, as expectedWindow builds it.
    Runs window;
    // The sent range. Every case here expects it widened outward to whole 64-byte blocks: data at
    // 0x0041 to 0x0047 gives 0x0040 to 0x007F, and 0x0085 to 0x0203 gives 0x0080 to 0x023F.
    std::uint16_t lo = 0, hi = 0;
    // One segment per upper address that receives bytes, including the next upper address a record
    // spills into.
    int segmentCount = 1;
    // One record a line with nothing between its digits: the form srec_cat reads.
    bool lineByLine = true;
};

const std::vector<AcceptedCase>& acceptedCases()
{
    // Built once on first use and shared by the acceptance test and the srec_cat comparison.
    static const std::vector<AcceptedCase> cases = [] {
        std::vector<AcceptedCase> c;
        // 32 counting bytes in two records at 0x0000 and 0x0010, written in the text style the
        // case names describe.
        const auto twoRecords = [](TextStyle style) {
            return HexWriter(std::move(style)).data(0x0000, counting(16)).data(0x0010, counting(16, 16)).end().str();
        };

        c.push_back({ "upper case, CR LF", twoRecords({}), { { 0x0000, counting(32) } }, 0x0000, 0x003F });
        c.push_back({ "lower case, LF", twoRecords({ true, "\n", "" }), { { 0x0000, counting(32) } }, 0x0000, 0x003F });
        // The separators inside records make this false, so the srec_cat comparison skips it.
        c.push_back({ "blanks and tabs between the bytes", twoRecords({ false, "\r\n", " \t" }),
                      { { 0x0000, counting(32) } }, 0x0000, 0x003F, 1, false });
        // Start-address records of types 3 and 5 sit between the data records and change nothing
        // in the window.
        c.push_back({ "records of types 3 and 5",
                      HexWriter().data(0x0000, counting(16)).startSegmentAddress().startLinearAddress()
                          .data(0x0010, counting(16, 16)).end().str(),
                      { { 0x0000, counting(32) } }, 0x0000, 0x003F });
        // A segment base of 0 is accepted; any other base is refused with "segment" among the
        // refused cases.
        c.push_back({ "a type-2 record with base 0",
                      HexWriter().segmentBase(0).data(0x0100, counting(4, 9)).end().str(),
                      { { 0x0100, counting(4, 9) } }, 0x0100, 0x013F });
        // The 16 bytes at 0xFFF8 split: 8 stay at the top of upper 0 and 8 go to upper 1, which
        // makes the second segment. The record at 0x0100 after it still lands in upper 0.
        c.push_back({ "a record running past 0xFFFF keeps the upper address of later records",
                      HexWriter().upper(0).data(0xFFF8, counting(16)).data(0x0100, { 0xA1, 0xA2 }).end().str(),
                      { { 0x0100, { 0xA1, 0xA2 } }, { 0xFFF8, counting(8) } }, 0x0100, 0xFFFF, 2 });
        // The first 16 bytes go to upper 1, outside the window. Only the 4 bytes at 0x0050 count,
        // in block 0x0040 to 0x007F.
        c.push_back({ "a type-4 record moves later records",
                      HexWriter().upper(1).data(0x0000, counting(16)).upper(0).data(0x0050, counting(4, 0x50)).end().str(),
                      { { 0x0050, counting(4, 0x50) } }, 0x0040, 0x007F, 2 });
        // Records need not rise; the range runs from the lowest byte's block to the highest byte's
        // block.
        c.push_back({ "descending addresses",
                      HexWriter().data(0x0200, counting(4, 1)).data(0x0100, counting(4, 2)).data(0x0085, counting(4, 3))
                          .end().str(),
                      { { 0x0085, counting(4, 3) }, { 0x0100, counting(4, 2) }, { 0x0200, counting(4, 1) } }, 0x0080,
                      0x023F });
        // Upper addresses 1 and 0xF0 take bytes but never enter the first window, yet each adds a
        // segment, for 3 in all.
        c.push_back({ "data above the first 64 KiB",
                      HexWriter().upper(1).data(0x0000, counting(16)).upper(0x00F0).data(0x1234, counting(4))
                          .upper(0).data(0x0040, counting(4, 0x77)).end().str(),
                      { { 0x0040, counting(4, 0x77) } }, 0x0040, 0x007F, 3 });
        // Eight bytes from 0xFFF8 under upper 0xFFFF end exactly at the last 32-bit address and
        // are accepted. Sixteen bytes there are refused with "address".
        c.push_back({ "a record ending at 0xFFFFFFFF",
                      HexWriter().data(0x0010, counting(4, 1)).upper(0xFFFF).data(0xFFF8, counting(8, 0x20)).end().str(),
                      { { 0x0010, counting(4, 1) } }, 0x0000, 0x003F, 2 });
        // A single block: 0x0041 to 0x0047 widens to 0x0040 to 0x007F.
        c.push_back({ "a range inside one block", HexWriter().data(0x0041, counting(7, 1)).end().str(),
                      { { 0x0041, counting(7, 1) } }, 0x0040, 0x007F });
        c.push_back({ "a range across a block boundary",
                      HexWriter().data(0x003F, { 0x11 }).data(0x0040, { 0x22 }).end().str(),
                      { { 0x003F, { 0x11, 0x22 } } }, 0x0000, 0x007F });
        // The highest byte, 0xFFC1, lies in the last block, so hi is 0xFFFF and never goes past
        // the window.
        c.push_back({ "a highest offset at or above 0xFFC0",
                      HexWriter().data(0xFFC1, { 0x33 }).data(0x1000, { 0x44 }).end().str(),
                      { { 0x1000, { 0x44 } }, { 0xFFC1, { 0x33 } } }, 0x1000, 0xFFFF });
        // 201 bytes from offset 0 end at 0x00C8, inside block 0x00C0 to 0x00FF, hence hi 0x00FF.
        c.push_back({ "a PIC image over offsets 0 to 200", HexWriter().pattern(0, 201).end().str(),
                      { { 0x0000, HexWriter::patternBytes(0, 201) } }, 0x0000, 0x00FF });
        // Offset 0x0010 is written again with the pattern's own byte there. A second write of an
        // address is accepted, and the window stays the plain pattern.
        c.push_back({ "the whole window, then a byte written again",
                      HexWriter().pattern(0, 0x10000).data(0x0010, HexWriter::patternBytes(0x10, 1)).end().str(),
                      { { 0x0000, HexWriter::patternBytes(0, 0x10000) } }, 0x0000, 0xFFFF });
        // Blank lines before the first colon are skipped, and records after the end record are not
        // read. Other characters after it are refused, as the 0x1A case shows.
        c.push_back({ "blank lines before the first record and records after the end record",
                      HexWriter().raw("\r\n \r\n").data(0x0020, { 0x55 }).end().raw(":not read\r\n").str(),
                      { { 0x0020, { 0x55 } } }, 0x0000, 0x003F });
        // The length-4 constructor keeps the zero byte in the string; a plain C string would end
        // before it. Parsing stops there, so ":zz" is never read.
        c.push_back({ "a zero byte ends the text",
                      HexWriter().data(0x0020, { 0x55 }).end().raw(std::string("\0:zz", 4)).str(),
                      { { 0x0020, { 0x55 } } }, 0x0000, 0x003F });
        // Colons follow one another with nothing between the records, a form srec_cat is not
        // given.
        c.push_back({ "records without line ends",
                      HexWriter({ false, "", "" }).data(0x0020, { 0x55 }).data(0x0021, { 0x66 }).end().str(),
                      { { 0x0020, { 0x55, 0x66 } } }, 0x0000, 0x003F, 1, false });

        // Writes maxSegments upper addresses, each with one byte of value upper + 1 at offset 0.
        // Only upper 0 is in the first window, so the window holds 0x01 at offset 0, and the count
        // reaches the limit exactly.
        HexWriter manyUppers;

        for (std::uint16_t upper = 0; upper < IntelHexImage::maxSegments; ++upper)
            manyUppers.upper(upper).data(0x0000, { static_cast<std::uint8_t>(upper + 1) });

        c.push_back({ "255 upper addresses", manyUppers.end().str(), { { 0x0000, { 0x01 } } }, 0x0000, 0x003F,
                      IntelHexImage::maxSegments });
        return c;
    }();
    return cases;
}

struct RefusedCase
{
    std::string name;
    std::string text;
    // The exact lines getRefusal must return, in order.
    std::vector<std::string> lines;
};

std::string inserted(std::string text, size_t position, const std::string& more)
{
    // text is taken by value, so the caller's string stays as it was.
    return text.insert(position, more);
}

std::vector<std::string> invalidAt(int record, const std::string& reason)
{
    // Records are numbered from 1. Text read before the first colon reports record 0, and a stray
    // character between records reports the last record begun. The form feed after record 1 is
    // reported at record 1, and 0x1A after the end record at record 2.
    return { "Hex file invalid at record " + std::to_string(record) + ": " + reason, "No valid data in hex file" };
}

std::vector<RefusedCase> refusedCases()
{
    // Record 1 of most refused texts, well-formed, so the fault lies in a later record.
    const auto good = record(0, 0x0000, counting(4));
    // Flipping the lowest bit of the checksum leaves a record that is otherwise well-formed.
    const auto badChecksum = [] {
        auto bytes = record(0, 0x0010, counting(4));
        bytes.back() ^= 0x01;
        return bytes;
    }();
    // Loops one past maxSegments. Upper k is record 2k + 1 and its data record is 2k + 2, so the
    // refusal for upper 255 is expected at its data record 512, not at the type-4 record 511.
    HexWriter tooManyUppers;

    for (std::uint16_t upper = 0; upper <= IntelHexImage::maxSegments; ++upper)
        tooManyUppers.upper(upper).data(0x0000, { 0x01 });

    // For "no data" the number is that of the end record: 3 after upper, data and end. In the
    // one-byte-past case, the address fault at record 3 stops parsing before the bad checksum of
    // record 4 is reached.
    return {
        { "a wrong checksum", HexWriter().add(good).add(badChecksum).end().str(), invalidAt(2, "checksum") },
        { "a byte count above the data", HexWriter().add(good).add(recordWithCount(5, 0x10, counting(4))).end().str(),
          invalidAt(2, "length") },
        { "a byte count below the data", HexWriter().add(recordWithCount(3, 0x10, counting(4))).end().str(),
          invalidAt(1, "length") },
        { "a record of four bytes", HexWriter().add(good).raw(":00000001\r\n").str(), invalidAt(2, "length") },
        { "half a byte after the checksum", HexWriter().add(good).raw(":00000001FF0\r\n").str(), invalidAt(2, "length") },
        { "an empty record between two colons", HexWriter().add(good).raw(":").end().str(), invalidAt(2, "length") },
        { "a colon alone on a line", HexWriter().add(good).raw(":\r\n").end().str(), invalidAt(2, "length") },
        { "an address record of one byte", HexWriter().add(good).add(record(4, 0, { 0x00 })).end().str(),
          invalidAt(2, "length") },
        { "a segment record of no byte", HexWriter().add(record(2, 0, {})).add(good).end().str(), invalidAt(1, "length") },
        { "a letter that is no hexadecimal digit", HexWriter().add(good).raw(":0100000G41\r\n").end().str(),
          invalidAt(2, "character") },
        { "a Latin-1 character", inserted(HexWriter().add(good).end().str(), 3, "\xE9"), invalidAt(1, "character") },
        { "text after the end record", HexWriter().add(good).end().raw("\x1A").str(), invalidAt(2, "character") },
        { "a form feed between records", HexWriter().add(good).raw("\f").end().str(), invalidAt(1, "character") },
        { "text before the first colon", HexWriter().raw("firmware\r\n").add(good).end().str(), invalidAt(0, "character") },
        { "hexadecimal digits before the first colon", HexWriter().raw("1234\r\n").add(good).end().str(),
          invalidAt(0, "character") },
        { "a segment base other than 0", HexWriter().add(good).segmentBase(0x1000).end().str(), invalidAt(2, "segment") },
        // Its last bytes would land at address 0, over the start of the image.
        { "a record running past 0xFFFFFFFF", HexWriter().add(good).upper(0xFFFF).data(0xFFF8, counting(16)).end().str(),
          invalidAt(3, "address") },
        { "a record one byte past 0xFFFFFFFF",
          HexWriter().add(good).upper(0xFFFF).data(0xFFF9, counting(8)).add(badChecksum).end().str(),
          invalidAt(3, "address") },
        { "256 upper addresses", tooManyUppers.end().str(), invalidAt(512, "upper addresses") },
        { "no end record", HexWriter().add(good).add(record(0, 0x0010, counting(4))).str(),
          invalidAt(2, "no end record") },
        { "the end record cut off by a zero byte", HexWriter().add(good).raw(std::string("\0", 1)).end().str(),
          invalidAt(1, "no end record") },
        { "blanks only", "\r\n \r\n", invalidAt(0, "no end record") },
        { "an end record alone", HexWriter().end().str(), invalidAt(1, "no data") },
        { "data only at address 0", HexWriter().data(0x0000, { 0x42 }).end().str(), invalidAt(2, "no data") },
        { "data only above the first window", HexWriter().upper(1).add(good).end().str(), invalidAt(3, "no data") },
        { "an empty text", "", { "No data in hex file" } },
        { "a zero byte first", HexWriter().raw(std::string("\0", 1)).add(good).end().str(), { "No data in hex file" } },
    };
}
} // namespace

TEST(IntelHexImageTest, AcceptedImagesGiveTheirFirstWindowAndRange)
{
    for (const auto& c : acceptedCases())
    {
        SCOPED_TRACE(c.name);
        const auto image = parse(c.text);

        // ASSERT ends the whole test at the first invalid case, printing the refusal lines. Later
        // cases are then left unchecked.
        ASSERT_TRUE(image.isValid()) << image.getRefusal().joinIntoString("\n");
        EXPECT_TRUE(image.getRefusal().isEmpty());
        EXPECT_EQ(image.getSegmentCount(), c.segmentCount);
        const auto window = windowOf(image);
        // Comparing with == inside EXPECT_TRUE keeps a failure to describeDifference's one line
        // instead of printing two 65536-byte vectors.
        EXPECT_TRUE(window == expectedWindow(c.window)) << describeDifference(window, expectedWindow(c.window));
        EXPECT_EQ(image.getSentRange().lo, c.lo);
        EXPECT_EQ(image.getSentRange().hi, c.hi);
    }
}

TEST(IntelHexImageTest, RefusedImagesGiveTheirLogLinesAndNothingToSend)
{
    for (const auto& c : refusedCases())
    {
        SCOPED_TRACE(c.name);
        const auto image = parse(c.text);

        // For every refused text the image must give nothing to send, whatever the target.
        EXPECT_FALSE(image.isValid());
        std::vector<std::string> lines;

        for (const auto& line : image.getRefusal())
            lines.push_back(line.toStdString());

        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(image.getFirstWindow(), nullptr);

        // Targets 0 and 1 take PIC parts and 2 to 5 power-supply parts, so this covers each target
        // the parts tests use.
        for (int target = 0; target <= 5; ++target)
        {
            EXPECT_TRUE(image.getParts(target).empty()) << "target " << target;
            EXPECT_FALSE(image.tagFitsTarget(target)) << "target " << target;
        }
    }
}

// srec_cat reads the same text on its own; its first 64 KiB must be our first window.
TEST(IntelHexImageTest, FirstWindowEqualsWhatSrecCatMakesOfTheImage)
{
    IxaAppTest::TemporaryFolder folder;
    // Counts the compared cases and numbers their files, so each case writes a pair of its own.
    int compared = 0;

    for (const auto& c : acceptedCases())
    {
        // srec_cat is given only texts with one record per line and nothing between the digits.
        if (!c.lineByLine)
            continue;

        SCOPED_TRACE(c.name);
        const auto input = folder.path() + "/image" + std::to_string(compared) + ".hex";
        const auto output = folder.path() + "/image" + std::to_string(compared) + ".bin";
        // Binary mode writes CR LF unchanged. The temporary stream is flushed and closed at the
        // end of this statement, before srec_cat reads the file.
        std::ofstream(input, std::ios::binary) << c.text;

        // -crop keeps offsets 0 to 0xFFFF, and -fill puts 0xFF over that range where nothing was
        // written. The output is therefore exactly 65536 bytes, laid out like our window.
        const auto result = IxaAppTest::runCommand({ "srec_cat", input, "-intel", "-crop", "0", "0x10000", "-fill", "0xFF",
                                                     "0", "0x10000", "-o", output, "-binary" });
        // A missing tool fails the test here instead of passing it without comparing.
        ASSERT_EQ(result.exitCode, 0) << "srec_cat (Debian package srecord) failed or is missing";

        const auto reference = IxaAppTest::readFile(output);
        const Bytes referenceWindow(reference.begin(), reference.end());
        const auto window = windowOf(parse(c.text));
        EXPECT_TRUE(window == referenceWindow) << describeDifference(window, referenceWindow);
        ++compared;
    }

    // Of the 19 accepted cases, 17 are line by line. The floor of 15 keeps the test from passing
    // after most cases have been skipped.
    EXPECT_GE(compared, 15);
}

TEST(IntelHexImageTest, DataOutsideTheFirstWindowStaysInItsOwnSegments)
{
    // Bytes go to upper 2, then upper 0. The record at 0xFFF8 spills 8 bytes into upper 1, so
    // three segments arise.
    const auto image = parse(HexWriter().upper(2).data(0x0010, counting(4, 1)).upper(0).data(0xFFF8, counting(16, 0x20))
                                 .data(0x0008, { 0x99 }).end().str());
    ASSERT_TRUE(image.isValid());
    ASSERT_EQ(image.getSegmentCount(), 3);

    struct Expected
    {
        std::uint16_t upperAddress, startOffset;
        std::uint32_t usedLength;
        Runs runs;
    };
    // Segments are expected in the order their upper addresses first receive bytes, not sorted by
    // upper address. usedLength runs from startOffset to the highest byte: for upper 0 that is
    // 0xFFFF + 1 - 0x0008 = 0xFFF8.
    const Expected expected[] = {
        { 2, 0x0010, 4, { { 0x0010, counting(4, 1) } } },
        { 0, 0x0008, 0xFFF8, { { 0x0008, { 0x99 } }, { 0xFFF8, counting(8, 0x20) } } },
        { 1, 0x0000, 8, { { 0x0000, counting(8, 0x28) } } },
    };

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const auto& segment = image.getSegment(i);
        EXPECT_EQ(segment.upperAddress, expected[i].upperAddress);
        EXPECT_EQ(segment.startOffset, expected[i].startOffset);
        EXPECT_EQ(segment.usedLength, expected[i].usedLength);
        // Each segment holds a full 64 KiB with 0xFF wherever it was never written, like the first
        // window.
        EXPECT_TRUE(segment.data == expectedWindow(expected[i].runs));
    }

    // Compared by address: the first window is the segment for upper 0, here index 1, not a copy
    // of it.
    EXPECT_EQ(image.getFirstWindow(), &image.getSegment(1));
}

TEST(IntelHexImageTest, PicTargetsGetTheRangeInEightBytePartsInOrder)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::uint32_t firstOffset, partCount;
    };
    // Parts cover the sent range, not only the written bytes. 0 to 0xFF is 256 / 8 = 32 parts,
    // 0xFF80 to 0xFFFF gives 16, and one byte at 0x1234 sends block 0x1200 to 0x123F as 8 parts.
    const Case cases[] = {
        { "offsets 0 to 200", HexWriter().pattern(0, 201).end().str(), 0, 32 },
        { "up to the top of the window", HexWriter().pattern(0xFF80, 0x80).end().str(), 0xFF80, 16 },
        { "one byte", HexWriter().data(0x1234, { 0x42 }).end().str(), 0x1200, 8 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto image = parse(c.text);
        ASSERT_TRUE(image.isValid());
        // The first window is the reference, so unwritten bytes inside the range are expected as
        // 0xFF.
        const auto& window = image.getFirstWindow()->data;

        for (int target : { 0, 1 })
        {
            const auto parts = image.getParts(target);
            ASSERT_EQ(parts.size(), c.partCount) << "target " << target;

            for (size_t k = 0; k < parts.size(); ++k)
            {
                const auto offset = c.firstOffset + 8 * k;
                ASSERT_EQ(parts[k].size, 8);
                // Only the first 8 bytes of a part are compared, the count the size field gives.
                EXPECT_TRUE(std::equal(parts[k].bytes.begin(), parts[k].bytes.begin() + 8, window.begin() + offset))
                    << "part " << k;
                // The progress of part k is (k + 1) / count, so the last part reaches exactly 1.
                EXPECT_DOUBLE_EQ(parts[k].progress, static_cast<double>(k + 1) / c.partCount) << "part " << k;
            }
        }
    }

    // The part at offset 200 holds the last data byte, then bytes never written.
    const auto parts = parse(HexWriter().pattern(0, 201).end().str()).getParts(0);
    // Part 25 starts at 25 * 8 = 200, so it holds the last written byte and then 7 unwritten ones.
    const Bytes part25(parts[25].bytes.begin(), parts[25].bytes.begin() + 8);
    EXPECT_EQ(part25, (Bytes { HexWriter::patternByte(200), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }));
    // The last part of the window-top case ends with the byte at 0xFFFF.
    EXPECT_EQ(parse(HexWriter().pattern(0xFF80, 0x80).end().str()).getParts(0).back().bytes[7],
              HexWriter::patternByte(0xFFFF));
}

TEST(IntelHexImageTest, PowerSupplyTargetsGetEachBlockWithoutItsEveryFourthByte)
{
    HexWriter writer;
    // The pattern fills 0 to 0x7FF7 and the tag block fills 0x7FF8 to 0x7FFF. The range 0 to
    // 0x7FFF is 32768 bytes, or 512 blocks of 64.
    writer.pattern(0, 0x7FF8).data(0x7FF8, { 'P', 'B', 0x01, 0x02, 12, 7, 0x03, 0x04 }).end();
    const auto image = parse(writer.str());
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getSentRange().lo, 0x0000);
    EXPECT_EQ(image.getSentRange().hi, 0x7FFF);

    for (int target = 2; target <= 5; ++target)
    {
        SCOPED_TRACE(target);
        const auto parts = image.getParts(target);
        ASSERT_EQ(parts.size(), 512u);

        // The last part is left out here because it holds the tag bytes, which are checked below.
        for (size_t k = 0; k < parts.size() - 1; ++k)
        {
            Bytes expected;

            // Positions 3, 7, 11 and so on are dropped, so each 64-byte block gives 48 bytes.
            for (std::uint32_t position = 0; position < 64; ++position)
                if (position % 4 != 3)
                    expected.push_back(HexWriter::patternByte(static_cast<std::uint32_t>(64 * k) + position));

            ASSERT_EQ(parts[k].size, 48);
            ASSERT_EQ(Bytes(parts[k].bytes.begin(), parts[k].bytes.end()), expected) << "part " << k;
            ASSERT_DOUBLE_EQ(parts[k].progress, static_cast<double>(k + 1) / 512) << "part " << k;
        }

        // Block 0x7FC0: tag at 56 and 57, version at 60 and 61; 59 and 63 stay behind.
        const auto& last = parts.back();
        // The tag block starts at 0x7FF8 - 0x7FC0 = 56 in the last block. A kept position p sits
        // at p - p / 4 in the part: 56 goes to 42, 58 to 44, 60 to 45 and 62 to 47.
        EXPECT_EQ(last.bytes[42], 'P');
        EXPECT_EQ(last.bytes[43], 'B');
        EXPECT_EQ(last.bytes[44], 0x01);
        EXPECT_EQ(last.bytes[45], 12);
        EXPECT_EQ(last.bytes[46], 7);
        EXPECT_EQ(last.bytes[47], 0x03);
        EXPECT_DOUBLE_EQ(last.progress, 1.0);
    }

    // Targets outside 0 to 5 get no parts even from a valid image.
    for (int target : { -1, 6, 9 })
        EXPECT_TRUE(image.getParts(target).empty()) << "target " << target;
}

TEST(IntelHexImageTest, PowerSupplyTagMustNameTheTarget)
{
    struct Case
    {
        std::string tag;
        int fittingTarget; // -1: none
        std::string expecting;
    };
    const Case cases[] = {
        { "PA", 2, " expecting to upload Primary SMPS App version: 12.7" },
        { "PB", 3, " expecting to upload Primary SMPS Bootloader version: 12.7" },
        { "SA", 4, " expecting to upload Secondary SMPS App version: 12.7" },
        { "SB", 5, " expecting to upload Secondary SMPS Bootloader version: 12.7" },
        { "pa", -1, "" },
        { "AP", -1, "" },
        { "SC", -1, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tag);
        // The two tag letters go at 0x7FF8, and the version bytes 12 and 7 at 0x7FFC and 0x7FFD.
        const auto image = parse(HexWriter().data(0x0000, counting(8))
                                     .data(0x7FF8, { static_cast<std::uint8_t>(c.tag[0]), static_cast<std::uint8_t>(c.tag[1]),
                                                     0xFF, 0xFF, 12, 7, 0xFF, 0xFF })
                                     .end().str());
        ASSERT_TRUE(image.isValid());
        // The version is read whether or not the tag fits, so the lower-case, swapped and unknown
        // tags report 12.7 as well.
        EXPECT_EQ(image.getPowerSupplyMajor(), 12);
        EXPECT_EQ(image.getPowerSupplyMinor(), 7);

        // A tag is matched exactly, letter case and order included. Each tag fits at most one
        // target; PIC targets 0 and 1 and target 6 never fit.
        for (int target = 0; target <= 6; ++target)
            EXPECT_EQ(image.tagFitsTarget(target), target == c.fittingTarget) << "target " << target;

        if (c.fittingTarget >= 0)
            EXPECT_EQ(image.getExpectingText(c.fittingTarget), juce::String(c.expecting));
    }

    // No tag at all: the bytes were never written.
    const auto untagged = parse(HexWriter().pattern(0, 0x100).end().str());
    ASSERT_TRUE(untagged.isValid());

    for (int target = 2; target <= 5; ++target)
        EXPECT_FALSE(untagged.tagFitsTarget(target)) << "target " << target;

    // The tag bytes were never written, so the version reads as 0xFF, 0xFF. The text for a
    // power-supply target still appears, while a PIC target gets an empty text.
    EXPECT_EQ(untagged.getExpectingText(2), " expecting to upload Primary SMPS App version: 255.255");
    EXPECT_EQ(untagged.getExpectingText(0), juce::String());
}
