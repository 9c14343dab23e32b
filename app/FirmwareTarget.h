// The firmware facts of the update: the processors an upload replaces, versions, what a
// firmware file's name and extension say, and the images built into the program.
// No window and no library call: the upload step and the update sequence build on it.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// What an upload replaces. 0-5 travel as Intel-HEX uploads whose library part number is the
// code, 6-9 as loader-stream (LDR) uploads. Other codes can occur (an unknown target) and
// have empty names.
enum class FirmwareTarget : int
{
    speakerPicApplication = 0,
    zqtApplication = 1,
    primarySmpsApplication = 2,
    primarySmpsBootLoader = 3,
    secondarySmpsApplication = 4,
    secondarySmpsBootLoader = 5,
    dspBootLoader = 6,
    dspApplication = 7,
    dspFilters = 8,
    controllerApplication = 9
};

enum class UploadFormat
{
    intelHex,
    loaderStream,
    unknown
};

// "Ixa Sarvo", "Ixa ZQT" or "Ixa Plexa"; empty for an unknown code.
juce::String targetDeviceName(FirmwareTarget target);
// "PIC app", "DSP Application", ...; empty for an unknown code.
juce::String targetPartName(FirmwareTarget target);
// The device property (IxaAudio_GetDeviceProperties) that holds the target's version;
// 0 (the device ID) for an unknown code.
int targetVersionProperty(FirmwareTarget target);
UploadFormat targetUploadFormat(FirmwareTarget target);
// The load offset of an LDR target; nothing for the others.
std::optional<int> ldrStartAddress(FirmwareTarget target);
// The two characters a power-supply image carries at 0x7FF8 ("PA", "PB", "SA", "SB");
// empty for the targets that are not power supplies.
juce::String powerSupplyTag(FirmwareTarget target);

// A firmware version as the devices report it: major and minor number.
struct FirmwareVersion
{
    int major = 0;
    int minor = 0;

    bool isOlderThan(FirmwareVersion other) const;
    // "5.2"
    juce::String toString() const;

    bool operator==(FirmwareVersion other) const { return major == other.major && minor == other.minor; }
    bool operator!=(FirmwareVersion other) const { return ! (*this == other); }
};

// The version a firmware file names: "dsp_5_2.dsp", "dsp5.2.dsp" and "dsp_r5.2.dsp" give 5.2,
// "dsp_r5.dsp" 0.5, a name without digits 0.0. Takes the file name with its extension.
FirmwareVersion expectedVersionFromFileName(const juce::String& fileName);

// True when the path's extension (from its last "." after its last "/", dot included)
// equals `extension` ignoring case; a path without such a dot matches nothing.
bool hasFileExtension(const juce::String& file, const juce::String& extension);

// What a firmware file chosen in the manual update is sent as.
struct FirmwareFileType
{
    juce::String extension;
    FirmwareTarget target;
    juce::String failureMessage; // for the failure box when its upload fails; ends in "\n"
};

// For a speaker: the first type of the table whose extension the file has; nothing for a
// file no speaker takes (".picbl" among them).
std::optional<FirmwareFileType> speakerFileTypeFor(const juce::String& file);

// The controller image that fits a controller's hardware version: A for 0.0-0.2,
// B for 1.0 and above or 0.10 and 0.11, none for any other.
enum class ControllerImage
{
    a,
    b,
    none
};
ControllerImage controllerImageFor(FirmwareVersion hardware);

// For the controller: ".px" files on the hardware of image A, ".px2" files on that of
// image B; nothing for any other file or hardware.
std::optional<FirmwareFileType> controllerFileTypeFor(const juce::String& file, FirmwareVersion hardware);

// A firmware image compiled into the program.
struct BuiltInImage
{
    const char* data;
    int size;
    FirmwareTarget target;
    FirmwareVersion version; // the version it carries, expected after its upload

    // Every upload sends a fresh copy: an LDR upload pads its image in place.
    juce::MemoryBlock copy() const { return { data, static_cast<size_t>(size) }; }
};

namespace BuiltInFirmware
{
// For every speaker: the PIC application (Intel-HEX), the DSP boot loader and application (LDR).
const BuiltInImage& speakerPicApplication();
const BuiltInImage& dspBootLoader();
const BuiltInImage& dspApplication();
// For a speaker with ZQT (type 4): the ZQT application (Intel-HEX).
const BuiltInImage& zqtApplication();
// For the controller, by hardware version (controllerImageFor).
const BuiltInImage& controllerImageA();
const BuiltInImage& controllerImageB();
// The controller image for this hardware; nullptr when none fits.
const BuiltInImage* controllerImage(FirmwareVersion hardware);
} // namespace BuiltInFirmware
