#include "SerialPortInputStream.h"

namespace IxaAudio
{

namespace
{
constexpr int readTimeoutMs = 500; // as the line's own time-out, VTIME 5
constexpr int stopTimeoutMs = 5000;
}

SerialPortInputStream::SerialPortInputStream(SerialPort* serialPort)
    : juce::Thread("SerialInThread"), port(serialPort)
{
    startThread();
}

SerialPortInputStream::~SerialPortInputStream()
{
    signalThreadShouldExit();
    cancel();

    // The thread still uses the buffer and its lock: never go on while it runs.
    if (! waitForThreadToExit(stopTimeoutMs))
        waitForThreadToExit(-1);
}

void SerialPortInputStream::cancel()
{
    interrupt.signal();
}

juce::int64 SerialPortInputStream::getTotalLength()
{
    const juce::ScopedLock lock(bufferLock);
    return static_cast<juce::int64>(buffer.size());
}

bool SerialPortInputStream::isExhausted()
{
    const juce::ScopedLock lock(bufferLock);
    return buffer.size() == 0;
}

int SerialPortInputStream::read(void* destination, int maxBytesToRead)
{
    if (port == nullptr || ! port->isOpen())
        return -1;

    if (maxBytesToRead <= 0)
        return 0;

    const juce::ScopedLock lock(bufferLock);
    return static_cast<int>(buffer.take(static_cast<uint8_t*>(destination), static_cast<size_t>(maxBytesToRead)));
}

juce::String SerialPortInputStream::readNextLine()
{
    juce::String line;
    char byte = 0;

    while (read(&byte, 1) == 1 && byte != '\n')
        if (byte != 0)
            line += juce::String::charToString(static_cast<juce::juce_wchar>(static_cast<uint8_t>(byte)));

    return line.trim();
}

void SerialPortInputStream::waitForBytes(int count, std::chrono::steady_clock::time_point deadline)
{
    // Lock order: arrivalLock, then bufferLock (inside getTotalLength). The reader never
    // holds both.
    std::unique_lock<std::mutex> lock(arrivalLock);
    bytesAwaited = count;
    arrivalSignal.wait_until(lock, deadline, [this, count] { return readerEnded || getTotalLength() >= count; });
    bytesAwaited = 0;
}

// Wakes a waiter once it has all it waits for, so that it wakes once per wait and not once
// per byte. `buffered` is the count just after the reader's append: nobody takes bytes
// while a waiter sleeps, so it is the count the waiter would see.
void SerialPortInputStream::wakeWaiterFor(int buffered)
{
    {
        // Taken also when nothing is due: a waiter that has just found too few bytes is
        // then asleep before the check, so it cannot miss the wake-up.
        const std::lock_guard<std::mutex> lock(arrivalLock);

        if (bytesAwaited == 0 || buffered < bytesAwaited)
            return;
    }

    // Bytes that came in the same burst belong with the ones awaited: the waiter wakes when
    // the reader has run dry, and takes them all.
    if (port->hasPendingInput())
        return;

    arrivalSignal.notify_all();
}

void SerialPortInputStream::wakeWaiterAtEnd()
{
    {
        const std::lock_guard<std::mutex> lock(arrivalLock);
        readerEnded = true;
    }

    arrivalSignal.notify_all();
}

void SerialPortInputStream::run()
{
    readUntilStopped();
    wakeWaiterAtEnd(); // nobody must wait for a reader that is gone
}

void SerialPortInputStream::readUntilStopped()
{
    if (port == nullptr)
        return;

    while (port->isOpen() && ! threadShouldExit())
    {
        uint8_t byte = 0;
        const auto transfer = port->readByte(byte, interrupt, readTimeoutMs);

        if (transfer.outcome == SerialPort::Transfer::portClosed)
            return;

        if (transfer.outcome == SerialPort::Transfer::idle)
        {
            interrupt.clear(); // a cancel() that found no exit request is spent
            continue;
        }

        if (transfer.outcome == SerialPort::Transfer::failed)
        {
            port->DebugLog("SerialPortInputStream::run", "::read() returned " + juce::String(transfer.result)
                                                             + ", errno: " + juce::String(transfer.error));
            port->close();
            return;
        }

        int buffered = 0;
        {
            const juce::ScopedLock lock(bufferLock);
            buffer.push(byte);
            buffered = static_cast<int>(buffer.size());

            if (notifyMode == 2 || (notifyMode == 1 && static_cast<char>(byte) == notifyChar))
                sendChangeMessage();
        }

        wakeWaiterFor(buffered);
    }
}

} // namespace IxaAudio
