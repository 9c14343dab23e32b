// Reading the chain into the device records, and the power and volume commands.
#include "Bus.h"
#include "IxaInterface.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace IxaAudio
{

namespace
{
// Device index 0 answers at this address as well, since busAddressOf adds 1; GetNumDevices asks it
// with the read bit added.
constexpr uint8_t controllerBusAddress = 1;
// Milliseconds, passed to ExchangeData as each transaction's deadline.
constexpr int defaultTimeoutMs = 2000;
constexpr int powerTimeoutMs = 4000;
constexpr int ampProbeTimeoutMs = 4000;

constexpr uint8_t idSubaddress = 0x00;         // ID byte, and the base registers
constexpr uint8_t powerSubaddress = 0x20;
constexpr uint8_t volumeSubaddress = 0x21;
constexpr uint8_t sampleRateSubaddress = 0x2F;
constexpr uint8_t nCoreAmpSubaddress = 0x50;   // amplifier 1 at 0x51
// The ZQT base block is requested at the speaker base size and decoded at the same offsets as the
// main block.
constexpr uint8_t zqtBaseSubaddress = 0x80;
constexpr uint8_t zqtAmpSubaddress = 0xD0;     // amplifiers 1 - 3 at 0xD1 - 0xD3

// Each size goes out as the single data byte of a read request, so each must fit in a uint8_t.
constexpr uint8_t speakerBaseSize = 21;
constexpr uint8_t controllerBaseSize = 11;
constexpr uint8_t sampleRateSize = 8;
constexpr uint8_t ampProbeSize = 11;
// Purifi and ZQT amplifier blocks alike are decoded from exactly this many bytes.
constexpr uint8_t purifiStatusSize = 23;
constexpr uint8_t eepromSize = 64;

// Parts chosen through SetExtDeviceSetup: 1 reaches the EEPROM, and amplifier k is part 2 + k.
constexpr uint8_t eepromPart = 1;
constexpr uint8_t firstAmpPart = 2;
constexpr int ampsPerSpeaker = 4;

// Controllers and unknown types are skipped by the power, sample-rate, amplifier and EEPROM
// readers.
bool isSpeaker(const DeviceRecord& record)
{
    const int type = deviceType(record);
    return type == speaker || type == speakerWithZqt;
}

// A read request carries one byte: the number of bytes wanted.
int readRequest(IxaInterface& ixa, int deviceIndex, uint8_t subaddress, uint8_t count,
                juce::MemoryBlock& reply, int timeoutMs = defaultTimeoutMs)
{
    // The reply's address and subaddress are read into locals and dropped; callers see only the
    // result code and the data.
    uint8_t replyAddress = 0;
    uint8_t replySubaddress = 0;
    // readAddressOf sets the read bit on index + 1, so device 0 is asked at 0x41; a result of 2
    // means a reply whose check byte matched.
    return ixa.ExchangeData(readAddressOf(deviceIndex), subaddress, timeoutMs, juce::MemoryBlock(&count, 1),
                            replyAddress, replySubaddress, reply);
}

const uint8_t* bytesOf(const juce::MemoryBlock& block)
{
    return static_cast<const uint8_t*>(block.getData());
}

// Reply fields are filled only when the reply holds all of their bytes, else zeroed.
class ShortReplyReader
{
public:
    explicit ShortReplyReader(const juce::MemoryBlock& reply) : bytes(bytesOf(reply)), size(reply.getSize()) {}

    // Missing bytes read as 0, so a short reply gives version 0.0 and zero counters instead of
    // reading past the data.
    uint8_t byte(size_t index) const { return index < size ? bytes[index] : 0; }

    // Example: 0x23 gives major 2, minor 3.
    void version(size_t index, uint8_t& major, uint8_t& minor) const
    {
        const uint8_t value = byte(index);
        major = static_cast<uint8_t>(value >> 4);
        minor = static_cast<uint8_t>(value & 0x0F);
    }

    // 24 bits, least significant byte first.
    uint32_t triple(size_t index) const
    {
        // All three bytes must be present: a partly present triple gives 0, not a partial value.
        // Example: 0x10, 0x27, 0x00 gives 10000.
        if (index + 3 > size)
            return 0;
        return static_cast<uint32_t>(bytes[index] | (bytes[index + 1] << 8) | (bytes[index + 2] << 16));
    }

private:
    const uint8_t* bytes;
    size_t size;
};

void setOperatingTime(uint32_t totalMinutes, uint8_t& minutes, uint8_t& hours, uint8_t& days,
                      uint8_t& months, uint8_t& years)
{
    const auto time = splitOperatingTime(totalMinutes);
    minutes = time.minutes;
    hours = time.hours;
    days = time.days;
    months = time.months;
    years = time.years;
}

// Byte 0 (the ID) and byte 7 are not decoded. A controller's 11-byte reply fills the versions and
// serialNumber (bytes 8 to 10); tweeter and mid serials, operating time and error count come out
// 0.
void decodeBaseRegisters(DeviceRecord& record, const juce::MemoryBlock& reply)
{
    const ShortReplyReader r(reply);
    r.version(1, record.hardwareMajor, record.hardwareMinor);
    r.version(2, record.picAppMajor, record.picAppMinor);
    r.version(3, record.picBootMajor, record.picBootMinor);
    r.version(4, record.dspAppMajor, record.dspAppMinor);
    r.version(5, record.dspBootMajor, record.dspBootMinor);
    r.version(6, record.coefFormatMajor, record.coefFormatMinor);
    record.serialNumber = r.triple(8);
    record.tweeterSerial = r.triple(11);
    record.midSerial = r.triple(14);
    setOperatingTime(r.triple(17), record.operatingMinutes, record.operatingHours, record.operatingDays,
                     record.operatingMonths, record.operatingYears);
    record.crcErrorCount = r.byte(20);
}

// Same offsets as the main block, but only three versions, one serial, the operating time and the
// error count are kept.
void decodeZqtBaseRegisters(DeviceRecord& record, const juce::MemoryBlock& reply)
{
    const ShortReplyReader r(reply);
    r.version(1, record.zqtHardwareMajor, record.zqtHardwareMinor);
    r.version(2, record.zqtAppMajor, record.zqtAppMinor);
    r.version(3, record.zqtBootMajor, record.zqtBootMinor);
    record.zqtSerialNumber = r.triple(8);
    setOperatingTime(r.triple(17), record.zqtOperatingMinutes, record.zqtOperatingHours, record.zqtOperatingDays,
                     record.zqtOperatingMonths, record.zqtOperatingYears);
    record.zqtErrorCount = r.byte(20);
}

// b must hold purifiStatusSize bytes.
PurAmpStatus_t decodePurifiStatus(const uint8_t* b)
{
    // Zero-initialised, so any member not set below stays 0.
    PurAmpStatus_t status {};
    status.productCode = static_cast<uint8_t>(b[0] & 0x0F);
    status.codeHighNibble = static_cast<uint8_t>(b[0] >> 4);
    status.rawByte1 = b[1];
    status.serial = static_cast<float>(b[4] * 256 + b[5]); // big-endian
    status.rawByte7 = b[7];
    // Only the low nibble of byte 3 counts, so 0x05 gives 0.5; for the firmware, byte 0x12 gives
    // 1.2.
    status.hardwareVersion = static_cast<float>((b[3] & 0x0F) / 10.0);
    status.firmwareVersion = static_cast<float>((b[6] >> 4) + (b[6] & 0x0F) / 10.0);
    std::memcpy(status.statusRegisters, b + 10, sizeof(status.statusRegisters));
    status.plusHV = b[14];
    status.minusHV = b[15];
    // Integer division before the conversion: 157 gives 15, and the tenths are dropped.
    status.plusVDR = static_cast<float>(b[16] / 10); // whole volts
    status.temperature = b[17];
    // Reinterpreted as signed: 0xF6 gives -10.
    status.dc = static_cast<int8_t>(b[18]);
    // Example: bytes 0x40, 0x06 give 1600 steps, which is 400000 Hz.
    status.fsw = static_cast<uint32_t>(b[19] + b[20] * 256) * 250; // little-endian count of 250 Hz steps
    status.plusVOP = static_cast<float>(b[21] / 10);
    status.minusVOP = static_cast<float>(b[22] / 10);
    return status;
}

float littleEndianFloat(const uint8_t* b)
{
    // The four bytes are assembled as an integer and its bit pattern is copied, not converted,
    // into the float.
    const uint32_t bits = juce::ByteOrder::littleEndianInt(b);
    float value = 0;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}
} // namespace

// Months count as 30 days and years as 360 days (518400 minutes). Example: 100000 minutes gives 0
// years, 2 months, 9 days, 10 hours, 40 minutes.
OperatingTime splitOperatingTime(uint32_t totalMinutes)
{
    OperatingTime time {};
    time.minutes = static_cast<uint8_t>(totalMinutes % 60);
    time.hours = static_cast<uint8_t>((totalMinutes / 60) % 24);
    time.days = static_cast<uint8_t>((totalMinutes / 1440) % 30);
    time.months = static_cast<uint8_t>((totalMinutes / 43200) % 12);
    time.years = static_cast<uint8_t>(totalMinutes / 518400);
    return time;
}

int IxaInterface::GetNumDevices(int& count)
{
    uint8_t replyAddress = 0;
    uint8_t replySubaddress = 0;
    juce::MemoryBlock replyData;
    const uint8_t wanted = 1;

    // Device 0 is asked for one byte at the ID subaddress; the count comes back in the reply's
    // address byte, not in its data.
    if (ExchangeData(controllerBusAddress | readBit, idSubaddress, defaultTimeoutMs, juce::MemoryBlock(&wanted, 1),
                     replyAddress, replySubaddress, replyData) != 2)
    {
        // When CollectData passes numDevices as count, this also resets numDevices to 0.
        count = 0;
        errorLog << "GetNumDevices failed\n";
        return 1;
    }

    // The bus can report up to 16 devices; there are records for 14 of them.
    const int n = std::min((replyAddress & 0x0F) + 1, maxDevices);
    count = n;
    numDevices = n;
    return 0;
}

int IxaInterface::SetPower(int address, unsigned char state)
{
    // Gives 0 only when Write returns 2, which happens only for an acknowledged reply with a
    // matching check byte; a NAK, a timeout or a check-byte failure each give 1.
    return Write(static_cast<uint8_t>(address & 0xFF), powerSubaddress, powerTimeoutMs, juce::MemoryBlock(&state, 1)) == 2
               ? 0 : 1;
}

int IxaInterface::SetVolume(unsigned char volume)
{
    return Write(controllerBusAddress, volumeSubaddress, defaultTimeoutMs, juce::MemoryBlock(&volume, 1)) == 2 ? 0 : 1;
}

int IxaInterface::GetPowerStatus()
{
    const int count = recordCount();

    for (int i = 0; i < count; ++i)
    {
        auto& record = devices[i];

        if (! isSpeaker(record))
            continue;

        juce::MemoryBlock reply;

        // The first failing speaker ends the loop: its powerStatus becomes 0 and later records
        // keep their earlier values.
        if (readRequest(*this, i, powerSubaddress, 1, reply) != 2)
        {
            record.powerStatus = 0;
            errorLog << "GetPowerStatus failed for device" << juce::String(i) << "\n";
            return 1;
        }

        // An empty reply leaves the previous powerStatus in place.
        if (reply.getSize() > 0)
            record.powerStatus = bytesOf(reply)[0];
    }

    return 0;
}

int IxaInterface::GetSampleRate()
{
    const int count = recordCount();

    for (int i = 0; i < count; ++i)
    {
        auto& record = devices[i];

        if (! isSpeaker(record))
            continue;

        juce::MemoryBlock reply;
        const int result = readRequest(*this, i, sampleRateSubaddress, sampleRateSize, reply);

        // Both floats must be present; a longer reply is accepted and its extra bytes are ignored.
        if (result != 2 || reply.getSize() < sampleRateSize)
        {
            record.samplingRate = 0;
            record.lockRate = 0;
            errorLog << "GetSampleRate failed for device " << juce::String(i);

            if (result != 2)
                errorLog << " with result " << juce::String(result) << "\n";
            else
                errorLog << " dataSize error\n";

            return 1;
        }

        // Bytes 0 to 3 hold the sampling rate, bytes 4 to 7 the lock rate.
        record.samplingRate = littleEndianFloat(bytesOf(reply));
        record.lockRate = littleEndianFloat(bytesOf(reply) + 4);
    }

    return 0;
}

int IxaInterface::GetIxaAmpRegisters(unsigned char deviceIndex)
{
    // Only the upper bound needs a check, the index being unsigned.
    if (deviceIndex >= maxDevices)
    {
        errorLog << "GetIxaAmpRegisters failed\n";
        return 1;
    }

    auto& record = devices[deviceIndex];

    // Two nCore amplifier blocks, at consecutive subaddresses from 0x50.
    for (int amp = 0; amp < 2; ++amp)
    {
        juce::MemoryBlock reply;
        const int result = readRequest(*this, deviceIndex, static_cast<uint8_t>(nCoreAmpSubaddress + amp),
                                       sizeof(IxaAmpStatus_t), reply);

        // The reply must be exactly one IxaAmpStatus_t; if amplifier 1 fails, amplifier 0 stays
        // marked as read.
        if (result != 2 || reply.getSize() != sizeof(IxaAmpStatus_t))
        {
            errorLog << "GetIxaAmpRegisters failed\n";
            return 1;
        }

        // Raw bytes go straight into the struct, so its layout must match the reply byte for byte.
        std::memcpy(&record.ixaAmps[amp], reply.getData(), sizeof(IxaAmpStatus_t));
        record.ixaAmpRead[amp] = true;
    }

    return 0;
}

void IxaInterface::GetAmpRegisters()
{
    const int count = recordCount();

    // The first failure ends the amplifier reading of the whole chain.
    for (int i = 0; i < count; ++i)
    {
        auto& record = devices[i];

        if (! isSpeaker(record))
            continue;

        // Older firmware is read directly at the nCore subaddresses, without part selection or
        // probe.
        if (! hasCurrentFirmware(record))
        {
            errorLog << "Getting IxaAmpRegisters for old software version\n";

            if (GetIxaAmpRegisters(static_cast<unsigned char>(i)) != 0)
            {
                errorLog << "GetIxaAmpRegisters failed\n";
                return;
            }
        }
        else
        {
            // SetExtDeviceSetup takes the bus address, hence i + 1; selecting part 2 points the
            // probe at the first amplifier.
            if (SetExtDeviceSetup(i + 1, firstAmpPart, 0) != 0)
            {
                errorLog << "GetAmpRegisters SetExtDeviceSetup failed\n";
                return;
            }

            juce::MemoryBlock probe;

            // Bytes 0 and 8 of the probe tell the amplifier kind; a shorter reply tells nothing.
            if (readRequest(*this, i, extDeviceDataSubaddress, ampProbeSize, probe, ampProbeTimeoutMs) != 2
                || probe.getSize() < ampProbeSize)
            {
                errorLog << "GetAmpRegisters failed\n";
                return;
            }

            // nCore is tested first, so a probe matching both tests counts as nCore; a probe
            // matching neither reads no amplifier block and moves on to the ZQT check.
            if (bytesOf(probe)[8] == 5) // nCore
            {
                if (GetIxaAmpRegisters(static_cast<unsigned char>(i)) != 0)
                {
                    errorLog << "GetIxaAmpRegisters failed\n";
                    return;
                }
            }
            else if ((bytesOf(probe)[0] & 0x0F) == 1) // Purifi
            {
                for (int k = 0; k < ampsPerSpeaker; ++k)
                {
                    // Every amplifier's part must be selected before its read, since each read
                    // goes to the same subaddress.
                    if (SetExtDeviceSetup(i + 1, static_cast<uint8_t>(firstAmpPart + k), 0) != 0)
                    {
                        errorLog << "SetExtDeviceSetup failed\n"
                                 << "GetPurAmpRegisters failed\n";
                        return;
                    }

                    juce::MemoryBlock reply;

                    if (readRequest(*this, i, extDeviceDataSubaddress, purifiStatusSize, reply) != 2
                        || reply.getSize() != purifiStatusSize)
                    {
                        errorLog << "GetPurAmpRegisters failed\n"
                                 << "GetPurAmpRegisters failed\n";
                        return;
                    }

                    record.purAmps[k] = decodePurifiStatus(bytesOf(reply));
                    record.purAmpRead[k] = true;
                }
            }
        }

        // Reached by every branch above that did not return, so a ZQT speaker's ZQT blocks are
        // read whatever its main amplifiers turned out to be.
        if (deviceType(record) == speakerWithZqt)
        {
            errorLog << "GetZqtAmpRegisters\n";

            for (int k = 0; k < ampsPerSpeaker; ++k)
            {
                juce::MemoryBlock reply;

                // ZQT amplifiers are read directly at their own subaddresses, with no part
                // selection, k running 0 to 3.
                if (readRequest(*this, i, static_cast<uint8_t>(zqtAmpSubaddress + k), purifiStatusSize, reply) != 2
                    || reply.getSize() != purifiStatusSize)
                {
                    errorLog << "GetZqtAmpRegisters failed\n"
                             << "GetZqtAmpRegisters failed\n";
                    return;
                }

                record.zqtAmps[k] = decodePurifiStatus(bytesOf(reply));
                record.zqtAmpRead[k] = true;
            }
        }
    }
}

void IxaInterface::GetEEPROM()
{
    const int count = recordCount();

    for (int i = 0; i < count; ++i)
    {
        auto& record = devices[i];

        // Only current-firmware speakers are asked for the EEPROM through part selection; the
        // others are skipped.
        if (! isSpeaker(record) || ! hasCurrentFirmware(record))
            continue;

        if (SetExtDeviceSetup(i + 1, eepromPart, 0) != 0)
        {
            errorLog << "GetEEPROM SetExtDeviceSetup failed\n";
            return;
        }

        juce::MemoryBlock reply;

        if (readRequest(*this, i, extDeviceDataSubaddress, eepromSize, reply) != 2)
        {
            errorLog << "GetEEPROM failed\n";
            return;
        }

        if (reply.getSize() == 0)
        {
            errorLog << "GetEEPROM failed, no data\n";
            return;
        }

        // A shorter reply leaves the rest of the stored contents as they were.
        const size_t count = std::min(reply.getSize(), sizeof(record.eeprom));
        std::memcpy(record.eeprom, reply.getData(), count);
        record.eepromBytesRead = static_cast<uint8_t>(count);
    }
}

int IxaInterface::CollectData(bool full)
{
    // Amplifier blocks and EEPROM bytes count as read only when this refresh reads them.
    for (auto& record : devices)
    {
        // Cleared on every record, including those beyond the coming device count.
        std::fill(std::begin(record.ixaAmpRead), std::end(record.ixaAmpRead), false);
        std::fill(std::begin(record.purAmpRead), std::end(record.purAmpRead), false);
        std::fill(std::begin(record.zqtAmpRead), std::end(record.zqtAmpRead), false);
        record.eepromBytesRead = 0;
    }

    // Passing numDevices itself: a failed count zeroes it, and the loops below run over the new
    // count.
    if (GetNumDevices(numDevices) != 0)
        return 1;

    for (int i = 0; i < numDevices; ++i)
    {
        juce::MemoryBlock reply;

        // IDs are read for every device first, because the power and base-register steps choose
        // their requests by each record's deviceType.
        if (readRequest(*this, i, idSubaddress, 1, reply) != 2)
        {
            devices[i].deviceId = 0;
            errorLog << "GetDevicesID failed for device" << juce::String(i) << "\n";
            return 1;
        }

        devices[i].deviceId = reply.getSize() > 0 ? bytesOf(reply)[0] : 0;
    }

    if (GetPowerStatus() != 0)
        return 1;

    for (int i = 0; i < numDevices; ++i)
    {
        auto& record = devices[i];
        const int type = deviceType(record);

        // Any other type aborts the whole collection, so later devices' base registers stay
        // unread.
        if (type != speaker && type != speakerWithZqt && type != controller)
        {
            errorLog << "Unknown device ID for GetBaseRegisters\n";
            return 1;
        }

        juce::MemoryBlock reply;

        // The ID subaddress is asked again, now for the whole base block: 11 bytes for a
        // controller, 21 for a speaker.
        if (readRequest(*this, i, idSubaddress, type == controller ? controllerBaseSize : speakerBaseSize, reply) != 2)
        {
            errorLog << "GetBaseRegisters failed for device" << juce::String(i) << "\n";
            return 1;
        }

        decodeBaseRegisters(record, reply);

        if (type == speakerWithZqt)
        {
            juce::MemoryBlock zqtReply;

            if (readRequest(*this, i, zqtBaseSubaddress, speakerBaseSize, zqtReply) != 2)
            {
                errorLog << "GetBaseRegisters ZQT failed for device" << juce::String(i) << "\n";
                return 1;
            }

            decodeZqtBaseRegisters(record, zqtReply);
        }
    }

    if (full)
    {
        // Amplifier and EEPROM failures leave their lines but do not fail the collection.
        GetAmpRegisters();
        // Neither returns a status, so their failures show only in errorLog and in the cleared
        // read flags.
        GetEEPROM();

        // The sample rate is read last, and unlike the two calls above its failure fails the
        // collection.
        if (GetSampleRate() != 0)
            return 1;
    }

    return 0;
}

} // namespace IxaAudio
