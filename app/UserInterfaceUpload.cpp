// The upload step of the main component: one firmware image to one processor of one
// device. Runs on the message thread; the upload and the reboot wait run on the workers
// of their progress windows meanwhile.
#include "UserInterface.h"

#include "Cwrapper.h"
#include "HexProgressWindow.h"
#include "LdrProgressWindow.h"
#include "RebootProgressWindow.h"

namespace
{
// Length of the reboot window's countdown, run after every upload that reports success.
constexpr int rebootSeconds = 10;
// Pause after the replug notice is closed, before the reboot countdown starts.
constexpr int replugWaitMs = 4000;
constexpr int afterPortSearchWaitMs = 1000;
constexpr int bootingRetryWaitMs = 1000;

// Shown only when the controller application is updated from a version whose major number read 0.
constexpr const char* replugMessage = "Your Ixa Plexa needs to reboot.\n"
                                      "Please disconnect all cables from the Ixa Plexa and plug them back in.\n";

// Major numbers a DSP reports while it still boots.
bool dspStillBooting(FirmwareTarget target, FirmwareVersion version)
{
    const bool dsp = target == FirmwareTarget::dspBootLoader || target == FirmwareTarget::dspApplication;
    // For example, a DSP application reading 13.x counts as booting and earns uploadFirmware its
    // single retry, while a controller reading 0.x does not.
    return dsp && (version.major == 0 || version.major == 13 || version.major == 14);
}

// The power supplies report no version on the bus, and the filters' "version" is the device
// ID byte: for them only the upload's own end check tells whether the image arrived.
bool versionReadsBack(FirmwareTarget target)
{
    switch (target)
    {
        case FirmwareTarget::primarySmpsApplication:
        case FirmwareTarget::primarySmpsBootLoader:
        case FirmwareTarget::secondarySmpsApplication:
        case FirmwareTarget::secondarySmpsBootLoader:
        case FirmwareTarget::dspFilters:
            return false;
        default:
            return true;
    }
}
} // namespace

// Returns true when the sequence stopped early, with the reason in errorText. Returns false once
// it reached verifyUpdate, even if that then added a version mismatch to errorText.
bool UserInterface::uploadFirmware(int deviceIndex, juce::MemoryBlock& image, FirmwareVersion expected,
                                   FirmwareTarget target, juce::String& errorText, juce::String& infoText)
{
    // Returns true so each early exit can be written as return failWith(...).
    const auto failWith = [&](const juce::String& message) {
        log(message);
        errorText += message + "\n";
        return true;
    };
    // Device 0 is never powered on here; for any other index a nonzero result of powerOnSpeakers
    // counts as failure.
    const auto powerOnFails = [&] { return deviceIndex > 0 && powerOnSpeakers(deviceIndex) != 0; };
    const auto refreshFails = [&] { return IxaAudio_RefreshData(deviceHandle, false) != 0; };

    if (powerOnFails())
        return failWith("Failed to power up");

    if (refreshFails())
        return failWith("Failed to refresh data");

    // The version before the upload, read after the refresh, feeds the report in verifyUpdate and
    // the replug decision below.
    FirmwareVersion old;
    readTargetVersion(deviceIndex, target, old);

    const auto deviceName = targetDeviceName(target);
    const auto partName = targetPartName(target);
    // The counter is 1-based and the index in parentheses 0-based: deviceIndex 2 of numDevices 4
    // gives "Step (3/4)" and "(2)".
    const auto stepText = "Step (" + juce::String(deviceIndex + 1) + "/" + juce::String(numDevices) + ") \n"
                        + deviceName + " (" + juce::String(deviceIndex) + ") updating " + partName + " to v"
                        + expected.toString();
    log(stepText);

    // Each window blocks here until it closes; the outcome is read afterwards from uploadState,
    // not from the window.
    switch (targetUploadFormat(target))
    {
        case UploadFormat::intelHex:
        {
            HexProgressWindow window(*this, stepText, image, deviceHandle, deviceIndex, static_cast<int>(target));
            window.runModally();
            break;
        }
        case UploadFormat::loaderStream:
        {
            const int startAddress = ldrStartAddress(target).value_or(0);
            log("Starting LDR thread with startAdress 0x" + juce::String::toHexString(startAddress));
            LdrProgressWindow window(*this, stepText, image, startAddress, deviceHandle, deviceIndex);
            window.runModally();
            break;
        }
        // An unknown format ends the step before any window, power-up or wait, and is not logged.
        case UploadFormat::unknown:
            errorText += "Unknown target ID\n";
            return true;
    }

    // Any state but success ends the step before the reboot wait.
    if (uploadState != UploadState::success)
    {
        failWith(deviceName + juce::String(deviceIndex) + " " + partName + " update failed during upload with code ["
                 + juce::String(static_cast<int>(uploadState)) + "]. Aborting.");

        // The worker has logged it already; the box shows it too.
        if (uploadRefusal.isNotEmpty())
            errorText += uploadRefusal + "\n";

        return true;
    }

    // A controller application whose old major read 0 asks the user to replug, then waits 4 s
    // before the reboot countdown.
    if (target == FirmwareTarget::controllerApplication && old.major == 0)
    {
        prompts->showMessage(juce::MessageBoxIconType::WarningIcon, "Ixa Update Tool", replugMessage, "OK");
        waits->waitMs(replugWaitMs);
    }

    log("Waiting for " + deviceName + " to reboot");
    {
        // The countdown goes through waits, so tests can shorten its 10 s; the block closes the
        // window before the ports are searched.
        RebootProgressWindow window("Waiting for " + deviceName + " reboot", rebootSeconds, *waits);
        window.runModally();
    }

    // The restarted controller comes back as a new serial device.
    if (target == FirmwareTarget::controllerApplication)
    {
        // Ports are searched again and then given 1 s before the device is powered and refreshed.
        refreshComPorts();
        waits->waitMs(afterPortSearchWaitMs);
    }

    if (powerOnFails())
        return failWith("Failed to power up");

    if (refreshFails())
        return failWith("Failed to refresh data");

    FirmwareVersion current;
    readTargetVersion(deviceIndex, target, current);

    // There is only one retry: a DSP that still reports a booting major goes to verifyUpdate as it
    // is, and is reported as a mismatch unless that matches expected.
    if (dspStillBooting(target, current))
    {
        log("Speaker " + juce::String(deviceIndex) + " DSP was still booting, trying again");
        waits->waitMs(bootingRetryWaitMs);

        if (refreshFails())
            return failWith("Failed to refresh data");

        readTargetVersion(deviceIndex, target, current);
    }

    verifyUpdate(errorText, infoText, deviceIndex, target, expected, old, current);
    return false;
}

// Reads the target's version property twice: element 0 into major, element 1 into minor.
void UserInterface::readTargetVersion(int deviceIndex, FirmwareTarget target, FirmwareVersion& version)
{
    const int property = targetVersionProperty(target);
    IxaAudio_GetDeviceProperties(deviceHandle, deviceIndex, property, 0, &version.major);
    IxaAudio_GetDeviceProperties(deviceHandle, deviceIndex, property, 1, &version.minor);
}

void UserInterface::verifyUpdate(juce::String& errorText, juce::String& infoText, int deviceIndex,
                                 FirmwareTarget target, FirmwareVersion expected, FirmwareVersion old,
                                 FirmwareVersion current)
{
    const auto device = targetDeviceName(target) + " " + juce::String(deviceIndex);
    log(device + " New readout for " + targetPartName(target) + " v" + current.toString());

    // Targets whose version cannot be read back get only the readout log line, in neither infoText
    // nor errorText.
    if (! versionReadsBack(target))
        return;

    // Expected 4.9 against a readout of 4.8 goes to errorText with both versions; a match goes to
    // infoText with the old and new versions.
    if (current == expected)
    {
        const auto line = device + " updated from v" + old.toString() + " to v" + current.toString();
        log(line);
        infoText += line + "\n";
    }
    else
    {
        const auto line = device + " update failed! Expected v" + expected.toString() + ". But currently is v"
                        + current.toString();
        log(line);
        errorText += line + "\n";
    }
}

// Bundles what an upload worker needs: handle, device, waits, logging callbacks and its progress
// setter, plus uploadState and uploadRefusal, which uploadFirmware reads once the window closes.
UploadContext UserInterface::uploadContext(void* handle, int deviceIndex, std::function<void(double)> setProgress)
{
    return { handle,
             deviceIndex,
             *waits,
             [this](const juce::String& message) { log(message); },
             [this] { logInterfaceError(); },
             std::move(setProgress),
             uploadState,
             uploadRefusal };
}
