/*
 * Queues bytes from write() and sends them on the thread. write() appends to the MemoryBlock and
 * raises bufferedBytes under bufferLock, then signals wakeEvent. run() sleeps on wakeEvent while
 * the queue is empty, copies at most 128 bytes from its front, hands them to
 * SerialPort::writeSome, and removes only as many bytes as the device accepted. cancel() signals
 * both wakeEvent and interrupt, so the thread's wait ends whichever one it is in. The destructor
 * requests exit and cancels before waiting for the thread, because the thread uses the queue and
 * both signals.
 */
#include "SerialPortOutputStream.h"

namespace IxaAudio
{

namespace
{
constexpr int chunkSize = 128;
constexpr int idleWaitMs = 100;
constexpr int stopTimeoutMs = 5000;
}

SerialPortOutputStream::SerialPortOutputStream(SerialPort* serialPort)
    : juce::Thread("SerialOutThread"), port(serialPort)
{
    startThread();
}

SerialPortOutputStream::~SerialPortOutputStream()
{
    signalThreadShouldExit();
    cancel();

    // The thread still uses the queue, its lock and the event: never go on while it runs.
    if (! waitForThreadToExit(stopTimeoutMs))
        waitForThreadToExit(-1);
}

void SerialPortOutputStream::cancel()
{
    // wakeEvent ends the idle wait in run(), and interrupt ends the device poll inside writeSome;
    // the thread may be in either one.
    wakeEvent.signal();
    interrupt.signal();
}

bool SerialPortOutputStream::write(const void* data, size_t numBytes)
{
    {
        const juce::ScopedLock lock(bufferLock);
        buffer.append(data, numBytes);
        bufferedBytes += static_cast<int>(numBytes);
    }

    wakeEvent.signal();
    return true;
}

bool SerialPortOutputStream::hasQueuedBytes()
{
    const juce::ScopedLock lock(bufferLock);
    return bufferedBytes > 0;
}

void SerialPortOutputStream::run()
{
    if (port == nullptr)
        return;

    while (port->isOpen() && ! threadShouldExit())
    {
        if (! hasQueuedBytes())
        {
            wakeEvent.wait(idleWaitMs);
            continue;
        }

        uint8_t chunk[chunkSize];
        int chunkLength = 0;
        {
            const juce::ScopedLock lock(bufferLock);
            // The bytes are copied, not removed, so the queue keeps anything the device refuses.
            // For example, with 300 bytes queued, 128 are copied; if 50 are accepted, only 50 are
            // removed, and the next round copies from the 51st byte on.
            chunkLength = juce::jmin(bufferedBytes, chunkSize);
            buffer.copyTo(chunk, 0, static_cast<size_t>(chunkLength));
        }

        // A full device returns idle after 100 ms, so the loop checks isOpen and the exit request
        // again.
        const auto transfer = port->writeSome(chunk, chunkLength, interrupt, idleWaitMs);

        if (transfer.outcome == SerialPort::Transfer::portClosed)
            return;

        if (transfer.outcome == SerialPort::Transfer::idle)
        {
            interrupt.clear(); // a cancel() that found no exit request is spent
            continue;
        }

        if (transfer.outcome == SerialPort::Transfer::failed)
        {
            port->DebugLog("SerialPortOutputStream::run",
                           "::write() couldn't write anything, errno: " + juce::String(transfer.error));
            // Closing the port also stops the reader thread, since its loop runs only while
            // isOpen() holds.
            port->close();
            return;
        }

        const juce::ScopedLock lock(bufferLock);
        buffer.removeSection(0, static_cast<size_t>(transfer.result));
        bufferedBytes -= transfer.result;
    }
}

} // namespace IxaAudio
