// Writes the firmware images built into the program and the sample files of the manual
// update. Their content is made up: deterministic filler around what the devices read
// (docs/firmware-images.md), the version record "IXAV" + version byte, or in a power-supply
// image its tag at 0x7FF8 and its version at 0x7FFC.
//
//   MakeFirmware built-in FOLDER   the six images the program carries
//   MakeFirmware samples FOLDER    one sample file for each extension the manual update takes
//
// The filler never holds the byte 'I', so no "IXAV" can stand before the record.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t versionRecordOffset = 0x100;
constexpr int maxHexRecordData = 16;
constexpr int hexRecordOverhead = 13; // ':', count, address, type, checksum, CR LF

// xorshift32: the same filler on every machine.
class Filler
{
public:
    explicit Filler(std::uint32_t seed) : state(seed) {}

    std::uint8_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const auto byte = static_cast<std::uint8_t>(state >> 24);
        return byte == 'I' ? 0x48 : byte;
    }

    Bytes bytes(std::size_t count)
    {
        Bytes result(count);
        for (auto& byte : result)
            byte = next();
        return result;
    }

private:
    std::uint32_t state;
};

std::uint8_t versionByte(int major, int minor)
{
    return static_cast<std::uint8_t>(major * 16 + minor);
}

void putVersionRecord(Bytes& image, std::uint8_t version)
{
    const Bytes record { 'I', 'X', 'A', 'V', version };
    std::copy(record.begin(), record.end(), image.begin() + versionRecordOffset);
}

// A raw image (LDR stream or controller image): filler with the version record.
Bytes rawImage(std::size_t size, std::uint8_t version, std::uint32_t seed)
{
    auto image = Filler(seed).bytes(size);
    putVersionRecord(image, version);
    return image;
}

// Intel-HEX text with upper-case digits and CR LF line ends.
class HexText
{
public:
    void data(std::uint16_t address, const Bytes& bytes) { record(0x00, address, bytes); }
    void extendedLinearAddress(std::uint16_t upper) { record(0x04, 0, { std::uint8_t(upper >> 8), std::uint8_t(upper) }); }
    void end() { record(0x01, 0, {}); }

    // Data records of at most 16 bytes from `address` on.
    void dataRecords(std::uint16_t address, const Bytes& bytes, const std::vector<int>& recordSizes)
    {
        std::size_t position = 0;
        for (const int size : recordSizes)
        {
            data(static_cast<std::uint16_t>(address + position),
                 Bytes(bytes.begin() + static_cast<long>(position), bytes.begin() + static_cast<long>(position + size)));
            position += static_cast<std::size_t>(size);
        }
    }

    const std::string& str() const { return text; }

private:
    void record(std::uint8_t type, std::uint16_t address, const Bytes& bytes)
    {
        Bytes fields { std::uint8_t(bytes.size()), std::uint8_t(address >> 8), std::uint8_t(address), type };
        fields.insert(fields.end(), bytes.begin(), bytes.end());

        std::uint8_t sum = 0;
        for (const auto byte : fields)
            sum = static_cast<std::uint8_t>(sum + byte);
        fields.push_back(static_cast<std::uint8_t>(-sum));

        text += ':';
        for (const auto byte : fields)
        {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", byte);
            text += digits;
        }
        text += "\r\n";
    }

    std::string text;
};

// The sizes of the fewest data records (1-16 bytes each) whose text takes exactly `characters`.
std::vector<int> recordSizesFilling(int characters)
{
    for (int records = 1; hexRecordOverhead * records <= characters; ++records)
    {
        const int digits = characters - hexRecordOverhead * records;
        if (digits % 2 != 0 || digits / 2 > maxHexRecordData * records)
            continue;
        int bytes = digits / 2;
        if (bytes < records)
            break;

        std::vector<int> sizes;
        for (int left = records; left > 0; --left)
        {
            const int size = std::min(maxHexRecordData, bytes - (left - 1));
            sizes.push_back(size);
            bytes -= size;
        }
        return sizes;
    }
    throw std::runtime_error("no data records fill " + std::to_string(characters) + " characters");
}

int textSize(const HexText& hex)
{
    return static_cast<int>(hex.str().size());
}

// A PIC application as its compiler writes it: program memory from address 0 in the first
// 64 KiB, and the configuration words at 0x300000, which the tool parses but never sends.
// The program memory fills the text to exactly `size` characters.
std::string picImage(int size, std::uint8_t version, std::uint32_t seed)
{
    const Bytes configuration { 0x00, 0x28, 0x1F, 0x1E, 0x00, 0x89, 0x81, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40 };

    HexText tail;
    tail.extendedLinearAddress(0x0030);
    tail.data(0x0000, configuration);
    tail.end();

    HexText hex;
    hex.extendedLinearAddress(0x0000);
    const auto sizes = recordSizesFilling(size - textSize(hex) - textSize(tail));

    std::size_t programSize = 0;
    for (const int recordSize : sizes)
        programSize += static_cast<std::size_t>(recordSize);
    if (programSize > 0x10000 || programSize < versionRecordOffset + 5)
        throw std::runtime_error("a PIC image of " + std::to_string(size) + " characters does not fit its window");

    auto program = Filler(seed).bytes(programSize);
    putVersionRecord(program, version);
    hex.dataRecords(0x0000, program, sizes);
    return hex.str() + tail.str();
}

// A power-supply image: code from address 0, the tag at 0x7FF8 and the version at
// 0x7FFC (major) and 0x7FFD (minor), no version record.
std::string powerSupplyImage(const std::string& tag, int major, int minor, std::uint32_t seed)
{
    constexpr std::size_t codeSize = 0x3000;
    const std::vector<int> sizes(codeSize / maxHexRecordData, maxHexRecordData);

    HexText hex;
    hex.extendedLinearAddress(0x0000);
    hex.dataRecords(0x0000, Filler(seed).bytes(codeSize), sizes);
    hex.data(0x7FF8, { std::uint8_t(tag[0]), std::uint8_t(tag[1]), 0x00, 0x00, std::uint8_t(major), std::uint8_t(minor) });
    hex.end();
    return hex.str();
}

std::string asText(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

struct ImageFile
{
    std::string name;
    std::string content;
};

std::vector<ImageFile> builtInImages()
{
    return {
        { "SpeakerPicApplication.hex", picImage(147087, versionByte(4, 8), 0x5A17C0DE) },
        { "ZqtApplication.hex", picImage(19817, versionByte(0, 8), 0x2D7A11CE) },
        { "ControllerImageA.bin", asText(rawImage(152576, versionByte(2, 6), 0x91E4A001)) },
        { "ControllerImageB.bin", asText(rawImage(289668, versionByte(3, 8), 0x91E4B002)) },
        { "DspBootLoader.ldr", asText(rawImage(10336, versionByte(1, 2), 0xD5B0071D)) },
        { "DspApplication.ldr", asText(rawImage(42816, versionByte(5, 2), 0xD5A99A1E)) },
    };
}

// Named so that the version rule of the manual update reads the version they carry.
std::vector<ImageFile> sampleFiles()
{
    return {
        { "sarvo_pic_4_9.pic", picImage(147087, versionByte(4, 9), 0x5A17C0DF) },
        { "sarvo_zqt_0_9.zqt", picImage(19817, versionByte(0, 9), 0x2D7A11CF) },
        { "sarvo_dsp_5_3.dsp", asText(rawImage(42816, versionByte(5, 3), 0xD5A99A1F)) },
        { "sarvo_dsp_bootloader_1_3.dspbl", asText(rawImage(10336, versionByte(1, 3), 0xD5B0071E)) },
        { "sarvo_dsp_filters_2_1.flt", asText(rawImage(6144, versionByte(2, 1), 0xF1172E55)) },
        { "plexa_2_7.px", asText(rawImage(152576, versionByte(2, 7), 0x91E4A002)) },
        { "plexa_3_9.px2", asText(rawImage(289668, versionByte(3, 9), 0x91E4B003)) },
        { "sarvo_smps_primary_app_1_4.smpspribl", powerSupplyImage("PA", 1, 4, 0x53A0001) },
        { "sarvo_smps_primary_bootloader_1_2.smpsprilb", powerSupplyImage("PB", 1, 2, 0x53B0001) },
        { "sarvo_smps_secondary_app_1_4.smpssecbl", powerSupplyImage("SA", 1, 4, 0x53A0002) },
        { "sarvo_smps_secondary_bootloader_1_2.smpsseclb", powerSupplyImage("SB", 1, 2, 0x53B0002) },
    };
}

void write(const std::string& folder, const ImageFile& file)
{
    const auto path = folder + "/" + file.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
    out.close();
    if (! out)
        throw std::runtime_error("cannot write " + path);
}
} // namespace

int main(int argc, char** argv)
{
    const std::string usage = "usage: MakeFirmware built-in|samples FOLDER";
    if (argc != 3)
    {
        std::cerr << usage << "\n";
        return 2;
    }

    const std::string what = argv[1];
    if (what != "built-in" && what != "samples")
    {
        std::cerr << usage << "\n";
        return 2;
    }

    try
    {
        for (const auto& file : what == "built-in" ? builtInImages() : sampleFiles())
            write(argv[2], file);
    }
    catch (const std::exception& error)
    {
        std::cerr << "MakeFirmware: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
