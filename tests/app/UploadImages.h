// Small firmware images for the upload tests, each carrying its version where the simulated
// chain looks for it (docs/firmware-images.md).
#pragma once

#include "HexWriter.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace IxaAppTest
{

// "IXAV" and the version byte (major * 16 + minor), then the pattern up to `size` bytes.
inline Bytes versionedBytes(size_t size, std::uint8_t version)
{
    Bytes bytes { 'I', 'X', 'A', 'V', version };

    for (auto address = static_cast<std::uint32_t>(bytes.size()); address < size; ++address)
        bytes.push_back(HexWriter::patternByte(address));

    bytes.resize(size);
    return bytes;
}

inline juce::MemoryBlock blockOf(const Bytes& bytes)
{
    return { bytes.data(), bytes.size() };
}

inline juce::MemoryBlock blockOf(const std::string& text)
{
    return { text.data(), text.size() };
}

// Intel-HEX text of `bytes` from address 0 in records of 16 bytes, without the end record.
inline HexWriter& writeFromZero(HexWriter& writer, const Bytes& bytes)
{
    for (size_t offset = 0; offset < bytes.size(); offset += 16)
    {
        const auto end = std::min(bytes.size(), offset + 16);
        writer.data(static_cast<std::uint16_t>(offset), Bytes(bytes.begin() + static_cast<long>(offset),
                                                              bytes.begin() + static_cast<long>(end)));
    }

    return writer;
}

// A PIC image: versionedBytes over offsets 0 to `size` - 1 of the first window, and
// configuration bytes at upper address 0x30, which are never sent.
inline std::string picImage(size_t size, std::uint8_t version)
{
    HexWriter writer;
    writeFromZero(writer, versionedBytes(size, version));
    return writer.upper(0x30).data(0x0000, { 0x12, 0x34, 0x56, 0x78 }).end().str();
}

// The 32 KiB a power supply takes: the pattern, the tag at 0x7FF8 and the version at
// 0x7FFC (major) and 0x7FFD (minor).
inline Bytes powerSupplyBytes(const std::string& tag, std::uint8_t major, std::uint8_t minor)
{
    Bytes bytes;

    for (std::uint32_t address = 0; address < 0x8000; ++address)
        bytes.push_back(HexWriter::patternByte(address));

    bytes[0x7FF8] = static_cast<std::uint8_t>(tag.at(0));
    bytes[0x7FF9] = static_cast<std::uint8_t>(tag.at(1));
    bytes[0x7FFC] = major;
    bytes[0x7FFD] = minor;
    return bytes;
}

inline std::string powerSupplyImage(const std::string& tag, std::uint8_t major, std::uint8_t minor)
{
    HexWriter writer;
    return writeFromZero(writer, powerSupplyBytes(tag, major, minor)).end().str();
}

// What a power supply receives of its image: each 64-byte block without its every fourth byte.
inline Bytes powerSupplyStream(const Bytes& image)
{
    Bytes stream;

    for (size_t position = 0; position < image.size(); ++position)
        if (position % 4 != 3)
            stream.push_back(image[position]);

    return stream;
}

} // namespace IxaAppTest
