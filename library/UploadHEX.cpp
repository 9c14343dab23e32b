// Intel-HEX upload to one processor of a speaker, picked by the `part` argument: 0 and 1
// reach the speaker's and the ZQT's PIC through their own subaddresses and close with a
// running check byte; 2 to 5 reach a power-supply controller through the extension-device
// channel (setup at 0x71, data at 0x72) and close with a running checksum.
#include "CheckByte.h"
#include "Bus.h"
#include "IxaInterface.h"

namespace IxaAudio
{

namespace
{

constexpr int numParts = 6;

// Indexed by part: subaddresses for parts 0 and 1, power-supply command values for 2 to 5.
constexpr uint8_t uploadHexStartCmd[numParts] = { 0x5A, 0xDA, 0x08, 0x0C, 0x10, 0x14 };
constexpr uint8_t uploadHexPartCmd[numParts] = { 0x5C, 0xDC, 0x0A, 0x0E, 0x12, 0x16 };
constexpr uint8_t uploadHexEndCmd[numParts] = { 0x5D, 0xDD, 0x0B, 0x0F, 0x13, 0x17 };

constexpr uint8_t smpsSetupPart = 6;
constexpr uint8_t primarySmpsSelector = 0x39;
constexpr uint8_t secondarySmpsSelector = 0x31;
// Written alone to the power-supply controller to open it for the upload.
constexpr uint8_t firstGuardByte = 0x55;
constexpr uint8_t secondGuardByte = 0xAA;

constexpr int picTimeoutMs = 10000;
constexpr int smpsTimeoutMs = 2000;
constexpr int maxPicPartSize = 8;
constexpr int maxSmpsPartSize = 64;

bool isKnownPart(int part)
{
    return part >= 0 && part < numParts;
}

bool isSmpsPart(int part)
{
    return part >= 2 && part < numParts;
}

// Only speakers take these uploads, and only to the six known targets.
bool acceptsUpload(const IxaInterface& ixa, int deviceIndex, int part)
{
    return deviceIndex >= 1 && deviceIndex < ixa.numDevices && isKnownPart(part);
}

juce::MemoryBlock singleByte(uint8_t value)
{
    return juce::MemoryBlock(&value, 1);
}

// Two start commands on the PIC's own subaddresses; a new check byte begins.
int startPic(IxaInterface& ixa, int part)
{
    ixa.hexCrc = 0xFF;
    const auto address = busAddressOf(ixa.hexDeviceIndex);

    if (ixa.Write(address, uploadHexStartCmd[part], picTimeoutMs, {}) != 2)
    {
        ixa.errorLog << "UploadHEXStart failed for device" << ixa.hexDeviceIndex << "\n";
        return 1;
    }

    waitMs(100);

    if (ixa.Write(address, static_cast<uint8_t>(uploadHexStartCmd[part] + 1), picTimeoutMs, {}) != 2)
    {
        ixa.errorLog << "UploadHEXStart failed for device" << ixa.hexDeviceIndex << "\n";
        return 1;
    }

    waitMs(1000);
    return 0;
}

bool smpsSetupFailed(IxaInterface& ixa, uint8_t value)
{
    if (ixa.SetExtDeviceSetup(busAddressOf(ixa.hexDeviceIndex), smpsSetupPart, value) == 0)
        return false;
    ixa.errorLog << "UploadHEXStart SetExtDeviceSetup failed for SMPS device" << ixa.hexDeviceIndex << "\n";
    return true;
}

bool smpsGuardFailed(IxaInterface& ixa, uint8_t guard)
{
    if (ixa.Write(busAddressOf(ixa.hexDeviceIndex), extDeviceDataSubaddress, smpsTimeoutMs, singleByte(guard)) == 2)
        return false;
    ixa.errorLog << "UploadHEXStart SetExtDeviceData failed for SMPS device" << ixa.hexDeviceIndex << "\n";
    return true;
}

// The speaker is switched off, its power supply selected and opened with the two start
// commands and guard bytes, and left expecting data; a new checksum begins.
int startSmps(IxaInterface& ixa, int part)
{
    ixa.smpsChecksum = 0;
    const auto address = busAddressOf(ixa.hexDeviceIndex);

    if (ixa.SetPower(address, 0) != 0)
        return 1;

    // Selecting the power supply and reading its entry byte are not judged here: the
    // setups and guard writes that follow fail when the power supply is not reached.
    ixa.SetExtDeviceSetup(address, smpsSetupPart, part <= 3 ? primarySmpsSelector : secondarySmpsSelector);
    uint8_t replyAddress = 0, replySubaddress = 0;
    juce::MemoryBlock replyData;
    ixa.ExchangeData(readAddressOf(ixa.hexDeviceIndex), extDeviceDataSubaddress, smpsTimeoutMs, singleByte(1),
                     replyAddress, replySubaddress, replyData);

    if (smpsSetupFailed(ixa, uploadHexStartCmd[part]) || smpsGuardFailed(ixa, firstGuardByte))
        return 1;

    waitMs(100);

    if (smpsSetupFailed(ixa, static_cast<uint8_t>(uploadHexStartCmd[part] + 1))
        || smpsGuardFailed(ixa, secondGuardByte) || smpsSetupFailed(ixa, uploadHexPartCmd[part]))
        return 1;

    return 0;
}

} // namespace

int IxaInterface::UploadHEXStart(int deviceIndex, int part)
{
    if (! acceptsUpload(*this, deviceIndex, part))
    {
        errorLog << "UploadHEXStart failed for device" << deviceIndex << "\n";
        return 1;
    }

    hexDeviceIndex = deviceIndex;
    return isSmpsPart(part) ? startSmps(*this, part) : startPic(*this, part);
}

int IxaInterface::UploadHEXPart(const unsigned char* data, int size, int part)
{
    if (data == nullptr)
    {
        errorLog << "UploadHEXPart: null pointer\n";
        return 1;
    }

    if (! acceptsUpload(*this, hexDeviceIndex, part))
    {
        errorLog << "UploadHEXPart failed for device" << hexDeviceIndex << "\n";
        return 1;
    }

    const auto maxSize = isSmpsPart(part) ? maxSmpsPartSize : maxPicPartSize;
    if (size < 1 || size > maxSize)
    {
        errorLog << "UploadHEXPart failed for device" << hexDeviceIndex << " dataSize error\n";
        return 1;
    }

    const auto address = busAddressOf(hexDeviceIndex);
    const juce::MemoryBlock bytes(data, static_cast<size_t>(size));

    // The running values take the bytes before they are sent, also when the transfer fails.
    if (! isSmpsPart(part))
    {
        hexCrc = checkByte(data, static_cast<size_t>(size), hexCrc);

        uint8_t replyAddress = 0, replySubaddress = 0;
        juce::MemoryBlock replyData;
        if (ExchangeData(address, uploadHexPartCmd[part], picTimeoutMs, bytes, replyAddress, replySubaddress,
                         replyData) != 2)
        {
            errorLog << "UploadHEXPart failed for device" << hexDeviceIndex << "\n";
            return 1;
        }

        return 0;
    }

    for (int i = 0; i < size; ++i)
        smpsChecksum = static_cast<uint8_t>(smpsChecksum - data[i]);

    if (Write(address, extDeviceDataSubaddress, smpsTimeoutMs, bytes) != 2)
    {
        errorLog << "UploadHEXPart SetExtDeviceData failed for device" << hexDeviceIndex << "\n";
        return 1;
    }

    return 0;
}

int IxaInterface::UploadHEXEnd(int part)
{
    if (! acceptsUpload(*this, hexDeviceIndex, part))
    {
        errorLog << "UploadHEXEnd failed for device" << hexDeviceIndex << "\n";
        return 1;
    }

    const auto address = busAddressOf(hexDeviceIndex);

    if (! isSmpsPart(part))
    {
        uint8_t replyAddress = 0, replySubaddress = 0;
        juce::MemoryBlock replyData;
        if (ExchangeData(address, uploadHexEndCmd[part], picTimeoutMs, singleByte(hexCrc), replyAddress,
                         replySubaddress, replyData) != 2)
        {
            errorLog << "UploadHEXEnd failed for device " << hexDeviceIndex << "\n";
            return 1;
        }

        // The PIC answers with data when its own check byte differs from ours.
        if (! replyData.isEmpty())
        {
            errorLog << "UploadHEXEnd CRC failed for device" << hexDeviceIndex << "\n";
            return 1;
        }

        return 0;
    }

    if (SetExtDeviceSetup(address, smpsSetupPart, uploadHexEndCmd[part]) != 0)
    {
        errorLog << "UploadHEXEnd SetExtDeviceSetup failed for device" << hexDeviceIndex << "\n";
        return 1;
    }

    if (Write(address, extDeviceDataSubaddress, smpsTimeoutMs, singleByte(smpsChecksum)) != 2)
    {
        errorLog << "UploadHEXEnd SetExtDeviceData failed for device" << hexDeviceIndex << "\n";
        return 1;
    }

    return 0;
}

} // namespace IxaAudio
