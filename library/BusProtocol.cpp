// Bus transactions: one frame out, one reply frame back, checked by its check byte.
#include "CheckByte.h"
#include "IxaInterface.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace IxaAudio
{

namespace
{
constexpr uint8_t replyBit = 0x80;
constexpr uint8_t acknowledgeBit = 0x20;
constexpr uint8_t extDeviceSetupSubaddress = 0x71;
constexpr int extDeviceSetupTimeoutMs = 2000;

// A reply's frame length follows from its length byte: address, subaddress, length, data,
// check byte; a frame without data is the shortest.
constexpr size_t lengthByteOffset = 2;
constexpr size_t frameOverhead = 4;

// Over a fast link a reply is in within about 200 us. For that long a transaction looks
// without sleeping, which spares it a sleeping thread's wake-up (tens of microseconds on a
// virtual machine). Over the 115200 bit/s line no reply comes that soon (the shortest
// request and reply take 0.7 ms on the wire) and the look would only keep a core busy, up
// to 15 % of one during an upload of short parts: a transaction looks first only while the
// reply before it came that soon.
constexpr auto pollWithoutSleep = std::chrono::microseconds(200);

juce::String hexByte(uint8_t value)
{
    return juce::String::toHexString(static_cast<int>(value));
}
} // namespace

int IxaInterface::ExchangeData(uint8_t address, uint8_t subaddress, int timeoutMs, juce::MemoryBlock data,
                               uint8_t& replyAddress, uint8_t& replySubaddress, juce::MemoryBlock& replyData)
{
    // The reader's read() refuses to hand out anything once the port has closed, so every
    // wait below also ends as soon as the port is gone.
    const auto portNotOpen = [this]
    {
        errorLog << "Port not open\n";
        return 5;
    };

    if (serialPort == nullptr || inputStream == nullptr || outputStream == nullptr || ! serialPort->isOpen())
        return portNotOpen();

    // On the monotonic clock: setting the time of day must not move a transaction's end.
    // The flush of stale input counts against the same end: a line that never falls silent
    // would otherwise keep it going for ever. On a quiet line it takes microseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto pastDeadline = [deadline] { return std::chrono::steady_clock::now() > deadline; };

    // A late reply to an earlier request must not be taken for this one's.
    if (const auto staleBytes = inputStream->getTotalLength(); staleBytes > 0)
    {
        errorLog << "Flushing input buffer with " << juce::String(staleBytes) << " bytes\n";

        while (! inputStream->isExhausted() && ! pastDeadline())
        {
            uint8_t discarded = 0;
            const int got = inputStream->read(&discarded, 1);

            if (got < 0)
                return portNotOpen();
            if (got == 0)
                break;
        }
    }

    std::vector<uint8_t> frame { address, subaddress, static_cast<uint8_t>(data.getSize() & 0xFF) };
    const auto* payload = static_cast<const uint8_t*>(data.getData());
    frame.insert(frame.end(), payload, payload + data.getSize());
    frame.push_back(checkByte(frame.data(), frame.size()));

    outputStream->write(frame.data(), frame.size());
    const auto queued = std::chrono::steady_clock::now();
    const auto sleepFrom = repliesComeFast ? queued + pollWithoutSleep : queued;

    std::vector<uint8_t> reply;
    size_t expectedLength = 0; // 0 until the length byte has arrived
    bool late = false;

    const auto timeOut = [this, &reply]
    {
        errorLog << "Timeout, " << juce::String(static_cast<int>(reply.size())) << " bytes received\n";

        for (const auto byte : reply)
            errorLog << hexByte(byte) << " \n";

        return 0;
    };

    // The reader makes every byte visible as soon as it arrives. After the first moments
    // the transaction sleeps between looks until the reader has what it still needs.
    for (;;)
    {
        if (expectedLength > 0 && reply.size() >= expectedLength)
        {
            if (late)
                return timeOut();
            break;
        }

        if (late)
            return timeOut();

        if (! serialPort->isOpen())
            return portNotOpen();

        // Sleep until the reader holds the rest of the frame (of the shortest frame while
        // its length is not known), the port closes or the deadline passes; whatever came
        // by then is taken below.
        if (const auto frameLength = std::max(expectedLength, frameOverhead);
            reply.size() < frameLength && std::chrono::steady_clock::now() >= sleepFrom)
            replyWait(*inputStream, static_cast<int>(frameLength - reply.size()), deadline);

        // Bytes that keep coming must not hold the poll past the deadline; the ones already
        // there when it began are taken in any case.
        for (auto alreadyThere = inputStream->getTotalLength(); ! inputStream->isExhausted(); --alreadyThere)
        {
            if (alreadyThere <= 0 && pastDeadline())
                break;

            uint8_t byte = 0;
            const int got = inputStream->read(&byte, 1);

            if (got < 0)
                return portNotOpen();

            if (got == 0)
            {
                errorLog << "No bytes read\n";
                break;
            }

            reply.push_back(byte);

            if (reply.size() > lengthByteOffset)
                expectedLength = reply[lengthByteOffset] + frameOverhead;

            if (reply.size() == expectedLength && reply[0] == 0)
            {
                errorLog << "Broadcast message received, ignoring\n";
                reply.clear();
                expectedLength = 0;
            }
        }

        late = pastDeadline();
    }

    repliesComeFast = std::chrono::steady_clock::now() - queued <= pollWithoutSleep;

    // Bytes that arrived right behind the frame belong to the reply, so the check always
    // weighs the last byte received against everything before it.
    const uint8_t received = reply.back();
    const uint8_t computed = checkByte(reply.data(), reply.size() - 1);

    if (received != computed)
    {
        errorLog << "CRC failed: " << hexByte(received) << " != " << hexByte(computed) << "\n"
                 << "CRC failed\n";
        return 1;
    }

    replyAddress = reply[0];
    replySubaddress = reply[1];

    if (reply.size() > frameOverhead)
        replyData.append(reply.data() + lengthByteOffset + 1, reply.size() - frameOverhead);

    return 2;
}

int IxaInterface::Write(uint8_t address, uint8_t subaddress, int timeoutMs, juce::MemoryBlock data)
{
    uint8_t replyAddress = 0;
    uint8_t replySubaddress = 0;
    juce::MemoryBlock replyData;

    const int result = ExchangeData(address, subaddress, timeoutMs, std::move(data),
                                    replyAddress, replySubaddress, replyData);

    if (result == 0)
        errorLog << "Write Error: Timeout\n";
    else if (result != 2)
        errorLog << "Write Error with result: " << juce::String(result) << "\n";

    if ((replyAddress & replyBit) != 0)
    {
        if ((replyAddress & acknowledgeBit) != 0)
            return result;

        errorLog << "Write Error : NAK\n";
        return 3;
    }

    errorLog << "Write Error: No reply\n"
             << "Got message for address " << juce::String(static_cast<int>(replyAddress))
             << " subaddress " << juce::String(static_cast<int>(replySubaddress))
             << " Data: " << juce::String::toHexString(replyData.getData(), static_cast<int>(replyData.getSize()))
             << "\n";
    return 4;
}

int IxaInterface::SetExtDeviceSetup(int address, uint8_t part, uint32_t value)
{
    const uint8_t setup[] { part, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF), 0, 0 };

    return Write(static_cast<uint8_t>(address & 0xFF), extDeviceSetupSubaddress, extDeviceSetupTimeoutMs,
                 juce::MemoryBlock(setup, sizeof(setup))) == 2 ? 0 : 1;
}

} // namespace IxaAudio
