/*
 * Turns a FirmwareTarget code into its fixed facts through a table indexed by the code, with the
 * bounds checked so unknown codes give empty or zero results. It also reads the version a firmware
 * file's name carries and maps a chosen file's extension to the target it uploads to, for a
 * speaker or for the controller. It picks the controller image by hardware version. The built-in
 * images are function-local statics created on first use.
 */
#include "FirmwareTarget.h"

#include "DeviceProperty.h"
#include "FirmwareData.h"

#include <array>
#include <limits>

namespace
{
// One row per target code; powerSupplyTag is empty for targets that are not power supplies.
struct TargetFacts
{
    const char* deviceName;
    const char* partName;
    int versionProperty;
    const char* powerSupplyTag;
};

// Indexed by the target's code.
constexpr std::array<TargetFacts, 10> targetFacts { {
    { "Ixa Sarvo", "PIC app", DeviceProperty::picApplication, "" },
    { "Ixa ZQT", "PIC app", DeviceProperty::zqtApplication, "" },
    { "Ixa Sarvo", "Primary SMPS app", DeviceProperty::primarySmpsApplication, "PA" },
    { "Ixa Sarvo", "Primary SMPS bootloader", DeviceProperty::primarySmpsBootLoader, "PB" },
    { "Ixa Sarvo", "Secondary SMPS app", DeviceProperty::secondarySmpsApplication, "SA" },
    { "Ixa Sarvo", "Secondary SMPS bootloader", DeviceProperty::secondarySmpsBootLoader, "SB" },
    { "Ixa Sarvo", "DSP Bootloader", DeviceProperty::dspBootLoader, "" },
    { "Ixa Sarvo", "DSP Application", DeviceProperty::dspApplication, "" },
    { "Ixa Sarvo", "DSP Filters", DeviceProperty::deviceId, "" },
    { "Ixa Plexa", "Main Application", DeviceProperty::picApplication, "" },
} };

// Codes from 6 up are LDR targets. ldrStartAddresses is indexed by code - 6, so DSP Application
// (7) loads at 0x10000.
constexpr int firstLdrTarget = 6;
constexpr std::array<int, 4> ldrStartAddresses { 0x0, 0x10000, 0x20000, 0x10000 };

// Negative or too-large codes give nullptr, which each accessor turns into an empty string or 0.
const TargetFacts* factsOf(FirmwareTarget target)
{
    const auto code = static_cast<int>(target);
    if (code < 0 || code >= static_cast<int>(targetFacts.size()))
        return nullptr;
    return &targetFacts[static_cast<size_t>(code)];
}

// A row of the speaker extension table: the extension, the target it uploads to, and the
// failure-box text.
struct SpeakerFileRow
{
    const char* extension;
    FirmwareTarget target;
    const char* failureMessage;
};

// Tested in this order.
const SpeakerFileRow speakerFileTable[] = {
    { ".pic", FirmwareTarget::speakerPicApplication, "Failed to upload Ixa Sarvo firmware\n" },
    { ".zqt", FirmwareTarget::zqtApplication, "Failed to upload Ixa ZQT firmware\n" },
    { ".dsp", FirmwareTarget::dspApplication, "Failed to upload DSP firmware\n" },
    { ".smpspribl", FirmwareTarget::primarySmpsApplication, "Failed to upload SMPS Primary bootloader firmware\n" },
    { ".smpsprilb", FirmwareTarget::primarySmpsBootLoader, "Failed to upload SMPS Primary firmware\n" },
    { ".smpssecbl", FirmwareTarget::secondarySmpsApplication, "Failed to upload SMPS Secondary bootloader firmware\n" },
    { ".smpsseclb", FirmwareTarget::secondarySmpsBootLoader, "Failed to upload SMPS Secondary firmware\n" },
    { ".flt", FirmwareTarget::dspFilters, "Failed to upload DSP filters\n" },
    { ".dspbl", FirmwareTarget::dspBootLoader, "Failed to upload DSP bootloader\n" },
};

bool isDigit(juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

// The value of the run of digits at the end of the text, negative after a "-"; 0 when the
// text does not end in a digit. A run too long for an int gives the int's limit.
int trailingNumber(const juce::String& text)
{
    // Walks back over the trailing digits: for "dsp_r5", start stops at index 5, the "5".
    int start = text.length();
    while (start > 0 && isDigit(text[start - 1]))
        --start;

    // A minus counts only when digits follow it: "v-12" gives -12, while "v-" has no digits and
    // gives 0.
    const bool negative = start > 0 && start < text.length() && text[start - 1] == '-';
    constexpr int limit = std::numeric_limits<int>::max();
    int value = 0;

    for (int i = start; i < text.length(); ++i)
    {
        const int digit = text[i] - '0';
        // Saturates instead of overflowing. Once value exceeds (limit - digit) / 10 it sticks at
        // INT_MAX, so "99999999999" gives 2147483647.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }

    return negative ? -value : value;
}

// Empty text is not a number here, so "dsp_" has no version after its "_".
bool isAllDigits(const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly("0123456789");
}

// Major from the text before the last separator when what follows it is a plain number.
std::optional<FirmwareVersion> versionAfterLast(const juce::String& stem, juce::juce_wchar separator)
{
    // For "dsp_5_2", the last "_" stands before "2". Major is the trailing number of "dsp_5",
    // which is 5, and minor the trailing number of the whole stem, which is 2.
    const int at = stem.lastIndexOfChar(separator);
    if (at < 0 || ! isAllDigits(stem.substring(at + 1)))
        return std::nullopt;
    return FirmwareVersion { trailingNumber(stem.substring(0, at)), trailingNumber(stem) };
}
} // namespace

juce::String targetDeviceName(FirmwareTarget target)
{
    const auto* facts = factsOf(target);
    return facts != nullptr ? facts->deviceName : "";
}

juce::String targetPartName(FirmwareTarget target)
{
    const auto* facts = factsOf(target);
    return facts != nullptr ? facts->partName : "";
}

int targetVersionProperty(FirmwareTarget target)
{
    const auto* facts = factsOf(target);
    return facts != nullptr ? facts->versionProperty : 0;
}

UploadFormat targetUploadFormat(FirmwareTarget target)
{
    if (factsOf(target) == nullptr)
        return UploadFormat::unknown;
    // Codes 0-5 are Intel-HEX and 6-9 are LDR, split at firstLdrTarget.
    return static_cast<int>(target) < firstLdrTarget ? UploadFormat::intelHex : UploadFormat::loaderStream;
}

std::optional<int> ldrStartAddress(FirmwareTarget target)
{
    // Checking the format first also keeps the index code - 6 inside the four-entry table.
    if (targetUploadFormat(target) != UploadFormat::loaderStream)
        return std::nullopt;
    return ldrStartAddresses[static_cast<size_t>(static_cast<int>(target) - firstLdrTarget)];
}

juce::String powerSupplyTag(FirmwareTarget target)
{
    const auto* facts = factsOf(target);
    return facts != nullptr ? facts->powerSupplyTag : "";
}

bool FirmwareVersion::isOlderThan(FirmwareVersion other) const
{
    // Major decides first: 4.9 is older than 5.0, and 5.1 is older than 5.2.
    return major < other.major || (major == other.major && minor < other.minor);
}

juce::String FirmwareVersion::toString() const
{
    return juce::String(major) + "." + juce::String(minor);
}

// First tries the stem's last "_", then its last ".", with a plain number after it. Failing both,
// major comes from the text before the first "_" or "." (the "." wins when both exist), and minor
// from the end of the stem.
FirmwareVersion expectedVersionFromFileName(const juce::String& fileName)
{
    const int lastDot = fileName.lastIndexOfChar('.');
    // Only the extension is dropped: "dsp5.2.dsp" leaves the stem "dsp5.2".
    const auto stem = lastDot < 0 ? fileName : fileName.substring(0, lastDot);

    // The stem must end in a positive number, or in a "0" as in "v1.0", whose trailing number is
    // 0.
    if (trailingNumber(stem) >= 1 || stem.endsWithChar('0'))
    {
        if (stem.containsChar('_'))
            if (auto version = versionAfterLast(stem, '_'))
                return *version;
        if (stem.containsChar('.'))
            if (auto version = versionAfterLast(stem, '.'))
                return *version;
    }

    FirmwareVersion version;
    if (stem.containsChar('_'))
        version = { trailingNumber(stem.upToFirstOccurrenceOf("_", false, false)), trailingNumber(stem) };
    if (stem.containsChar('.'))
        version = { trailingNumber(stem.upToFirstOccurrenceOf(".", false, false)), trailingNumber(stem) };
    return version;
}

bool hasFileExtension(const juce::String& file, const juce::String& extension)
{
    const int lastDot = file.lastIndexOfChar('.');
    // A dot in a folder name does not count: "fw.d/image" has its last "." before its last "/".
    if (lastDot < 0 || lastDot < file.lastIndexOfChar('/'))
        return false;
    // The dot is compared too, so ".dsp" does not match a ".dspbl" file.
    return file.substring(lastDot).equalsIgnoreCase(extension);
}

std::optional<FirmwareFileType> speakerFileTypeFor(const juce::String& file)
{
    for (const auto& row : speakerFileTable)
        if (hasFileExtension(file, row.extension))
            return FirmwareFileType { row.extension, row.target, row.failureMessage };
    return std::nullopt;
}

ControllerImage controllerImageFor(FirmwareVersion hardware)
{
    // Hardware 0.5, 0.12 or a negative major matches neither test and gives none.
    if (hardware.major == 0 && hardware.minor >= 0 && hardware.minor <= 2)
        return ControllerImage::a;
    if (hardware.major >= 1 || (hardware.major == 0 && (hardware.minor == 10 || hardware.minor == 11)))
        return ControllerImage::b;
    return ControllerImage::none;
}

std::optional<FirmwareFileType> controllerFileTypeFor(const juce::String& file, FirmwareVersion hardware)
{
    const auto image = controllerImageFor(hardware);
    if (image == ControllerImage::none)
        return std::nullopt;

    const juce::String extension = image == ControllerImage::a ? ".px" : ".px2";
    if (! hasFileExtension(file, extension))
        return std::nullopt;
    return FirmwareFileType { extension, FirmwareTarget::controllerApplication, "Failed to upload Ixa Plexa firmware\n" };
}

namespace BuiltInFirmware
{
const BuiltInImage& speakerPicApplication()
{
    // Each image is built on its first call, and the reference stays valid for the rest of the
    // program. The braces give the version it carries, here 4.8.
    static const BuiltInImage image { FirmwareData::SpeakerPicApplication_hex, FirmwareData::SpeakerPicApplication_hexSize,
                                      FirmwareTarget::speakerPicApplication, { 4, 8 } };
    return image;
}

const BuiltInImage& zqtApplication()
{
    static const BuiltInImage image { FirmwareData::ZqtApplication_hex, FirmwareData::ZqtApplication_hexSize,
                                      FirmwareTarget::zqtApplication, { 0, 8 } };
    return image;
}

const BuiltInImage& controllerImageA()
{
    static const BuiltInImage image { FirmwareData::ControllerImageA_bin, FirmwareData::ControllerImageA_binSize,
                                      FirmwareTarget::controllerApplication, { 2, 6 } };
    return image;
}

const BuiltInImage& controllerImageB()
{
    static const BuiltInImage image { FirmwareData::ControllerImageB_bin, FirmwareData::ControllerImageB_binSize,
                                      FirmwareTarget::controllerApplication, { 3, 8 } };
    return image;
}

const BuiltInImage& dspBootLoader()
{
    static const BuiltInImage image { FirmwareData::DspBootLoader_ldr, FirmwareData::DspBootLoader_ldrSize,
                                      FirmwareTarget::dspBootLoader, { 1, 2 } };
    return image;
}

const BuiltInImage& dspApplication()
{
    static const BuiltInImage image { FirmwareData::DspApplication_ldr, FirmwareData::DspApplication_ldrSize,
                                      FirmwareTarget::dspApplication, { 5, 2 } };
    return image;
}

const BuiltInImage* controllerImage(FirmwareVersion hardware)
{
    // Follows controllerImageFor, so the image chosen here and the file extension accepted by
    // controllerFileTypeFor (.px for A, .px2 for B) agree for one hardware version.
    switch (controllerImageFor(hardware))
    {
        case ControllerImage::a: return &controllerImageA();
        case ControllerImage::b: return &controllerImageB();
        case ControllerImage::none: break;
    }
    return nullptr;
}
} // namespace BuiltInFirmware
