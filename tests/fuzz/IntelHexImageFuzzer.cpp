// Any bytes as an Intel-HEX image. Besides what the sanitizers catch, a refused image must
// say why and offer nothing to send, and an accepted one must send whole 64-byte blocks
// of its first window that hold exactly what its data records wrote there, 0xFF elsewhere,
// and hold no data past 0xFFFFFFFF.
#include "IntelHexImage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Marks a byte of the first window that no data record wrote. -1 cannot be confused with any byte
// value from 0 to 255.
constexpr int unwritten = -1;

// Aborts instead of returning, so the fuzzer records a crash with the invariant's text on stderr.
void require(bool condition, const char* invariant)
{
    if (!condition)
    {
        std::fprintf(stderr, "Intel-HEX invariant broken: %s\n", invariant);
        std::abort();
    }
}

// Gives a hex digit's value, or -1 for any other character, which the record scan then skips.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes of the first window as the data records of an accepted text write them, read
// the plain way: the image was accepted, so every record up to the end record is well formed.
std::vector<int> writtenToFirstWindow(const std::uint8_t* data, size_t size)
{
    std::vector<int> written(HexSegment::size, unwritten);
    // strnlen stops at the first zero byte or at size, so input after an embedded NUL is ignored
    // and the buffer need not be terminated.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    std::uint32_t upper = 0;

    // Each record runs from one colon to the next, and its hex digits pair into bytes; for example
    // ":0100100041AE" gives 01 00 10 00 41 AE.
    for (auto colon = text.find(':'); colon != std::string::npos;)
    {
        const auto next = text.find(':', colon + 1);
        const auto piece = text.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
        std::vector<std::uint8_t> bytes;
        // A trailing odd digit stays in high and is dropped.
        int high = -1;

        for (char c : piece)
        {
            const auto value = digitValue(c);

            if (value < 0)
                continue;

            if (high < 0)
            {
                high = value;
            }
            else
            {
                bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
                high = -1;
            }
        }

        // Bytes 0 to 3 are the count, the address high byte, the address low byte and the type.
        // at() throws if a piece is too short.
        const auto type = bytes.at(3);

        // Reaching the end record stops the scan, so records after it never count as written.
        if (type == 1)
            break;

        // Sets the upper 16 address bits for the data records that follow. With 00 01, offset
        // 0x0010 lands at 0x00010010, outside the first window.
        if (type == 4)
            upper = static_cast<std::uint32_t>(bytes.at(4) << 8 | bytes.at(5));

        if (type == 0)
        {
            // In 64 bits: a byte past 0xFFFFFFFF must not wrap round into the first window.
            for (std::uint64_t k = 0; k < bytes.at(0); ++k)
            {
                const auto address = (std::uint64_t { upper } << 16)
                                   + static_cast<std::uint64_t>(bytes.at(1) << 8 | bytes.at(2)) + k;

                require(address <= 0xFFFFFFFF, "an accepted image has no data past 0xFFFFFFFF");

                // Only addresses below 0x10000 belong to the first window. A later record
                // overwrites an earlier one at the same address.
                if (address >> 16 == 0)
                    written[address] = bytes.at(4 + static_cast<size_t>(k));
            }
        }

        colon = next;
    }

    return written;
}

void checkRefused(const IntelHexImage& image)
{
    // Exactly two refusals are allowed: one line for an image without data, or an invalid-record
    // line followed by the no-valid-data line.
    const auto& lines = image.getRefusal();
    require((lines.size() == 1 && lines[0] == "No data in hex file")
                || (lines.size() == 2 && lines[0].startsWith("Hex file invalid at record ")
                    && lines[1] == "No valid data in hex file"),
            "a refusal logs its reason");
    require(image.getFirstWindow() == nullptr, "a refused image has no window");

    for (int target = 0; target <= 5; ++target)
        require(image.getParts(target).empty() && !image.tagFitsTarget(target), "a refused image has nothing to send");
}

void checkParts(const IntelHexImage& image, int target, size_t partSize, size_t step)
{
    const auto& data = image.getFirstWindow()->data;
    const auto range = image.getSentRange();
    const auto parts = image.getParts(target);
    // range.hi is inclusive, hence the +1: lo 0 and hi 127 give 128 bytes.
    const size_t total = range.hi + 1u - range.lo;

    // This is integer division: 128 bytes give 2 parts with step 64 and 16 parts with step 8.
    require(parts.size() == total / step, "the parts cover the range");

    for (size_t k = 0; k < parts.size(); ++k)
    {
        const auto first = range.lo + k * step;
        size_t n = 0;

        require(parts[k].size == static_cast<int>(partSize), "part size");

        // When a part is smaller than its step, every fourth byte (positions 3, 7 … 63) is
        // skipped. 64 positions minus 16 leave 48 bytes, the partSize used for targets 2 to 5.
        for (size_t position = 0; position < step; ++position)
            if (step == partSize || position % 4 != 3)
                require(parts[k].bytes[n++] == data[first + position], "a part holds its bytes of the window");

        require(parts[k].progress > 0.0 && parts[k].progress <= 1.0, "progress within 0 to 1");
        require(k == 0 || parts[k].progress > parts[k - 1].progress, "progress grows");
    }

    // Exact equality: the last part must report exactly 1.0, not merely something close to it.
    require(parts.back().progress == 1.0, "the last part shows 1");
}

void checkAccepted(const IntelHexImage& image, const std::uint8_t* data, size_t size)
{
    const auto* window = image.getFirstWindow();
    require(window != nullptr && window->upperAddress == 0 && window->data.size() == HexSegment::size,
            "an accepted image has its first window");
    require(image.getSegmentCount() >= 1 && image.getSegmentCount() <= IntelHexImage::maxSegments, "segment count");

    const auto range = image.getSentRange();
    require(range.lo % 64 == 0 && (range.hi + 1) % 64 == 0 && range.lo < range.hi, "range of whole 64-byte blocks");

    const auto written = writtenToFirstWindow(data, size);
    size_t lowest = HexSegment::size, highest = 0;

    for (size_t offset = 0; offset < HexSegment::size; ++offset)
    {
        // A byte that no record wrote must read 0xFF.
        require(window->data[offset] == (written[offset] == unwritten ? 0xFF : written[offset]),
                "every byte is the one written there or 0xFF");

        if (written[offset] != unwritten)
        {
            lowest = std::min(lowest, offset);
            highest = std::max(highest, offset);
        }
    }

    require(lowest <= highest, "an accepted image writes to its first window");
    // The range is rounded outward to whole blocks: written bytes 70 to 130 give lo 64 and hi 191.
    require(range.lo == (lowest & ~size_t { 63 }) && range.hi == (highest | 63), "the range is the written blocks");

    // Targets 0 and 1 send 8-byte parts, each covering 8 bytes of the window; targets 2 to 5 send
    // 48 bytes out of each 64.
    checkParts(image, 0, 8, 8);
    checkParts(image, 1, 8, 8);

    for (int target = 2; target <= 5; ++target)
        checkParts(image, target, 48, 64);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    // The input is parsed once, and the accepted and refused outcomes are checked against separate
    // sets of invariants.
    const IntelHexImage image(juce::MemoryBlock(data, size));

    if (image.isValid())
        checkAccepted(image, data, size);
    else
        checkRefused(image);

    return 0;
}
