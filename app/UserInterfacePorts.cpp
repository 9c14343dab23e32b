// Serial port choice, device detection, power-on and settings of the main component.
// Everything here runs on the message thread and blocks it while the bus answers.
#include "UserInterface.h"

#include "Cwrapper.h"
#include "DeviceProperty.h"
#include "Settings.h"

#include <cstring>

namespace
{
constexpr int portNameBufferSize = 1024;
constexpr int powerOnWaitMs = 4000;
constexpr unsigned char powerOn = 1;
constexpr int allDevicesBusAddress = 0;
const char* const comPortKey = "COM_PORT";
} // namespace

void UserInterface::saveSetting(const juce::String& key, const juce::String& value)
{
    Settings::store(key, value);
}

void UserInterface::refreshComPorts()
{
    comPortComboBox->clear(juce::dontSendNotification);

    const auto remembered = Settings::read(comPortKey);
    const int n = IxaAudio_GetSerialPortPathsTotal(deviceHandle);
    int first = n == 0 ? -1 : 0;
    juce::StringArray names;

    for (int k = 0; k < n; ++k)
    {
        char buffer[portNameBufferSize] = {};
        IxaAudio_GetSerialPortName(deviceHandle, k, buffer, portNameBufferSize);
        names.add(juce::String::fromUTF8(buffer, static_cast<int>(strnlen(buffer, portNameBufferSize))));

        if (names[k] == remembered)
            first = k;
    }

    // Entry k carries the item id k + 1.
    comPortComboBox->addItemList(names, 1);

    if (first >= 0)
        comPortComboBox->setSelectedId(first + 1, juce::dontSendNotification);

    tryComPort(first, names);

    for (int k = 0; k < n && numDevices == 0; ++k)
    {
        if (k == first)
            continue;

        tryComPort(k, names);

        if (numDevices != 0)
        {
            comPortComboBox->setSelectedId(k + 1, juce::dontSendNotification);
            saveSetting(comPortKey, comPortComboBox->getText());
            log("Selected COM port: " + names[k]);
        }
    }

    showDeviceCount();
    enableMainButtonsByDeviceCount();
}

void UserInterface::tryComPort(int index, const juce::StringArray& names)
{
    log("Trying Port: " + names[index]);

    if (index >= 0 && ! IxaAudio_SetSerialPortIndex(deviceHandle, index))
    {
        // The port list changed since it was read.
        log("Failed to set Comport to " + names[index]);
        return;
    }

    // With no port chosen the count goes through the port that is open already, if any.
    IxaAudio_GetNumDevices(deviceHandle, &numDevices);

    if (numDevices != 0)
        log("numDevices found on COM port: " + juce::String(numDevices));
    else
        log("No Ixa Devices found on " + names[index]);
}

void UserInterface::comboBoxChanged(juce::ComboBox* comboBoxThatHasChanged)
{
    if (comboBoxThatHasChanged != comPortComboBox.get())
        return;

    // The choice is remembered whatever happens next.
    const auto chosen = comPortComboBox->getText();
    saveSetting(comPortKey, chosen);

    const int index = comPortComboBox->getSelectedId() - 1;

    if (index < 0)
        return;

    if (! IxaAudio_SetSerialPortIndex(deviceHandle, index))
        log("Failed to set Comport to index " + chosen);
    else
        IxaAudio_GetNumDevices(deviceHandle, &numDevices);

    log("comboBoxChanged, found devices: " + juce::String(numDevices));
    showDeviceCount();

    // A chain found on the Settings page can be updated without a restart.
    enableMainButtonsByDeviceCount();
}

int UserInterface::powerOnSpeakers(int deviceIndex)
{
    if (IxaAudio_GetNumDevices(deviceHandle, &numDevices) != 0)
    {
        log("Failed to get num devices for power status");
        return 1;
    }

    if (numDevices < 2)
    {
        log("No speakers detected, skipping power on");
        return 0;
    }

    if (IxaAudio_GetPowerStatus(deviceHandle) != 0)
    {
        log("Failed to get power status");
        return 1;
    }

    // Before the first data refresh the library knows no speaker and this reads 0, so the
    // command then goes out also to speakers that are on.
    int status = 0;

    if (IxaAudio_GetDeviceProperties(deviceHandle, deviceIndex, DeviceProperty::powerStatus, 0, &status) != 0)
    {
        log("Failed to get power status property");
        return 1;
    }

    log("Power status for device " + juce::String(deviceIndex) + ": " + juce::String(status));

    if ((status & 1) != 0)
    {
        log("Speakers are on, skipping power on");
        return 0;
    }

    log("Speakers are off, turning on now");
    IxaAudio_SetPower(deviceHandle, allDevicesBusAddress, powerOn);
    waits->waitMs(powerOnWaitMs);

    if (IxaAudio_GetPowerStatus(deviceHandle) != 0)
    {
        log("Failed to get power status");
        return 1;
    }

    // The value read now is not judged.
    if (IxaAudio_GetDeviceProperties(deviceHandle, deviceIndex, DeviceProperty::powerStatus, 0, &status) != 0)
    {
        log("Failed to get power status property");
        return 1;
    }

    log("Speakers succesfully turned on");
    return 0;
}

void UserInterface::showDeviceCount()
{
    // The controller is not a speaker: 0 and 1 devices both show no speakers.
    const int speakers = juce::jmax(numDevices, 1) - 1;
    detectedSpeakerLabel->setText(speakers == 1 ? juce::String("1 speaker detected")
                                                : juce::String(speakers) + " speakers detected",
                                  juce::dontSendNotification);
    connectedLabel->setText(numDevices > 0 ? "Connected" : "Not connected", juce::dontSendNotification);

    // The pictures of the main page follow the count.
    repaint();
}

void UserInterface::enableMainButtonsByDeviceCount()
{
    updateButton->setEnabled(numDevices > 0);
    sendReportButton->setEnabled(numDevices > 0);
}
