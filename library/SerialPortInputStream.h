// Reader of a SerialPort: its thread "SerialInThread" appends every received byte to a
// locked buffer that callers take from without waiting.
#pragma once

#include "SerialPort.h"

#include <juce_events/juce_events.h>

namespace IxaAudio
{

class SerialPortInputStream : public juce::InputStream,
                              public juce::ChangeBroadcaster,
                              private juce::Thread
{
public:
    explicit SerialPortInputStream(SerialPort* port);
    ~SerialPortInputStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read(void* destination, int maxBytesToRead) override;
    juce::String readNextLine() override;
    juce::int64 getPosition() override { return 0; }
    bool setPosition(juce::int64) override { return false; }
    // Cuts the thread's current wait short.
    virtual void cancel();

private:
    void run() override;

    SerialPort* port;
    int bufferedBytes = 0;
    juce::MemoryBlock buffer;
    juce::CriticalSection bufferLock;
    int notifyMode = 0;
    char notifyChar = 0;
    WakeSignal interrupt;

    JUCE_DECLARE_NON_COPYABLE (SerialPortInputStream)
};

} // namespace IxaAudio
