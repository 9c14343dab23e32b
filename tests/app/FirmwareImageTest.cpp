// The firmware images built into the program and the sample files beside it: size, format
// (every Intel-HEX record checked here and read by objcopy), target and the version each
// carries, found where a device finds it.
#include "AppTestSupport.h"
#include "FirmwareTarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// The first 64 KiB window spans addresses 0 to 0xFFFF; firstWindowOf stops at this address, and
// the PIC test expects data at or above it.
constexpr std::uint32_t windowSize = 0x10000;

// A version byte carries the major number in its high nibble and the minor in its low one, so 0x48
// gives "4.8"; both overloads return text, so a carried byte and a FirmwareVersion can be compared
// with EXPECT_EQ.
std::string versionText(std::uint8_t versionByte)
{
    return std::to_string(versionByte >> 4) + "." + std::to_string(versionByte & 15);
}

std::string versionText(FirmwareVersion version)
{
    return version.toString().toStdString();
}

// What the device reads: the byte after the first "IXAV".
std::optional<std::uint8_t> versionRecord(const Bytes& received)
{
    const std::string tag = "IXAV";
    const auto found = std::search(received.begin(), received.end(), tag.begin(), tag.end());
    // With no tag, or a tag in the last four bytes with no byte after it, there is no version; the
    // second check keeps the dereference inside the buffer.
    if (found == received.end() || found + 4 == received.end())
        return std::nullopt;
    return *(found + 4);
}

// Intel-HEX text read record by record; every rule a record breaks is named in `faults`.
struct HexImage
{
    // Ordered by address, so begin() and rbegin() give the lowest and highest address written, and
    // emplace reports a second write to the same address.
    std::map<std::uint32_t, std::uint8_t> memory;
    std::vector<std::string> faults;
    // Counts every line taken from the text, faulty ones included; checkIntelHex compares it with
    // the number of CR and LF characters.
    int records = 0;
};

HexImage readIntelHex(const std::string& text)
{
    HexImage image;
    // Upper 16 address bits from the last extended linear address record; a data byte lands at
    // (upper << 16) + offset + k.
    std::uint32_t upper = 0;
    bool ended = false;

    for (std::size_t start = 0; start < text.size();)
    {
        // The number is counted before the line is checked, so a faulty line still counts and its
        // messages name it.
        const auto number = "record " + std::to_string(++image.records) + ": ";
        const auto lineEnd = text.find("\r\n", start);
        // Text after the last CR LF is not taken as a record; the loop stops there.
        if (lineEnd == std::string::npos)
        {
            image.faults.push_back(number + "no CR LF");
            break;
        }
        const auto line = text.substr(start, lineEnd - start);
        start = lineEnd + 2;

        // Records after the end record are still read into memory, but each one is reported.
        if (ended)
            image.faults.push_back(number + "after the end record");
        // A record is ':' followed by whole byte pairs, so its length is odd: ":00000001FF" has 11
        // characters.
        if (line.empty() || line[0] != ':' || line.find_first_not_of("0123456789ABCDEFabcdef", 1) != std::string::npos
            || line.size() % 2 == 0)
        {
            image.faults.push_back(number + "not ':' and pairs of hexadecimal digits: " + line);
            continue;
        }

        Bytes bytes;
        for (std::size_t i = 1; i < line.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        // The bytes are count, two address bytes, type, count data bytes and checksum, so count +
        // 5; the end record ":00000001FF" gives 5 bytes with count 0.
        if (bytes.size() != bytes[0] + 5u)
        {
            image.faults.push_back(number + "length");
            continue;
        }

        // All bytes, checksum included, must add to 0 modulo 256: 00+00+00+01+FF = 0x100 gives 0.
        // A record with a wrong sum is still used, so later checks see its data.
        std::uint8_t sum = 0;
        for (const auto byte : bytes)
            sum = static_cast<std::uint8_t>(sum + byte);
        if (sum != 0)
            image.faults.push_back(number + "checksum");

        // The 16-bit offset is big-endian: bytes 0x12 0x34 give 0x1234.
        const std::uint32_t offset = bytes[1] * 256u + bytes[2];
        switch (bytes[3])
        {
            case 0:
                // When two records overlap, emplace keeps the first byte and the overlap is
                // reported.
                for (std::size_t k = 0; k < bytes[0]; ++k)
                    if (! image.memory.emplace((upper << 16) + offset + k, bytes[4 + k]).second)
                        image.faults.push_back(number + "writes an address twice");
                break;
            case 1:
                ended = true;
                break;
            // ":020000040001F9" has two data bytes and offset 0 and sets upper to 1, so the
            // following data lands from 0x10000 on.
            case 4:
                if (bytes[0] != 2 || offset != 0)
                    image.faults.push_back(number + "extended linear address record malformed");
                else
                    upper = bytes[4] * 256u + bytes[5];
                break;
            // Types 2, 3 and 5 (segment and start addresses) are reported, not followed.
            default:
                image.faults.push_back(number + "record type " + std::to_string(bytes[3]));
        }
    }

    // Lines that all parse still fail without a type-1 record.
    if (! ended)
        image.faults.push_back("no end record");
    return image;
}

// The first 64 KiB window: the only data a PIC or power-supply upload sends.
struct FirstWindow
{
    // Addresses with no data read 0xFF, the fill objcopy is given with --gap-fill, so the two can
    // be compared byte for byte.
    Bytes bytes = Bytes(windowSize, 0xFF);
    std::uint32_t lowest = 0;
    std::uint32_t highest = 0;
    bool hasData = false;
};

FirstWindow firstWindowOf(const HexImage& image)
{
    FirstWindow window;
    // Memory is in address order, so the first address at or past the window ends the loop; lowest
    // is taken from the first entry and highest from the last one kept.
    for (const auto& [address, byte] : image.memory)
    {
        if (address >= windowSize)
            break;
        window.lowest = window.hasData ? window.lowest : address;
        window.highest = address;
        window.hasData = true;
        window.bytes[address] = byte;
    }
    return window;
}

// The bytes the tool sends of the first window: from the 64-byte block of the lowest
// address to the end of the block of the highest.
Bytes sentRange(const FirstWindow& window)
{
    // Rounds lowest down and highest up to 64-byte blocks: lowest 0x45 and highest 0x101 give 0x40
    // to 0x13F, 256 bytes, with unwritten bytes as 0xFF.
    return Bytes(window.bytes.begin() + (window.lowest & ~0x3Fu), window.bytes.begin() + (window.highest | 0x3Fu) + 1);
}

std::string writeTemporary(const IxaAppTest::TemporaryFolder& folder, const std::string& name, const std::string& content)
{
    const auto path = folder.path() + "/" + name;
    // The temporary stream closes at the end of the statement, so the file is complete before
    // objcopy reads it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Checks an Intel-HEX image as the tool's parser and a device take it, and with objcopy as
// an independent reader; returns the first window.
FirstWindow checkIntelHex(const std::string& text)
{
    // Each fault is a separate non-fatal failure, so every broken rule is reported and the checks
    // below still run.
    const auto image = readIntelHex(text);
    for (const auto& fault : image.faults)
        ADD_FAILURE() << fault;
    // readIntelHex splits on CR LF, so equal counts of CR, LF and records leave no lone CR or LF.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), image.records) << "every line ends in CR LF";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), image.records) << "every line ends in CR LF";

    const auto window = firstWindowOf(image);
    EXPECT_TRUE(window.hasData) << "no data in the first 64 KiB";
    EXPECT_GT(window.highest, 0u) << "data only at address 0";

    IxaAppTest::TemporaryFolder folder;
    const auto hexPath = writeTemporary(folder, "image.hex", text);
    const auto binaryPath = folder.path() + "/image.bin";
    const auto objcopy = IxaAppTest::runCommand({ "objcopy", "-I", "ihex", "-O", "binary", "--gap-fill", "0xff",
                                                  hexPath, binaryPath });
    EXPECT_EQ(objcopy.exitCode, 0) << "objcopy does not read the image";

    // objcopy's binary starts at the lowest address of the whole image.
    const auto binary = IxaAppTest::readFile(binaryPath);
    // The binary covers the whole image, above the window included, from its lowest to its highest
    // address, so its size is end minus base.
    const std::uint32_t base = image.memory.empty() ? 0 : image.memory.begin()->first;
    const std::uint32_t end = image.memory.empty() ? 0 : image.memory.rbegin()->first + 1;
    EXPECT_EQ(binary.size(), end - base);
    // Only the first window's data range is compared; the first differing byte ends the loop, so
    // one fault is reported instead of thousands.
    for (std::uint32_t address = window.lowest; window.hasData && address <= window.highest; ++address)
        if (address < base || address - base >= binary.size()
            || static_cast<std::uint8_t>(binary[address - base]) != window.bytes[address])
        {
            ADD_FAILURE() << "objcopy reads another byte at 0x" << std::hex << address;
            break;
        }

    return window;
}

// The version a device reads from an Intel-HEX image of a PIC: the record inside the data
// of the first window, between its lowest and highest address.
std::optional<std::uint8_t> picImageVersion(const FirstWindow& window)
{
    // Only the bytes from lowest to highest are searched. The same search over the 64-byte-aligned
    // range must agree, so an "IXAV" in the padding would show up.
    const Bytes data(window.bytes.begin() + window.lowest, window.bytes.begin() + window.highest + 1);
    const auto inData = versionRecord(data);
    EXPECT_EQ(versionRecord(sentRange(window)), inData) << "an \"IXAV\" in the padding of the sent range";
    return inData;
}

enum class Format
{
    picHex,
    raw
};

// A PIC image is checked as Intel-HEX and its version read from the first window. A raw image is
// searched for "IXAV" over all its bytes.
std::optional<std::uint8_t> carriedVersion(Format format, const std::string& content)
{
    if (format == Format::picHex)
        return picImageVersion(checkIntelHex(content));
    return versionRecord(Bytes(content.begin(), content.end()));
}

// Lists only the top level of the folder and keeps file names without paths.
std::set<std::string> sampleFileNames()
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(IXA_FIRMWARE_SAMPLE_DIR))
        names.insert(entry.path().filename().string());
    return names;
}
} // namespace

TEST(FirmwareImageTest, BuiltInImagesHaveTheirSizeFormatTargetAndVersion)
{
    struct Case
    {
        const char* name;
        const BuiltInImage& image;
        int size;
        Format format;
        FirmwareTarget target;
        FirmwareVersion version;
    };
    // Each built-in image with its byte size, the format its version is read from, its target and
    // the version it must report and carry.
    const Case cases[] = {
        { "speaker PIC application", BuiltInFirmware::speakerPicApplication(), 147087, Format::picHex,
          FirmwareTarget::speakerPicApplication, { 4, 8 } },
        { "ZQT application", BuiltInFirmware::zqtApplication(), 19817, Format::picHex, FirmwareTarget::zqtApplication,
          { 0, 8 } },
        { "controller image A", BuiltInFirmware::controllerImageA(), 152576, Format::raw,
          FirmwareTarget::controllerApplication, { 2, 6 } },
        { "controller image B", BuiltInFirmware::controllerImageB(), 289668, Format::raw,
          FirmwareTarget::controllerApplication, { 3, 8 } },
        { "DSP boot loader", BuiltInFirmware::dspBootLoader(), 10336, Format::raw, FirmwareTarget::dspBootLoader,
          { 1, 2 } },
        { "DSP application", BuiltInFirmware::dspApplication(), 42816, Format::raw, FirmwareTarget::dspApplication,
          { 5, 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.image.data, nullptr);
        EXPECT_EQ(c.image.size, c.size);
        EXPECT_EQ(c.image.target, c.target);
        EXPECT_EQ(versionText(c.image.version), versionText(c.version));

        // copy() must hand out the same number of bytes and the same bytes as data.
        const auto copy = c.image.copy();
        ASSERT_EQ(copy.getSize(), static_cast<size_t>(c.size));
        EXPECT_EQ(std::memcmp(copy.getData(), c.image.data, copy.getSize()), 0);

        const std::string content(c.image.data, static_cast<size_t>(c.image.size));
        const auto version = carriedVersion(c.format, content);
        ASSERT_TRUE(version.has_value()) << "no version record";
        EXPECT_EQ(versionText(*version), versionText(c.version));
    }
}

TEST(FirmwareImageTest, PicImagesCarryConfigurationDataAboveTheFirstWindow)
{
    // Both PIC images start at address 0 and also hold data at or above 0x10000, beyond the window
    // that firstWindowOf keeps.
    for (const auto* image : { &BuiltInFirmware::speakerPicApplication(), &BuiltInFirmware::zqtApplication() })
    {
        const auto hex = readIntelHex(std::string(image->data, static_cast<size_t>(image->size)));
        ASSERT_FALSE(hex.memory.empty());
        EXPECT_GE(hex.memory.rbegin()->first, windowSize) << targetDeviceName(image->target);
        EXPECT_EQ(hex.memory.begin()->first, 0u) << "the program memory starts at address 0";
    }
}

TEST(FirmwareImageTest, SampleFilesNameTheVersionTheyCarryAndAreTakenByTheirDevice)
{
    struct Case
    {
        const char* fileName;
        FirmwareTarget target;
        Format format;
    };
    const Case cases[] = {
        { "sarvo_pic_4_9.pic", FirmwareTarget::speakerPicApplication, Format::picHex },
        { "sarvo_zqt_0_9.zqt", FirmwareTarget::zqtApplication, Format::picHex },
        { "sarvo_dsp_5_3.dsp", FirmwareTarget::dspApplication, Format::raw },
        { "sarvo_dsp_bootloader_1_3.dspbl", FirmwareTarget::dspBootLoader, Format::raw },
        { "sarvo_dsp_filters_2_1.flt", FirmwareTarget::dspFilters, Format::raw },
        { "plexa_2_7.px", FirmwareTarget::controllerApplication, Format::raw },
        { "plexa_3_9.px2", FirmwareTarget::controllerApplication, Format::raw },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fileName);
        const auto path = std::string(IXA_FIRMWARE_SAMPLE_DIR) + "/" + c.fileName;
        ASSERT_TRUE(std::filesystem::is_regular_file(path));

        // Controller files go through controllerFileTypeFor, whose version argument is {0, 1} for
        // ".px" and {1, 0} otherwise; every other file goes through speakerFileTypeFor.
        const auto type = c.target == FirmwareTarget::controllerApplication
                              ? controllerFileTypeFor(path, hasFileExtension(path, ".px") ? FirmwareVersion { 0, 1 }
                                                                                            : FirmwareVersion { 1, 0 })
                              : speakerFileTypeFor(path);
        ASSERT_TRUE(type.has_value());
        EXPECT_EQ(type->target, c.target);

        const auto version = carriedVersion(c.format, IxaAppTest::readFile(path));
        ASSERT_TRUE(version.has_value()) << "no version record";
        // The carried version must match what expectedVersionFromFileName takes from the name, so
        // a renamed or rebuilt file with another version fails.
        EXPECT_EQ(versionText(*version), versionText(expectedVersionFromFileName(c.fileName)));
    }
}

TEST(FirmwareImageTest, PowerSupplySamplesCarryTheTagAndVersionOfTheirTarget)
{
    const char* const fileNames[] = {
        "sarvo_smps_primary_app_1_4.smpspribl",
        "sarvo_smps_primary_bootloader_1_2.smpsprilb",
        "sarvo_smps_secondary_app_1_4.smpssecbl",
        "sarvo_smps_secondary_bootloader_1_2.smpsseclb",
    };

    for (const auto* fileName : fileNames)
    {
        SCOPED_TRACE(fileName);
        const auto path = std::string(IXA_FIRMWARE_SAMPLE_DIR) + "/" + fileName;
        const auto type = speakerFileTypeFor(path);
        ASSERT_TRUE(type.has_value());

        const auto text = IxaAppTest::readFile(path);
        const auto window = checkIntelHex(text);
        // Read again because checkIntelHex returns only the first window, and the lowest and
        // highest address of the whole image are needed.
        const auto image = readIntelHex(text);
        ASSERT_FALSE(image.memory.empty());
        EXPECT_EQ(image.memory.begin()->first, 0u) << "the data starts at 0x0000";
        EXPECT_LT(image.memory.rbegin()->first, windowSize) << "a power supply takes only the first window";

        // The two-character target tag sits at 0x7FF8 and 0x7FF9. The version sits as plain major
        // and minor bytes at 0x7FFC and 0x7FFD, not as nibbles, so a name ending 1_4 expects 0x01
        // and 0x04.
        const auto tag = powerSupplyTag(type->target).toStdString();
        ASSERT_EQ(tag.size(), 2u) << "not a power-supply target";
        EXPECT_EQ(std::string({ char(window.bytes[0x7FF8]), char(window.bytes[0x7FF9]) }), tag);

        const auto named = expectedVersionFromFileName(fileName);
        EXPECT_EQ(window.bytes[0x7FFC], named.major);
        EXPECT_EQ(window.bytes[0x7FFD], named.minor);
        EXPECT_FALSE(versionRecord(sentRange(window)).has_value()) << "a power-supply image has no version record";
    }
}

TEST(FirmwareImageTest, SampleFolderHoldsOneFileForEachExtensionTheManualUpdateTakes)
{
    // A multiset, so a second file with the same extension, a missing one or an extra file each
    // make the comparison fail.
    const std::multiset<std::string> expected { ".pic",       ".zqt",       ".dsp",       ".dspbl",
                                                ".flt",       ".px",        ".px2",       ".smpspribl",
                                                ".smpsprilb", ".smpssecbl", ".smpsseclb" };
    std::multiset<std::string> extensions;
    for (const auto& name : sampleFileNames())
        extensions.insert(std::filesystem::path(name).extension().string());
    EXPECT_EQ(extensions, expected);
}
