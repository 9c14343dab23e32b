// An Intel-HEX firmware image as the upload sends it: checked record by record before any
// bus traffic, held as 64 KiB segments, and cut into the parts of its first window.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

// One 64 KiB window of the image; a byte never written reads 0xFF.
struct HexSegment
{
    static constexpr size_t size = 65536;

    HexSegment(juce::uint16 upper, juce::uint16 firstOffset);

    // Stores a byte and widens the used range to hold its offset.
    void store(juce::uint16 offset, juce::uint8 value);

    std::vector<juce::uint8> data;
    juce::uint16 upperAddress;
    juce::uint16 startOffset;
    // 32 bits: a window written from 0x0000 to 0xFFFF spans 65,536 bytes.
    juce::uint32 usedLength = 0;
};

// First and last offset of the first window that the upload sends: whole 64-byte blocks.
struct HexSentRange
{
    juce::uint16 lo = 0;
    juce::uint16 hi = 0;
};

// One part of the upload with the progress value to show once it is acknowledged.
struct HexPart
{
    std::array<unsigned char, 48> bytes {};
    int size = 0;
    double progress = 0.0;
};

class IntelHexImage
{
public:
    static constexpr int maxSegments = 255;

    // Reads the image as text up to its first zero byte. Record n is the text after the
    // n-th ':'; the text before the first ':' (numbered 0) may hold only blanks and line ends.
    // The walk stops after the end-of-file record and ignores whatever follows it.
    // The image is refused at the first record that fails, for one reason:
    //   "character"        anything but hexadecimal digits, blanks and line ends;
    //   "length"           not byte count + 5 bytes (a half byte and an empty record too),
    //                      or an address record (types 2, 4) of other than two bytes;
    //   "checksum"         the bytes do not sum to 0 modulo 256;
    //   "segment"          a type-2 record with a base other than 0;
    //   "address"          a data record running past address 0xFFFFFFFF;
    //   "upper addresses"  data at more than 255 upper addresses;
    //   "no end record"    (the last record) no end-of-file record;
    //   "no data"          (the end record) nothing in the first 64 KiB, or data only at 0.
    // An empty text is refused without a record.
    explicit IntelHexImage(const juce::MemoryBlock& image);

    bool isValid() const { return refusal.isEmpty(); }

    // For a refused image, the lines to log in order; the caller adds its device line.
    const juce::StringArray& getRefusal() const { return refusal; }

    int getSegmentCount() const { return static_cast<int>(segments.size()); }
    // Segments in the order their upper addresses first held data; none when refused.
    const HexSegment& getSegment(int index) const { return *segments[static_cast<size_t>(index)]; }

    // The first 64 KiB window (upper address 0), the only one sent; nullptr when refused.
    const HexSegment* getFirstWindow() const;
    // From the block of the lowest to the block of the highest offset written in the first
    // window; 0 and 0 when refused.
    HexSentRange getSentRange() const;

    // The sent range in sending order: 8-byte parts for the processors of a speaker and
    // its ZQT (targets 0 and 1); for a power supply (2 to 5) one 48-byte part per 64-byte
    // block, the block without its every fourth byte. Empty for other targets or when refused.
    std::vector<HexPart> getParts(int target) const;

    // Power supplies (targets 2 to 5): the tag at 0x7FF8 must name the target ("PA", "PB",
    // "SA", "SB"); the version bytes follow at 0x7FFC and 0x7FFD.
    bool tagFitsTarget(int target) const;
    juce::uint8 getPowerSupplyMajor() const;
    juce::uint8 getPowerSupplyMinor() const;
    // " expecting to upload Primary SMPS App version: 1.2"; empty for other targets.
    juce::String getExpectingText(int target) const;

private:
    // The slot of the segment for the address's upper 16 bits, created when the image has
    // none yet; nullopt when all slots are taken.
    std::optional<size_t> findSegment(juce::uint32 address);
    void parse(const char* text, size_t length);
    // Places the data bytes of a record; false when they need a segment beyond the last slot.
    bool storeData(const std::vector<juce::uint8>& bytes, juce::uint32 upper, juce::uint32& highest);
    void refuse(size_t record, const char* reason);
    juce::uint8 firstWindowByte(juce::uint16 offset) const;

    std::vector<std::unique_ptr<HexSegment>> segments;
    juce::StringArray refusal;

    JUCE_DECLARE_NON_COPYABLE(IntelHexImage)
};
