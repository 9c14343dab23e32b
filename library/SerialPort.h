// One serial device opened as a raw 115200 bit/s 8N1 line.
#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace IxaAudio
{

class SerialPort
{
public:
    using DebugLogCallback = std::function<void(const juce::String& source, const juce::String& message)>;

    explicit SerialPort(DebugLogCallback debugLogCallback = {});
    virtual ~SerialPort();

    void open(const juce::String& path);
    void setConfig();
    void close();
    virtual void cancel() {}
    bool isOpen() const;

    void DebugLog(const juce::String& source, const juce::String& message) const;

    // The serial devices present now: port name -> port path, names compared without case.
    static juce::StringPairArray getSerialPortPaths();

    const juce::String& getPortPath() const { return portPath; }

private:
    int portDescriptor = -1;
    juce::String portPath;
    DebugLogCallback debugLogCallback;

    JUCE_DECLARE_NON_COPYABLE (SerialPort)
};

} // namespace IxaAudio
