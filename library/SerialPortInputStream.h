// Reader of a SerialPort: its thread "SerialInThread" appends every received byte to a
// locked buffer that callers take from without waiting.
#pragma once

#include "SerialPort.h"

#include <juce_events/juce_events.h>
#include <chrono>
#include <condition_variable>
#include <mutex>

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

    // Blocks until a received byte is buffered, the reader has ended (the port closed) or
    // the deadline has passed; returns at once when bytes are buffered already.
    void waitForBytes(std::chrono::steady_clock::time_point deadline);

private:
    void run() override;
    void readUntilStopped();
    void wakeWaiters(bool readerEnds);

    SerialPort* port;
    int bufferedBytes = 0;
    juce::MemoryBlock buffer;
    juce::CriticalSection bufferLock;
    int notifyMode = 0;
    char notifyChar = 0;
    WakeSignal interrupt;

    // Lets waitForBytes sleep until the reader has something for it.
    std::mutex arrivalLock;
    std::condition_variable arrivalSignal;
    bool readerEnded = false;

    JUCE_DECLARE_NON_COPYABLE (SerialPortInputStream)
};

} // namespace IxaAudio
