// Intel-HEX text written record by record, for the tests that feed images to the program.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace IxaAppTest
{

using Bytes = std::vector<std::uint8_t>;

// Count, address, type, payload and a checksum that fits.
inline Bytes record(std::uint8_t type, std::uint16_t address, const Bytes& payload)
{
    // Layout: byte count, address high byte then low byte, record type, payload, and the checksum
    // appended below.
    Bytes bytes(4 + payload.size());
    bytes[0] = static_cast<std::uint8_t>(payload.size());
    bytes[1] = static_cast<std::uint8_t>(address >> 8);
    bytes[2] = static_cast<std::uint8_t>(address & 0xFF);
    bytes[3] = type;
    std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
    // The checksum is the two's complement of the byte sum, so all bytes including it sum to 0 mod
    // 256; an end record 00 00 00 01 sums to 1 and gets FF.
    unsigned sum = 0;

    for (auto b : bytes)
        sum += b;

    bytes.push_back(static_cast<std::uint8_t>(-sum & 0xFF));
    return bytes;
}

// Formatting that add applies to every record it writes.
struct TextStyle
{
    bool lowerCase = false;
    std::string lineEnd = "\r\n";
    std::string blank; // between the bytes of a record
};

// Writes records as lines of text.
class HexWriter
{
public:
    explicit HexWriter(TextStyle textStyle = {}) : style(std::move(textStyle)) {}

    // Writes ':' and two hex digits per byte, high nibble first; blank goes only between bytes,
    // never after ':' or before the line end.
    HexWriter& add(const Bytes& bytes)
    {
        static const char* upperDigits = "0123456789ABCDEF";
        static const char* lowerDigits = "0123456789abcdef";
        const auto* digits = style.lowerCase ? lowerDigits : upperDigits;
        text += ':';

        for (size_t i = 0; i < bytes.size(); ++i)
        {
            if (i > 0)
                text += style.blank;

            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 0xF];
        }

        text += style.lineEnd;
        return *this;
    }

    HexWriter& data(std::uint16_t address, const Bytes& payload) { return add(record(0, address, payload)); }
    HexWriter& end() { return add(record(1, 0, {})); }
    // Address payloads go big-endian through hi and lo.
    HexWriter& segmentBase(std::uint16_t base) { return add(record(2, 0, { hi(base), lo(base) })); }
    HexWriter& startSegmentAddress() { return add(record(3, 0, { 0x00, 0x00, 0x12, 0x34 })); }
    HexWriter& upper(std::uint16_t upperAddress) { return add(record(4, 0, { hi(upperAddress), lo(upperAddress) })); }
    HexWriter& startLinearAddress() { return add(record(5, 0, { 0x00, 0x00, 0x12, 0x34 })); }
    HexWriter& raw(const std::string& more)
    {
        text += more;
        return *this;
    }

    // Data records of 16 bytes over [first, first + size) with the byte pattern below.
    HexWriter& pattern(std::uint32_t first, std::uint32_t size)
    {
        // Records of 16 bytes, the last one shorter: first 0x10 with size 20 gives a 16-byte
        // record at 0x10 and a 4-byte one at 0x20; addresses past 0xFFFF wrap in the 16-bit field,
        // while the pattern still uses the full 32-bit address.
        for (auto address = first; address < first + size; address += 16)
            data(static_cast<std::uint16_t>(address), patternBytes(address, std::min(16u, first + size - address)));

        return *this;
    }

    // The high-byte term makes addresses 256 apart differ: 0x005 gives 0x23 while 0x105 gives 261
    // * 7 + 1 = 1828, which is 0x24 mod 256.
    static std::uint8_t patternByte(std::uint32_t address) { return static_cast<std::uint8_t>(address * 7 + (address >> 8)); }

    static Bytes patternBytes(std::uint32_t address, std::uint32_t size)
    {
        Bytes bytes;

        for (auto a = address; a < address + size; ++a)
            bytes.push_back(patternByte(a));

        return bytes;
    }

    const std::string& str() const { return text; }

private:
    static std::uint8_t hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
    static std::uint8_t lo(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

    TextStyle style;
    std::string text;
};

} // namespace IxaAppTest
