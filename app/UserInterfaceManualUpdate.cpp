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
// The whole file, from a regular file only: opening a named pipe would block until something
// writes to it, and a device may never end. False when nothing could be read.
bool readFirmwareFile(const juce::File& file, juce::MemoryBlock& image)
{
    struct stat info {};

    if (stat(file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG(info.st_mode))
        return false;

    return file.loadFileAsData(image) && ! image.isEmpty();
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

    if (! readFirmwareFile(file, image))
    {
        errorText += "Selected file could not be read, aborting.\n";
        return UpdateEnd::failed;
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
