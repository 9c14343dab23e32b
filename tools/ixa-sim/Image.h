// What a device reads from a firmware image it received: the version it carries and a
// digest for the state file (docs/firmware-images.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace IxaSim
{

// The version byte after the first "IXAV" in the image; nullopt without one.
std::optional<std::uint8_t> findVersionRecord(const std::vector<std::uint8_t>& image);

// Tag and version of a power-supply image, read from the part stream: every 48 bytes
// received are one 64-byte block of the image (from address 0) without its every fourth
// byte, so the tag at 0x7FF8 and the version at 0x7FFC (major) and 0x7FFD (minor) can be
// found when the stream reaches them.
struct PowerSupplyLabel
{
    std::string tag;           // two characters, empty when the stream is too short
    std::uint8_t major = 0, minor = 0;
};
PowerSupplyLabel readPowerSupplyLabel(const std::vector<std::uint8_t>& partStream);

// FNV-1a 64 of the bytes, as 16 lower-case hexadecimal digits.
std::string digestOf(const std::vector<std::uint8_t>& bytes);

} // namespace IxaSim
