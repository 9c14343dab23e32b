// What the library last read from one device of the chain and from its amplifiers.
#pragma once

#include <cstdint>

namespace IxaAudio
{

// One nCore amplifier status block, stored byte for byte as the device sends it.
struct IxaAmpStatus_t
{
    uint8_t statusRegisters[3];
    uint8_t plusHV;      // volts
    uint8_t minusHV;     // volts
    uint8_t plusVDR;     // 0.1 V
    uint8_t temperature; // degrees Celsius
    uint8_t rawByte7;
    uint8_t rawByte8;
    uint8_t plusVOP;     // 0.2 V
    uint8_t minusVOP;    // 0.2 V
};
static_assert(sizeof(IxaAmpStatus_t) == 11, "nCore status is copied byte for byte from an 11-byte reply");

// One Purifi amplifier status, decoded from its 23-byte reply.
struct PurAmpStatus_t
{
    uint8_t productCode;    // 1 = a Purifi amplifier module
    uint8_t codeHighNibble;
    uint8_t rawByte1;
    float serial;
    uint8_t rawByte7;
    float hardwareVersion;
    float firmwareVersion;
    uint8_t statusRegisters[4];
    uint8_t plusHV;         // volts
    uint8_t minusHV;        // volts
    float plusVDR;          // whole volts
    uint8_t temperature;    // degrees Celsius
    int32_t dc;
    uint32_t fsw;           // Hz
    float plusVOP;
    float minusVOP;
};

struct DeviceRecord
{
    uint8_t deviceId;
    uint8_t hardwareMajor, hardwareMinor;
    uint8_t picAppMajor, picAppMinor;
    uint8_t picBootMajor, picBootMinor;
    uint8_t dspAppMajor, dspAppMinor;
    uint8_t dspBootMajor, dspBootMinor;
    uint8_t coefFormatMajor, coefFormatMinor;
    uint8_t crcErrorCount;
    uint32_t serialNumber;
    uint32_t tweeterSerial;
    uint32_t midSerial;
    uint8_t operatingMinutes, operatingHours, operatingDays, operatingMonths, operatingYears;
    IxaAmpStatus_t ixaAmps[2];
    PurAmpStatus_t purAmps[4];
    float samplingRate;
    float lockRate;
    uint8_t powerStatus;
    uint8_t issueCount;
    uint8_t zqtHardwareMajor, zqtHardwareMinor;
    uint8_t zqtAppMajor, zqtAppMinor;
    uint8_t zqtBootMajor, zqtBootMinor;
    uint8_t zqtErrorCount;
    uint32_t zqtSerialNumber;
    uint8_t zqtOperatingMinutes, zqtOperatingHours, zqtOperatingDays, zqtOperatingMonths, zqtOperatingYears;
    PurAmpStatus_t zqtAmps[4];
    uint8_t eeprom[64];
    uint8_t smpsSecBootMajor, smpsSecBootMinor;
    uint8_t smpsSecAppMajor, smpsSecAppMinor;
    uint8_t smpsPriBootMajor, smpsPriBootMinor;
    uint8_t smpsPriAppMajor, smpsPriAppMinor;
    // Which amplifier blocks the last refresh read: a block it did not read holds the
    // values of an earlier refresh, or none at all.
    bool ixaAmpRead[2];
    bool purAmpRead[4];
    bool zqtAmpRead[4];
    // How many bytes of `eeprom` the last refresh read; the rest are older or none.
    uint8_t eepromBytesRead;
};

// The low nibble of the ID byte; the high bits flag missing PIC (7) and DSP (6) images.
inline int deviceType(const DeviceRecord& record) { return record.deviceId & 0x0F; }

enum DeviceType
{
    speaker = 3,
    speakerWithZqt = 4,
    controller = 5
};

// A count of operating minutes split as the devices count time: months of 30 days,
// years of 12 such months.
struct OperatingTime
{
    uint8_t minutes, hours, days, months, years;
};

OperatingTime splitOperatingTime(uint32_t totalMinutes);

// Speaker firmware from 4.0 on has the EEPROM and may carry Purifi amplifiers; older
// firmware has only the nCore blocks.
inline bool hasCurrentFirmware(const DeviceRecord& record) { return record.picAppMajor >= 4; }

} // namespace IxaAudio
