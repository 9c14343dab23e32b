// Loader-stream (LDR) upload: four start commands, the image in chunks, one end command,
// each an acknowledged write to the device of the upload.
#include "Bus.h"
#include "IxaInterface.h"

namespace IxaAudio
{

namespace
{

constexpr uint8_t startDSPCodeLoad1Cmd = 0x60;
constexpr uint8_t startDSPCodeLoad2Cmd = 0x61;
constexpr uint8_t recordLengthCmd = 0x62;
constexpr uint8_t recordOffsetCmd = 0x63;
constexpr uint8_t uploadDataCmd = 0x64;
constexpr uint8_t uploadEndCmd = 0x65;

constexpr int ldrTimeoutMs = 10000;
constexpr int maxPartSize = 64;
constexpr uint32_t endWaitMs = 100;
constexpr int noUpload = -1;

// One start command with the step word of its failure line and its waits afterwards.
struct StartStep
{
    uint8_t subaddress;
    const char* stepWord;
    uint32_t controllerWaitMs;
    uint32_t speakerWaitMs;
};

constexpr StartStep startSteps[] = {
    { startDSPCodeLoad1Cmd, "StartDSPCodeLoad1_i", 10, 1000 },
    { startDSPCodeLoad2Cmd, "StartDSPCodeLoad2_i", 10, 2000 },
    { recordLengthCmd, "RecordLength_i", 10, 2000 },
    { recordOffsetCmd, "RecordOffset_i", 10, 4000 },
};

juce::MemoryBlock littleEndian32(uint32_t value)
{
    const uint8_t bytes[] = { static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24) };
    return juce::MemoryBlock(bytes, sizeof(bytes));
}

// The device loads whole 64-byte records, so the announced length is rounded up.
uint32_t roundedRecordLength(int recordLength)
{
    const auto length = static_cast<uint32_t>(recordLength);
    return (length & 0x3F) != 0 ? (length | 0x3F) + 1 : length;
}

} // namespace

int IxaInterface::UploadLDRStart(int deviceIndex, int recordLength, int recordOffset)
{
    const auto address = busAddressOf(deviceIndex);

    // An index whose bus address is 0 would reach every device at once: no upload then,
    // and the parts that would follow are refused too.
    if (address == broadcastAddress)
    {
        ldrDeviceIndex = noUpload;
        errorLog << "UploadLDRStart: no device selected\n";
        return 1;
    }

    ldrDeviceIndex = deviceIndex;

    for (const auto& step : startSteps)
    {
        juce::MemoryBlock data;
        if (step.subaddress == recordLengthCmd)
            data = littleEndian32(roundedRecordLength(recordLength));
        else if (step.subaddress == recordOffsetCmd)
            data = littleEndian32(static_cast<uint32_t>(recordOffset));

        if (Write(address, step.subaddress, ldrTimeoutMs, data) != 2)
        {
            errorLog << "UploadLDRStart " << step.stepWord << " failed for device" << deviceIndex << "\n";
            return 1;
        }

        waitMs(deviceIndex == 0 ? step.controllerWaitMs : step.speakerWaitMs);
    }

    return 0;
}

int IxaInterface::UploadLDRPart(const unsigned char* data, int size)
{
    if (data == nullptr)
    {
        errorLog << "UploadLDRPart: null pointer\n";
        return 1;
    }

    if (size < 1 || size > maxPartSize)
    {
        errorLog << "UploadLDRPart: size " << size << " outside 1.." << maxPartSize << "\n";
        return 1;
    }

    if (busAddressOf(ldrDeviceIndex) == broadcastAddress)
    {
        errorLog << "UploadLDRPart: no device selected\n";
        return 1;
    }

    if (Write(busAddressOf(ldrDeviceIndex), uploadDataCmd, ldrTimeoutMs,
              juce::MemoryBlock(data, static_cast<size_t>(size))) != 2)
    {
        errorLog << "UploadLDRPart failed for device" << ldrDeviceIndex << "\n";
        return 1;
    }

    return 0;
}

int IxaInterface::UploadLDREnd()
{
    const auto deviceIndex = ldrDeviceIndex;

    if (busAddressOf(deviceIndex) == broadcastAddress)
    {
        errorLog << "UploadLDREnd: no device selected\n";
        return 1;
    }

    const auto acknowledged = Write(busAddressOf(deviceIndex), uploadEndCmd, ldrTimeoutMs, {}) == 2;

    waitMs(endWaitMs);
    ldrDeviceIndex = noUpload;

    if (! acknowledged)
    {
        errorLog << "UploadLDREnd failed for device" << deviceIndex << "\n";
        return 1;
    }

    return 0;
}

} // namespace IxaAudio
