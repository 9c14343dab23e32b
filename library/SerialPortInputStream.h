// Reader of a SerialPort: its thread "SerialInThread" appends every received byte to a
// locked buffer that callers take from without waiting.
#pragma once

#include "ByteRing.h"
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
    // Bytes nobody takes are kept up to this many, the newest: a device that sends without
    // end while nothing asks it must not fill the memory.
    static constexpr int maxBufferedBytes = 65536;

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

    // Blocks until at least `count` received bytes are buffered, the reader has ended (the
    // port closed) or the deadline has passed; returns at once when they are there already.
    void waitForBytes(int count, std::chrono::steady_clock::time_point deadline);

private:
    void run() override;
    void readUntilStopped();
    void wakeWaiterFor(int buffered);
    void wakeWaiterAtEnd();

    SerialPort* port;
    ByteRing buffer { maxBufferedBytes };
    juce::CriticalSection bufferLock;
    int notifyMode = 0;
    char notifyChar = 0;
    WakeSignal interrupt;

    // Lets waitForBytes sleep until the reader has what it waits for.
    std::mutex arrivalLock;
    std::condition_variable arrivalSignal;
    int bytesAwaited = 0; // by waitForBytes; 0 while nobody waits
    bool readerEnded = false;

    JUCE_DECLARE_NON_COPYABLE (SerialPortInputStream)
};

} // namespace IxaAudio
