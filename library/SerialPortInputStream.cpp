#include "SerialPortInputStream.h"

#include <cstring>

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
    return bufferedBytes;
}

bool SerialPortInputStream::isExhausted()
{
    const juce::ScopedLock lock(bufferLock);
    return bufferedBytes == 0;
}

int SerialPortInputStream::read(void* destination, int maxBytesToRead)
{
    if (port == nullptr || ! port->isOpen())
        return -1;

    if (maxBytesToRead <= 0)
        return 0;

    const juce::ScopedLock lock(bufferLock);
    const int count = juce::jmin(bufferedBytes, maxBytesToRead);

    if (count == 0)
        return 0;

    std::memcpy(destination, buffer.getData(), static_cast<size_t>(count));
    buffer.removeSection(0, static_cast<size_t>(count));
    bufferedBytes -= count;
    return count;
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

void SerialPortInputStream::waitForBytes(std::chrono::steady_clock::time_point deadline)
{
    // Lock order: arrivalLock, then bufferLock (inside isExhausted). The reader never
    // holds both.
    std::unique_lock<std::mutex> lock(arrivalLock);
    arrivalSignal.wait_until(lock, deadline, [this] { return readerEnded || ! isExhausted(); });
}

void SerialPortInputStream::wakeWaiters(bool readerEnds)
{
    {
        // Taken even with nothing to set: a waiter that has just found the buffer empty is
        // then asleep before the notification, so it cannot miss it.
        const std::lock_guard<std::mutex> lock(arrivalLock);
        readerEnded = readerEnded || readerEnds;
    }

    arrivalSignal.notify_all();
}

void SerialPortInputStream::run()
{
    readUntilStopped();
    wakeWaiters(true);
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

        {
            const juce::ScopedLock lock(bufferLock);
            buffer.append(&byte, 1);
            ++bufferedBytes;

            if (notifyMode == 2 || (notifyMode == 1 && static_cast<char>(byte) == notifyChar))
                sendChangeMessage();
        }

        wakeWaiters(false);
    }
}

} // namespace IxaAudio
