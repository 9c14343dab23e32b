// The update sequence of the main component: the automatic update of the whole chain
// against the built-in images, and the box that ends every run. Runs on the message
// thread; the uploads and reboot waits run in their progress windows meanwhile.
#include "UserInterface.h"

#include "Cwrapper.h"
#include "DeviceProperty.h"

namespace
{
// Flag bits in the device ID that updateSpeaker tests with a mask; either bit forces the uploads
// that depend on it, whatever the versions read.
constexpr int noValidPicImage = 0x80;
constexpr int noValidDspImage = 0x40;

// A part still starting is read again up to 10 times, 1000 ms apart, so each wait loop adds at
// most about 10 seconds plus its refreshes.
constexpr int bootingAttempts = 10;
constexpr int bootingAttemptWaitMs = 1000;

// The title of every box the update shows: the confirmation, the failure box and the success box.
const char* const title = "Ixa Update Tool";
const char* const confirmation
    = "Starting update.\n\n\t\t\tPlease wait for the program to finish and do not unplug any cables or touch any "
      "controls.\n\n\t\t\tIxa Plexa settings might be overwritten during the update so please write them down for "
      "your reference.";
// Added to the failure lines only when the PIC upload fails on a speaker whose PIC boot loader
// reads 1.0.
const char* const powerCycleAdvice = "Someting went wrong with the update. \nPlease unplug the mains power from your "
                                     "speaker and plug it back in. Then try again.\n";

// Reads the chain's data anew; a failure ends the run.
bool refreshFails(void* handle, juce::String& errorText)
{
    // Any result other than 0 counts as a failure; the caller then returns true and the run ends
    // with the failure box.
    if (IxaAudio_RefreshData(handle, false) == 0)
        return false;

    errorText += "Failed to refresh data\n";
    return true;
}

// What a DSP reports while it has not finished starting.
bool dspStillBooting(FirmwareVersion version)
{
    // For example, 14.3 or 2.15 count as still starting, while 2.3 does not.
    return version.major == 0 || version.major == 14 || version.minor == 15;
}
} // namespace

// A cancel shows no box. A finished run can still show a warning when errorText picked up lines
// from a check after an upload that went through.
void UserInterface::runUpdate(bool manual)
{
    juce::String errorText;
    juce::String infoText;

    switch (manual ? runManualUpdate(errorText, infoText) : runAutomaticUpdate(errorText, infoText))
    {
        case UpdateEnd::cancelled: break;
        case UpdateEnd::failed: showUpdateFailure(errorText, infoText); break;
        case UpdateEnd::finished: showUpdateSuccess(errorText, infoText); break;
    }
}

// The controller at index 0 comes first, then each speaker in chain order; the first part that
// fails ends the run, and later devices are left untouched.
UserInterface::UpdateEnd UserInterface::runAutomaticUpdate(juce::String& errorText, juce::String& infoText)
{
    log("Update - auto");

    if (! prompts->askOkCancel(juce::MessageBoxIconType::WarningIcon, title, confirmation, "OK", "Cancel"))
    {
        log("Update auto cancelled");
        return UpdateEnd::cancelled;
    }

    if (IxaAudio_GetNumDevices(deviceHandle, &numDevices) != 0)
    {
        log("Failed to get num devices for auto update");
        // errorText is still empty here, so the failure box carries only its heading, the outcome
        // lines and whatever logInterfaceError logged.
        return UpdateEnd::failed;
    }

    // The power-ons and the port search after a controller upload count the chain again.
    for (int i = 0; i < numDevices; ++i)
    {
        log("----");

        if (i == 0 ? updateController(errorText, infoText) : updateSpeaker(i, errorText, infoText))
            return UpdateEnd::failed;

        // Separates each device's outcome lines in the final box.
        infoText += " \n";
    }

    return UpdateEnd::finished;
}

// Returns true on failure. The controller must report a nonzero ID before its application version
// is compared with the built-in image for its hardware.
bool UserInterface::updateController(juce::String& errorText, juce::String& infoText)
{
    if (refreshFails(deviceHandle, errorText))
        return true;

    // The call's result is ignored, so an ID that cannot be read stays 0 and is treated like an
    // incompatible controller.
    int id = 0;
    IxaAudio_GetDeviceProperties(deviceHandle, 0, DeviceProperty::deviceId, 0, &id);

    if (id == 0)
    {
        errorText += "Ixa Plexa is <V1.0, not compatible for updates";
        return true;
    }

    auto application = readVersion(0, DeviceProperty::picApplication);

    // Waits only while the version still equals a default FirmwareVersion. After the last attempt
    // it goes on with whatever was read.
    for (int attempt = 1; attempt <= bootingAttempts && application == FirmwareVersion {}; ++attempt)
    {
        waits->waitMs(bootingAttemptWaitMs);

        if (refreshFails(deviceHandle, errorText))
            return true;

        application = readVersion(0, DeviceProperty::picApplication);
        log("Ixa Plexa Still booting, Version code: " + juce::String(application.major) + " Attempt "
            + juce::String(attempt) + "/" + juce::String(bootingAttempts));
    }

    log("Ixa Plexa deviceID: " + juce::String(id));
    log("Ixa Plexa Application Code v" + application.toString());

    // The image is chosen by the controller's hardware version; null means no built-in image fits
    // that hardware.
    const auto* image = BuiltInFirmware::controllerImage(readVersion(0, DeviceProperty::hardware));

    if (image == nullptr)
    {
        errorText += "No file selected for Ixa Plexa, it's incompatible\n";
        return true;
    }

    // The whole ID byte: a controller that sets any flag beside its type takes the image too.
    if (application.isOlderThan(image->version) || id != DeviceType::controller)
    {
        // uploadFirmware takes a mutable MemoryBlock, so it gets a copy and not the built-in image
        // itself.
        auto copy = image->copy();

        if (uploadFirmware(0, copy, image->version, image->target, errorText, infoText))
        {
            errorText += "Failed to upload Ixa Plexa firmware\n";
            return true;
        }
    }
    else
    {
        // Also reached when the controller runs a newer version than the image, which logUpToDate
        // records as a mismatch line.
        logUpToDate(infoText, "Ixa Plexa", "Main program", image->version, application);
    }

    return false;
}

// Order per speaker: power-on, refresh, type check, DSP boot wait, version readout, then the PIC,
// DSP boot loader, DSP application and ZQT uploads as needed. Returns true only when the run must
// end.
bool UserInterface::updateSpeaker(int i, juce::String& errorText, juce::String& infoText)
{
    // One built-in image to this speaker; on failure the part's line follows the step's.
    const auto uploadFails = [&](const BuiltInImage& image, const char* failureLine) {
        auto copy = image.copy();

        // uploadFirmware returns true on failure. The lambda then appends the part's own line
        // after the step's lines and reports failure itself.
        if (! uploadFirmware(i, copy, image.version, image.target, errorText, infoText))
            return false;

        errorText += failureLine;
        return true;
    };
    const auto speaker = "Speaker " + juce::String(i);
    const auto sarvo = "Ixa Sarvo " + juce::String(i);

    // A speaker that stays off ends the run with the failure box like any other failure.
    if (powerOnSpeakers(i) != 0)
    {
        log("Failed to power up");
        errorText += "Failed to power up\n";
        return true;
    }

    if (refreshFails(deviceHandle, errorText))
        return true;

    int id = 0;
    IxaAudio_GetDeviceProperties(deviceHandle, i, DeviceProperty::deviceId, 0, &id);
    // Any other device type is skipped without an outcome line, and the run goes on with the next
    // device.
    const int type = DeviceType::of(id);

    if (type != DeviceType::speaker && type != DeviceType::speakerWithZqt)
        return false;

    // Both flags come from the raw ID, not from the type derived from it.
    const bool picMissing = (id & noValidPicImage) != 0;
    const bool dspMissing = (id & noValidDspImage) != 0;
    auto dspApplication = readVersion(i, DeviceProperty::dspApplication);

    // With the DSP flagged missing there is no boot wait, because the uploads below run whatever
    // version is read.
    if (! dspMissing)
    {
        for (int attempt = 1; attempt <= bootingAttempts && dspStillBooting(dspApplication); ++attempt)
        {
            waits->waitMs(bootingAttemptWaitMs);

            if (refreshFails(deviceHandle, errorText))
                return true;

            dspApplication = readVersion(i, DeviceProperty::dspApplication);
            log("DSP Still booting, Version code: " + dspApplication.toString() + " Attempt " + juce::String(attempt)
                + "/" + juce::String(bootingAttempts));
        }
    }

    // The serial number is only logged.
    int serial = 0;
    IxaAudio_GetDeviceProperties(deviceHandle, i, DeviceProperty::serial, 0, &serial);
    auto dspBootLoader = readVersion(i, DeviceProperty::dspBootLoader);
    const auto picApplication = readVersion(i, DeviceProperty::picApplication);
    const auto picBootLoader = readVersion(i, DeviceProperty::picBootLoader);

    log(speaker + " DeviceID " + juce::String(id));
    log(speaker + " PIC ApplicationCode v" + picApplication.toString());
    log(speaker + " PIC BootloaderCode v" + picBootLoader.toString());
    log(speaker + " DSP ApplicationCode v" + dspApplication.toString());
    log(speaker + " DSP BootLoaderCode v" + dspBootLoader.toString());
    log(speaker + " Serial " + juce::String(serial));

    // This stays default for a speaker without ZQT and is compared only for the ZQT type.
    FirmwareVersion zqtApplication;

    if (type == DeviceType::speakerWithZqt)
    {
        zqtApplication = readVersion(i, DeviceProperty::zqtApplication);
        log(speaker + " ZQT ApplicationCode v" + zqtApplication.toString());
    }

    const auto& pic = BuiltInFirmware::speakerPicApplication();

    // A missing PIC image forces the upload even when the version read looks current.
    if (picApplication.isOlderThan(pic.version) || picMissing)
    {
        if (picMissing)
            log(speaker + " no valid PIC image!");

        if (uploadFails(pic, "Failed to upload Ixa Sarvo firmware\n"))
        {
            // The PIC boot loader 1.0 may need a power cycle before it takes an image.
            if (picBootLoader == FirmwareVersion { 1, 0 })
                errorText += powerCycleAdvice;
            return true;
        }

        // The boot loader's version as the new PIC application reports it decides the next step.
        if (picApplication.major <= 3)
        {
            // Only for a PIC application of major 3 or lower, read before its upload, are the data
            // refreshed and the DSP boot loader read again. The next comparison then uses the
            // value seen after the PIC upload.
            if (refreshFails(deviceHandle, errorText))
                return true;
            dspBootLoader = readVersion(i, DeviceProperty::dspBootLoader);
        }
    }
    else
    {
        logUpToDate(infoText, sarvo, "Main program", pic.version, picApplication);
    }

    // The DSP boot loader goes before the DSP application, so a new application is never sent
    // through an older boot loader.
    const auto& bootLoader = BuiltInFirmware::dspBootLoader();

    // A missing DSP image forces both the boot loader and the application uploads.
    if (dspBootLoader.isOlderThan(bootLoader.version) || dspMissing)
    {
        if (uploadFails(bootLoader, "DSP Bootloader Update not successfully finished\n"))
            return true;
    }
    else
    {
        logUpToDate(infoText, sarvo, "Bootloader", bootLoader.version, dspBootLoader);
    }

    const auto& dsp = BuiltInFirmware::dspApplication();

    if (dspApplication.isOlderThan(dsp.version) || dspMissing)
    {
        if (dspMissing)
            log(speaker + " no valid DSP image!");

        if (uploadFails(dsp, "DSP Update not successfully finished\n"))
            return true;
    }
    else
    {
        logUpToDate(infoText, sarvo, "DSP program", dsp.version, dspApplication);
    }

    // A speaker without ZQT ends here, successfully.
    if (type != DeviceType::speakerWithZqt)
        return false;

    const auto& zqt = BuiltInFirmware::zqtApplication();

    // The ZQT's image is flagged missing by the same bit as the DSP's.
    if (zqtApplication.isOlderThan(zqt.version) || dspMissing)
        return uploadFails(zqt, "ZQT Update not successfully finished\n");

    // Reached only when the ZQT is not older than its image and the missing-DSP flag is clear.
    logUpToDate(infoText, "ZQT " + juce::String(i), "Main program", zqt.version, zqtApplication);
    return false;
}

void UserInterface::logUpToDate(juce::String& infoText, const juce::String& deviceName, const juce::String& partName,
                                FirmwareVersion expected, FirmwareVersion current)
{
    // Equal versions give the up-to-date line. Otherwise both versions are named; for example,
    // expected 2.3 and current 2.5 yield the "version found" line with both.
    const auto line = current == expected
                        ? deviceName + " " + partName + " is already up-to-date. (v" + expected.toString() + ")"
                        : deviceName + " " + partName + " version found (v" + expected.toString() + "). Currently "
                              + deviceName + " is v(" + current.toString() + ")";
    log(line);
    infoText += line + "\n";
}

// The library's error text is logged first. In the box the failure lines come before the outcome
// lines.
void UserInterface::showUpdateFailure(const juce::String& errorText, const juce::String& infoText)
{
    logInterfaceError();
    log("Update FAILED !");
    log(errorText);
    prompts->showMessage(juce::MessageBoxIconType::WarningIcon, title,
                         "Update FAILED !\n\n" + errorText + "\n\n" + infoText, "OK");
}

// Success here means only that no step failed; errorText may still hold lines from checks after
// uploads.
void UserInterface::showUpdateSuccess(const juce::String& errorText, const juce::String& infoText)
{
    log("Update finished !");

    // An image went through but another version came back: not a plain success.
    if (errorText.isNotEmpty())
        prompts->showMessage(juce::MessageBoxIconType::WarningIcon, title,
                             "Update finished !\n\n" + errorText + "\n\n" + infoText, "OK");
    else
        prompts->showMessage(juce::MessageBoxIconType::InfoIcon, title, "Update finished !\n\n" + infoText, "OK");
}

FirmwareVersion UserInterface::readVersion(int deviceIndex, int property)
{
    FirmwareVersion version;
    // Both reads ignore the call's result, so a part that cannot be read keeps the value a
    // default-constructed version gives it.
    IxaAudio_GetDeviceProperties(deviceHandle, deviceIndex, property, 0, &version.major);
    IxaAudio_GetDeviceProperties(deviceHandle, deviceIndex, property, 1, &version.minor);
    return version;
}
