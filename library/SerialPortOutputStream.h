// Writer of a SerialPort: callers queue bytes, its thread "SerialOutThread" sends them
// in chunks of at most 128 bytes.
#pragma once

#include "SerialPort.h"

namespace IxaAudio
{

class SerialPortOutputStream : public juce::OutputStream,
                               private juce::Thread
{
public:
    explicit SerialPortOutputStream(SerialPort* port);
    ~SerialPortOutputStream() override;

    void flush() override {}
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return -1; }
    bool write(const void* data, size_t numBytes) override;
    // Cuts the thread's current wait short.
    virtual void cancel();

private:
    void run() override;
    bool hasQueuedBytes();

    SerialPort* port;
    int bufferedBytes = 0;
    juce::MemoryBlock buffer;
    juce::CriticalSection bufferLock;
    juce::WaitableEvent wakeEvent;
    WakeSignal interrupt;

    JUCE_DECLARE_NON_COPYABLE (SerialPortOutputStream)
};

} // namespace IxaAudio
