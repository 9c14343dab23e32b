// One serial device opened as a raw 115200 bit/s 8N1 line.
#pragma once

#include "WakeSignal.h"

#include <juce_core/juce_core.h>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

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

    // One guarded transfer of the stream threads. Each waits at most timeoutMs for the
    // device, and returns early when the port is being closed or `interrupt` is signalled.
    struct Transfer
    {
        enum Outcome { moved, idle, failed, portClosed };
        Outcome outcome = idle;
        int result = 0; // bytes moved, or the system call's result on failure
        int error = 0;  // errno on failure
    };
    Transfer readByte(uint8_t& byte, const WakeSignal& interrupt, int timeoutMs);
    Transfer writeSome(const void* data, int size, const WakeSignal& interrupt, int timeoutMs);
    // Whether received bytes wait in the device to be read (false once the port closes).
    bool hasPendingInput();

private:
    // Lends the descriptor to one system call; close() waits until every loan is back.
    class Loan;
    int borrowDescriptor();
    Transfer waitForDevice(int descriptor, short events, const WakeSignal& interrupt, int timeoutMs,
                           short& deviceEvents) const;
    void returnDescriptor();

    int portDescriptor = -1;
    juce::String portPath;
    DebugLogCallback debugLogCallback;

    mutable std::mutex descriptorLock; // guards portDescriptor, loans and closing
    std::condition_variable descriptorReturned;
    int loans = 0;
    bool closing = false;
    WakeSignal closeSignal; // wakes loaned waits when the port closes

    JUCE_DECLARE_NON_COPYABLE (SerialPort)
};

} // namespace IxaAudio
