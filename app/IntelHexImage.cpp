/*
 * Parses Intel-HEX text into 64 KiB windows of bytes, each keyed by the upper 16 address bits, and
 * refuses the whole file at the first bad record, leaving only refusal lines. Records are split on
 * ":", decoded from hex pairs and checked for length, checksum and address-record rules; data
 * bytes go into segments made on demand, up to maxSegments. Only the window with upper address 0
 * is then used: its used span, widened to 64-byte blocks, is cut into upload parts for a PIC or
 * power-supply target, and its bytes at 0x7FF8-0x7FFD give a power-supply tag and version.
 */
#include "IntelHexImage.h"

#include <algorithm>
#include <cstring>

namespace
{
// Byte count, two address bytes and type in front of the data, the checksum after it.
constexpr size_t recordOverhead = 5;
// The index of the first data byte, after the byte count, two address bytes and type.
constexpr size_t firstDataByte = 4;

constexpr juce::uint8 dataRecord = 0;
constexpr juce::uint8 endOfFileRecord = 1;
constexpr juce::uint8 extendedSegmentAddressRecord = 2;
constexpr juce::uint8 extendedLinearAddressRecord = 4;

// A PIC part carries 8 bytes; a power-supply part carries 48, a 64-byte block less every fourth
// byte.
constexpr int picPartSize = 8;
constexpr int powerSupplyPartSize = 48;
constexpr juce::uint32 blockSize = 64;

// Targets 2-5 are the power supplies; powerSupplyTags and powerSupplyExpectations are indexed by
// target - 2.
constexpr int firstPowerSupplyTarget = 2;
constexpr int lastPowerSupplyTarget = 5;
constexpr juce::uint16 tagOffset = 0x7FF8;
constexpr juce::uint16 majorOffset = 0x7FFC;
constexpr juce::uint16 minorOffset = 0x7FFD;

// Indexed by target - 2.
constexpr const char* powerSupplyTags[] = { "PA", "PB", "SA", "SB" };
constexpr const char* powerSupplyExpectations[] = {
    " expecting to upload Primary SMPS App version: ",
    " expecting to upload Primary SMPS Bootloader version: ",
    " expecting to upload Secondary SMPS App version: ",
    " expecting to upload Secondary SMPS Bootloader version: ",
};

bool isPicTarget(int target)
{
    return target == 0 || target == 1;
}

bool isPowerSupplyTarget(int target)
{
    return target >= firstPowerSupplyTarget && target <= lastPowerSupplyTarget;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBlankOrLineEnd(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

enum class Piece
{
    empty,
    record,
    badCharacter,
    halfByte
};

// Pairs of hexadecimal digits of either case give the bytes; blanks and line ends between
// them are skipped, anything else spoils the piece.
Piece decodePiece(const char* begin, const char* end, std::vector<juce::uint8>& bytes)
{
    bytes.clear();
    // -1 while no high nibble is pending.
    int highNibble = -1;

    for (auto* c = begin; c != end; ++c)
    {
        if (isBlankOrLineEnd(*c))
            continue;

        const auto value = hexDigitValue(*c);

        if (value < 0)
            return Piece::badCharacter;

        if (highNibble < 0)
        {
            highNibble = value;
        }
        else
        {
            // For example, "1A" gives 0x1A, which is 26.
            bytes.push_back(static_cast<juce::uint8>(highNibble * 16 + value));
            highNibble = -1;
        }
    }

    // An odd count of hex digits leaves a nibble over.
    if (highNibble >= 0)
        return Piece::halfByte;

    return bytes.empty() ? Piece::empty : Piece::record;
}

bool checksumFits(const std::vector<juce::uint8>& bytes)
{
    unsigned sum = 0;

    for (auto b : bytes)
        sum += b;

    // The bytes, checksum included, must sum to a multiple of 256. For example, 0x02 + 0x00 + 0x00
    // + 0x04 + 0x00 + 0x01 + 0xF9 = 0x100.
    return (sum & 0xFF) == 0;
}

// Why a piece after a ':' cannot be used as a record; nullptr when it can.
const char* recordFault(Piece decoded, const std::vector<juce::uint8>& bytes)
{
    if (decoded == Piece::badCharacter)
        return "character";

    // The decoded test comes first, so bytes[0] is read only when at least one byte exists. An end
    // record ":00000001FF" has count 0 and 5 bytes.
    if (decoded != Piece::record || bytes.size() != bytes[0] + recordOverhead)
        return "length";

    if (!checksumFits(bytes))
        return "checksum";

    // Types other than 0, 1, 2 and 4 pass here, and parse stores nothing for them.
    const auto type = bytes[3];

    // Both address records carry exactly two bytes.
    if ((type == extendedLinearAddressRecord || type == extendedSegmentAddressRecord) && bytes[0] != 2)
        return "length";

    // A segment base moves the data by base * 16; only base 0 leaves it where it is.
    if (type == extendedSegmentAddressRecord && (bytes[firstDataByte] != 0 || bytes[firstDataByte + 1] != 0))
        return "segment";

    return nullptr;
}

// Its last bytes would wrap round to address 0 and overwrite the start of the image.
bool runsPastTopOfMemory(const std::vector<juce::uint8>& bytes, juce::uint32 upper)
{
    // Computed in 64 bits so the sum cannot wrap. With upper 0xFFFF and offset 0xFFF0 the start is
    // 0xFFFFFFF0: 16 bytes end exactly at the top and pass, while 17 would wrap and are refused.
    const auto first = static_cast<juce::uint64>(upper) << 16 | static_cast<juce::uint64>(bytes[1] << 8 | bytes[2]);
    return first + bytes[0] > 0x100000000ull;
}
} // namespace

// Every byte starts as 0xFF, the value unwritten memory shows, and the used span begins at the
// first offset stored.
HexSegment::HexSegment(juce::uint16 upper, juce::uint16 firstOffset)
    : data(size, 0xFF), upperAddress(upper), startOffset(firstOffset)
{
}

// Keeps startOffset to startOffset + usedLength covering every stored byte. With the span at
// 0x0FF0 of length 1, storing 0x0F00 moves the start to 0x0F00 and the length to 0xF1.
void HexSegment::store(juce::uint16 offset, juce::uint8 value)
{
    data[offset] = value;

    if (offset < startOffset)
    {
        usedLength += startOffset - offset;
        startOffset = offset;
    }
    else if (offset >= startOffset + usedLength)
    {
        usedLength = offset - startOffset + 1u;
    }
}

IntelHexImage::IntelHexImage(const juce::MemoryBlock& image)
{
    const auto* text = static_cast<const char*>(image.getData());
    // An empty block may have no storage at all.
    const auto* zero = image.isEmpty() ? text : static_cast<const char*>(std::memchr(text, 0, image.getSize()));
    // The text ends at the first zero byte, if there is one, so a NUL-terminated block is read
    // only up to its terminator.
    const auto length = zero != nullptr ? static_cast<size_t>(zero - text) : image.getSize();

    // An empty block, or one starting with a zero byte, gets a single refusal line, without the
    // record number that refuse() adds.
    if (length == 0)
        refusal.add("No data in hex file");
    else
        parse(text, length);
}

void IntelHexImage::parse(const char* text, size_t length)
{
    const auto* const end = text + length;
    std::vector<juce::uint8> bytes;
    juce::uint32 upper = 0;
    juce::uint32 highest = 0;
    bool endSeen = false;
    size_t record = 0;

    // Pieces are the texts between ":" marks. Piece 0 is what precedes the first ":", so record
    // numbers in refusals count records from 1.
    for (auto* piece = text;; ++record)
    {
        const auto* pieceEnd = std::find(piece, end, ':');
        const auto decoded = decodePiece(piece, pieceEnd, bytes);

        if (record == 0)
        {
            // Only blanks and line ends may stand before the first ':'.
            if (decoded != Piece::empty)
                return refuse(record, "character");
        }
        else if (const auto* fault = recordFault(decoded, bytes))
        {
            return refuse(record, fault);
        }
        else if (bytes[3] == endOfFileRecord)
        {
            endSeen = true;
            // Nothing after the end record is read.
            break;
        }
        else if (bytes[3] == extendedLinearAddressRecord)
        {
            // Sets the upper 16 address bits for later data records. A segment record passes only
            // with base 0 and changes nothing.
            upper = static_cast<juce::uint32>(bytes[firstDataByte] << 8 | bytes[firstDataByte + 1]);
        }
        else if (bytes[3] == dataRecord && runsPastTopOfMemory(bytes, upper))
        {
            return refuse(record, "address");
        }
        else if (bytes[3] == dataRecord && !storeData(bytes, upper, highest))
        {
            return refuse(record, "upper addresses");
        }

        // The last piece runs to the end of the text.
        if (pieceEnd == end)
            break;

        piece = pieceEnd + 1;
    }

    // A file without an end record is refused even when its data are fine.
    if (!endSeen)
        return refuse(record, "no end record");

    // Data only at address 0 is no image either.
    if (getFirstWindow() == nullptr || highest == 0)
        refuse(record, "no data");
}

bool IntelHexImage::storeData(const std::vector<juce::uint8>& bytes, juce::uint32 upper, juce::uint32& highest)
{
    // A record running past 0xFFFF goes on in the next window; the upper address of later
    // records stays. No record runs past 0xFFFFFFFF (parse refuses it).
    const auto base = (upper << 16) + static_cast<juce::uint32>(bytes[1] << 8 | bytes[2]);

    for (juce::uint32 k = 0; k < bytes[0]; ++k)
    {
        const auto address = base + k;
        // Looked up per byte, so a record crossing a 64 KiB boundary lands in two segments.
        const auto slot = findSegment(address);

        // Fails when a new window is needed and maxSegments are already in use.
        if (!slot)
            return false;

        segments[*slot]->store(static_cast<juce::uint16>(address & 0xFFFF), bytes[firstDataByte + k]);
        highest = std::max(highest, address);
    }

    return true;
}

void IntelHexImage::refuse(size_t record, const char* reason)
{
    // Clearing the segments leaves refusal as the only result, and getFirstWindow then answers
    // nullptr.
    segments.clear();
    refusal.add("Hex file invalid at record " + juce::String(static_cast<juce::uint64>(record)) + ": " + reason);
    refusal.add("No valid data in hex file");
}

std::optional<size_t> IntelHexImage::findSegment(juce::uint32 address)
{
    const auto upper = static_cast<juce::uint16>(address >> 16);

    for (size_t slot = 0; slot < segments.size(); ++slot)
        if (segments[slot]->upperAddress == upper)
            return slot;

    if (segments.size() == maxSegments)
        return std::nullopt;

    // A new segment starts its used span at the first address that needed it.
    segments.push_back(std::make_unique<HexSegment>(upper, static_cast<juce::uint16>(address & 0xFFFF)));
    return segments.size() - 1;
}

const HexSegment* IntelHexImage::getFirstWindow() const
{
    if (!refusal.isEmpty())
        return nullptr;

    for (const auto& segment : segments)
        if (segment->upperAddress == 0)
            return segment.get();

    return nullptr;
}

HexSentRange IntelHexImage::getSentRange() const
{
    const auto* window = getFirstWindow();

    // A refused image, or one without window 0, gives a default-built range.
    if (window == nullptr)
        return {};

    const auto last = (window->startOffset + window->usedLength - 1) & 0xFFFF;
    // Widened to whole 64-byte blocks: a span 0x0105-0x0210 is sent as 0x0100-0x023F.
    return { static_cast<juce::uint16>(window->startOffset & 0xFFC0), static_cast<juce::uint16>(last | 0x3F) };
}

std::vector<HexPart> IntelHexImage::getParts(int target) const
{
    std::vector<HexPart> parts;
    const auto* window = getFirstWindow();

    if (window == nullptr || !(isPicTarget(target) || isPowerSupplyTarget(target)))
        return parts;

    const auto range = getSentRange();
    const juce::uint32 lo = range.lo;
    const juce::uint32 end = range.hi + 1u;
    // Divided by the bytes of the range, so the last part shows exactly 1.
    const auto total = static_cast<double>(end - lo);
    // PIC parts step 8 bytes and power-supply parts a whole 64-byte block. The range is a multiple
    // of 64 bytes long, so both steps divide it evenly.
    const juce::uint32 step = isPicTarget(target) ? picPartSize : blockSize;

    for (auto offset = lo; offset < end; offset += step)
    {
        HexPart part;

        if (isPicTarget(target))
        {
            part.size = picPartSize;
            std::copy_n(window->data.begin() + offset, picPartSize, part.bytes.begin());
        }
        else
        {
            part.size = powerSupplyPartSize;
            auto out = part.bytes.begin();

            // Every fourth byte of a block stays behind.
            for (juce::uint32 position = 0; position < blockSize; ++position)
                if (position % 4 != 3)
                    *out++ = window->data[offset + position];
        }

        // The share of the range sent after this part: a 128-byte range in PIC parts gives 8 / 128
        // = 0.0625 for the first part and 1 for the sixteenth.
        part.progress = (offset + step - lo) / total;
        parts.push_back(part);
    }

    return parts;
}

juce::uint8 IntelHexImage::firstWindowByte(juce::uint16 offset) const
{
    const auto* window = getFirstWindow();
    // Without a usable window, every byte reads as 0xFF, like an unwritten one.
    return window != nullptr ? window->data[offset] : 0xFF;
}

bool IntelHexImage::tagFitsTarget(int target) const
{
    // Targets that are not power supplies never match, as they carry no tag.
    if (!isPowerSupplyTarget(target))
        return false;

    // Target 4, for example, checks for "SA" at 0x7FF8 and 0x7FF9.
    const auto* tag = powerSupplyTags[target - firstPowerSupplyTarget];
    return firstWindowByte(tagOffset) == static_cast<juce::uint8>(tag[0])
        && firstWindowByte(tagOffset + 1) == static_cast<juce::uint8>(tag[1]);
}

juce::uint8 IntelHexImage::getPowerSupplyMajor() const
{
    return firstWindowByte(majorOffset);
}

juce::uint8 IntelHexImage::getPowerSupplyMinor() const
{
    return firstWindowByte(minorOffset);
}

juce::String IntelHexImage::getExpectingText(int target) const
{
    if (!isPowerSupplyTarget(target))
        return {};

    // For target 2 with bytes 3 and 1 at 0x7FFC and 0x7FFD, this gives " expecting to upload
    // Primary SMPS App version: 3.1".
    return juce::String(powerSupplyExpectations[target - firstPowerSupplyTarget])
         + juce::String(static_cast<int>(getPowerSupplyMajor())) + "."
         + juce::String(static_cast<int>(getPowerSupplyMinor()));
}
