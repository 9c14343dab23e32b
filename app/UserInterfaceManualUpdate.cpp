// The manual update of the main component: one firmware file, chosen by the user, to the
// device that the slider names. The file's extension decides the processor, its name the
// version expected afterwards; no version is compared before the upload.
#include "UserInterface.h"

#include "AppFolders.h"
#include "Cwrapper.h"
#include "DeviceProperty.h"

#include <sys/stat.h>

namespace
{
const char* const filePatterns
    = "*.dspbl;*.dsp;*.flt;*.picbl;*.pic;*.zqt;*.px;*.px2;*.smpspribl; *.smpsprilb;*.smpssecbl; *.smpsseclb";

// The largest image any processor takes is well under 1 MiB; a bigger file is no firmware,
// and read whole it could fill the memory and go out as an upload that runs for days.
constexpr juce::int64 maxFirmwareFileSize = 16 * 1024 * 1024;

enum class FileRead
{
    read,
    unreadable,
    tooLarge
};

// The whole file, from a regular file only: opening a named pipe would block until something
// writes to it, and a device may never end. Its size is checked before it is read, and the
// read stops one byte past the limit, so a file that grows meanwhile is caught as well.
FileRead readFirmwareFile(const juce::File& file, juce::MemoryBlock& image)
{
    struct stat info {};

    if (stat(file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG(info.st_mode))
        return FileRead::unreadable;

    if (info.st_size > maxFirmwareFileSize)
        return FileRead::tooLarge;

    juce::FileInputStream stream(file);

    if (! stream.openedOk())
        return FileRead::unreadable;

    const auto bytesRead = static_cast<juce::int64>(stream.readIntoMemoryBlock(image, maxFirmwareFileSize + 1));

    if (bytesRead > maxFirmwareFileSize)
        return FileRead::tooLarge;

    // A read that stopped early holds only part of the image.
    return bytesRead == 0 || bytesRead != info.st_size ? FileRead::unreadable : FileRead::read;
}
} // namespace

UserInterface::UpdateEnd UserInterface::runManualUpdate(juce::String& errorText, juce::String& infoText)
{
    log("Update - non-auto");

    const auto folder = AppFolders::firmwareFolder();
    log("Parent Directory: " + folder.getFullPathName());

    const auto file = prompts->chooseFileToOpen("Select firmware file", folder, filePatterns);

    if (file == juce::File())
    {
        log("No file selected, aborting");
        return UpdateEnd::cancelled;
    }

    if (! file.existsAsFile())
    {
        errorText += "Selected file does not exist, aborting.\n";
        return UpdateEnd::failed;
    }

    const int deviceIndex = static_cast<int>(speakerNumberSlider->getValue());

    if (deviceIndex >= numDevices)
    {
        errorText += "Device is not in chain.\nPlease select different device number.\n";
        return UpdateEnd::failed;
    }

    // An empty image would go out as an upload of nothing.
    juce::MemoryBlock image;

    switch (readFirmwareFile(file, image))
    {
        case FileRead::read: break;
        case FileRead::unreadable:
            errorText += "Selected file could not be read, aborting.\n";
            return UpdateEnd::failed;
        case FileRead::tooLarge:
        {
            const auto line = "Selected file is too large (" + juce::String(file.getSize()) + " bytes), aborting.";
            log(line);
            errorText += line + "\n";
            return UpdateEnd::failed;
        }
    }

    const auto expected = expectedVersionFromFileName(file.getFileName());
    const auto path = file.getFullPathName();
    std::optional<FirmwareFileType> fileType;

    if (deviceIndex == 0)
    {
        if (IxaAudio_RefreshData(deviceHandle, false) != 0)
        {
            errorText += "Failed to refresh data\n";
            return UpdateEnd::failed;
        }

        fileType = controllerFileTypeFor(path, readVersion(0, DeviceProperty::hardware));

        if (! fileType)
        {
            errorText += "Selected file (" + file.getFileName()
                       + ") not applicable for Ixa Plexa, please select other file or other device.\n";
            return UpdateEnd::failed;
        }
    }
    else
    {
        fileType = speakerFileTypeFor(path);

        if (! fileType)
        {
            errorText += "Selected file not for speakers, please select other file or other device.\n";
            return UpdateEnd::failed;
        }
    }

    if (uploadFirmware(deviceIndex, image, expected, fileType->target, errorText, infoText))
    {
        errorText += fileType->failureMessage;
        return UpdateEnd::failed;
    }

    return UpdateEnd::finished;
}
