// The handle's life, the choice of serial port and the error text.
#include "IxaInterface.h"

#include <cstring>

namespace IxaAudio
{

namespace
{
// Copies a port name or path with its terminating zero, or nothing when it does not fit.
int copyPortText(const juce::StringArray& texts, int index, char* buffer, int bufferSize)
{
    if (index >= texts.size())
        return 0;

    const juce::String text = index >= 0 ? texts[index] : juce::String();
    const int length = text.length();

    if (length <= bufferSize && buffer != nullptr && bufferSize > 0)
        std::memcpy(buffer, text.toRawUTF8(), static_cast<size_t>(juce::jmin(length + 1, bufferSize)));

    return length;
}
} // namespace

IxaInterface::IxaInterface() = default;

IxaInterface::~IxaInterface()
{
    releasePort();
}

void IxaInterface::releasePort()
{
    inputStream.reset();
    outputStream.reset();
    serialPort.reset();
}

int IxaInterface::GetSerialPortPathsTotal() const
{
    return SerialPort::getSerialPortPaths().size();
}

int IxaInterface::GetSerialPortName(int index, char* buffer, int bufferSize) const
{
    return copyPortText(SerialPort::getSerialPortPaths().getAllKeys(), index, buffer, bufferSize);
}

int IxaInterface::GetSerialPortPath(int index, char* buffer, int bufferSize) const
{
    return copyPortText(SerialPort::getSerialPortPaths().getAllValues(), index, buffer, bufferSize);
}

bool IxaInterface::SetSerialPortIndex(int index)
{
    if (index < 0 || index >= GetSerialPortPathsTotal())
        return false;

    portIndex = index;
    releasePort();

    const auto ports = SerialPort::getSerialPortPaths();

    if (index >= ports.size())
        return true; // the list shrank: no port, and the next bus request says so

    serialPort = std::make_unique<SerialPort>();
    serialPort->open(ports.getAllValues()[index]);
    serialPort->setConfig();
    outputStream = std::make_unique<SerialPortOutputStream>(serialPort.get());
    inputStream = std::make_unique<SerialPortInputStream>(serialPort.get());

    // Whatever the device sent before it was chosen is stale. Only what is there now: a
    // device that never stops sending must not keep the choice from returning.
    for (auto stale = inputStream->getTotalLength(); stale > 0; --stale)
    {
        char discarded = 0;

        if (inputStream->read(&discarded, 1) <= 0)
            break;
    }

    return true;
}

int IxaInterface::GetError(char* buffer, int bufferSize)
{
    const int length = errorLog.length();

    if (buffer != nullptr && bufferSize > 0)
        std::memcpy(buffer, errorLog.toRawUTF8(), static_cast<size_t>(juce::jmin(bufferSize, length)));

    errorLog.clear();
    return length;
}

} // namespace IxaAudio
