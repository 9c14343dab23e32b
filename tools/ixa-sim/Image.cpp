/*
 * Reads version information out of uploaded images and hashes images for the upload log.
 */
#include "Image.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace IxaSim
{
namespace
{

constexpr std::array<std::uint8_t, 4> versionTag { 'I', 'X', 'A', 'V' };
constexpr std::uint32_t powerSupplyTagAddress = 0x7FF8;
constexpr std::uint32_t powerSupplyVersionAddress = 0x7FFC;

// Position in the part stream of an image address, or nullopt for the bytes that are left out.
std::optional<std::size_t> streamPosition(std::uint32_t address)
{
    const std::uint32_t offset = address % 64;
    if (offset % 4 == 3)
        return std::nullopt;
    // Every 64 addresses map to 48 stream bytes, skipping each fourth one: address 0x7FF8 has
    // offset 56 in block 511, so it sits at 511 * 48 + 56 - 14 = 24570.
    return static_cast<std::size_t>(address / 64) * 48 + offset - offset / 4;
}

std::optional<std::uint8_t> byteAt(const std::vector<std::uint8_t>& partStream, std::uint32_t address)
{
    const auto position = streamPosition(address);
    if (! position || *position >= partStream.size())
        return std::nullopt;
    return partStream[*position];
}

} // namespace

std::optional<std::uint8_t> findVersionRecord(const std::vector<std::uint8_t>& image)
{
    const auto found = std::search(image.begin(), image.end(), versionTag.begin(), versionTag.end());
    // Only the first tag counts, and a tag at the very end has no version byte.
    if (found == image.end() || found + versionTag.size() == image.end())
        return std::nullopt;
    return *(found + versionTag.size());
}

PowerSupplyLabel readPowerSupplyLabel(const std::vector<std::uint8_t>& partStream)
{
    PowerSupplyLabel label;
    const auto tag1 = byteAt(partStream, powerSupplyTagAddress);
    const auto tag2 = byteAt(partStream, powerSupplyTagAddress + 1);
    const auto major = byteAt(partStream, powerSupplyVersionAddress);
    const auto minor = byteAt(partStream, powerSupplyVersionAddress + 1);
    // If any of the four bytes is missing, the label keeps its defaults.
    if (tag1 && tag2 && major && minor)
    {
        label.tag = { static_cast<char>(*tag1), static_cast<char>(*tag2) };
        label.major = *major;
        label.minor = *minor;
    }
    return label;
}

std::string digestOf(const std::vector<std::uint8_t>& bytes)
{
    // A 64-bit xor-then-multiply hash runs over every byte and is printed as 16 hex digits; an
    // empty image gives the start value.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto byte : bytes)
    {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace IxaSim
