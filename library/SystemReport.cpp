// The library's part of the system report: one block of text per device, rendered
// from the records after a full refresh and copied into the caller's buffer.
#include "IxaInterface.h"
#include "ReportFormat.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace IxaAudio
{
namespace
{

// Indexed by the low nibble of the ID byte; nibbles beyond the table are unknown too.
constexpr const char* deviceIDNames[] = {
    "Unknown Device", "Unknown Device", "Unknown Device", "Ixa Sarvo", "Ixa Sarvo + ZQT", "Ixa Plexa",
};
// There are six names, so type 6 and above falls back to "Unknown Device" in printDeviceID.
constexpr int deviceIDNameCount = static_cast<int>(sizeof(deviceIDNames) / sizeof(deviceIDNames[0]));

juce::String version(uint8_t major, uint8_t minor)
{
    // The casts make the bytes print as numbers, not characters: major 2 and minor 1 give "2.1".
    return juce::String(static_cast<int>(major)) + "." + juce::String(static_cast<int>(minor));
}

juce::String operatingTime(uint8_t years, uint8_t months, uint8_t days, uint8_t hours, uint8_t minutes)
{
    juce::String text;
    // The units follow the numbers with no space: 1, 2, 3, 4, 5 gives "1years, 2months, 3days,
    // 4hours, 5minutes.".
    text << static_cast<int>(years) << "years, " << static_cast<int>(months) << "months, "
         << static_cast<int>(days) << "days, " << static_cast<int>(hours) << "hours, "
         << static_cast<int>(minutes) << "minutes.";
    return text;
}

// Driver serials keep a batch number above bit 11 and a ten-bit sequence number.
juce::String driverSerial(uint32_t serial)
{
    // For example, 0x5123 gives 0x5123 >> 12 = 5 and 0x5123 & 0x3FF = 0x123 = 291, so "5.291".
    return juce::String(serial >> 12) + "." + juce::String(serial & 0x3FFu);
}

juce::String eepromByte(uint8_t byte)
{
    constexpr const char* hexDigits = "0123456789ABCDEF";
    // Two uppercase hex digits and a space: 0x0A gives "0A ". Each row's last byte is therefore
    // followed by a space before the closing brace.
    const char text[] = { hexDigits[byte >> 4], hexDigits[byte & 0x0F], ' ', '\0' };
    return juce::String(text);
}

// PIC application 2.0 and older reads no amplifiers.
bool hasAmplifierPart(const DeviceRecord& record)
{
    // Version 2.0 gives false, 2.1 gives true and 3.0 gives true.
    return record.picAppMajor > 2 || (record.picAppMajor == 2 && record.picAppMinor > 0);
}

} // namespace

void IxaInterface::printDeviceID(juce::String* report, int deviceIndex)
{
    const int type = deviceType(devices[deviceIndex]);
    const char* name = type < deviceIDNameCount ? deviceIDNames[type] : "Unknown Device";
    *report << "-------------------- Device " << deviceIndex << ": " << name << " --------------------\n";
}

void IxaInterface::printCommonStrings(juce::String* report, int deviceIndex)
{
    const DeviceRecord& d = devices[deviceIndex];
    *report << "Product ID: " << static_cast<int>(d.deviceId) << "\n"
            << "Serial #: " << juce::String(d.serialNumber) << "\n"
            << "CRC Errors Logged: " << static_cast<int>(d.crcErrorCount) << " since last check\n"
            << "Hardware Version: " << version(d.hardwareMajor, d.hardwareMinor) << "\n"
            << "Firmware Version: " << version(d.picAppMajor, d.picAppMinor) << "\n";
}

void IxaInterface::printIxaSarvoStrings(juce::String* report, int deviceIndex)
{
    const DeviceRecord& d = devices[deviceIndex];
    *report << "PIC Boot Version: " << version(d.picBootMajor, d.picBootMinor) << "\n"
            << "DSP App Version: " << version(d.dspAppMajor, d.dspAppMinor) << "\n"
            << "DSP Boot Version: " << version(d.dspBootMajor, d.dspBootMinor) << "\n"
            << "Coefficient Format Version: " << version(d.coefFormatMajor, d.coefFormatMinor) << "\n"
            << "Cumulative Operating Time: "
            << operatingTime(d.operatingYears, d.operatingMonths, d.operatingDays, d.operatingHours, d.operatingMinutes)
            << "\n"
            << "TweetSerial: " << driverSerial(d.tweeterSerial) << "\n"
            << "MidSerial: " << driverSerial(d.midSerial) << "\n"
            << "Digital Sampling Rate : " << reportFloat(d.samplingRate) << " Hz\n"
            << "Digital lock Rate : " << reportFloat(d.lockRate) << "\n";
}

void IxaInterface::printIxaZQTStrings(juce::String* report, int deviceIndex)
{
    const DeviceRecord& d = devices[deviceIndex];
    *report << "\n-- ZQT Parameters --\n"
            << "Serial #: " << juce::String(d.zqtSerialNumber) << "\n"
            << "Hardware Version: " << version(d.zqtHardwareMajor, d.zqtHardwareMinor) << "\n"
            << "Firmware Version: " << version(d.zqtAppMajor, d.zqtAppMinor) << "\n"
            << "PIC Boot Version: " << version(d.zqtBootMajor, d.zqtBootMinor) << "\n"
            << "Cumulative Operating Time: "
            << operatingTime(d.zqtOperatingYears, d.zqtOperatingMonths, d.zqtOperatingDays, d.zqtOperatingHours,
                             d.zqtOperatingMinutes)
            << "\n"
            << "Errors Logged: " << static_cast<int>(d.zqtErrorCount) << " since last check\n";
}

void IxaInterface::printEepromRows(juce::String* report, int deviceIndex)
{
    DeviceRecord& d = devices[deviceIndex];

    // Bytes this refresh did not read are what an earlier refresh found, or nothing at all.
    if (d.eepromBytesRead < sizeof(d.eeprom))
    {
        // renderReport sets issueCount to 0 before it prints each device, so this count covers
        // only the current render.
        ++d.issueCount;
        *report << "!FAIL: EEPROM not read (" << static_cast<int>(d.eepromBytesRead) << " of "
                << static_cast<int>(sizeof(d.eeprom)) << " bytes read)\n";
        return;
    }

    // The first 64 bytes print as four rows of sixteen; row 1 holds indices 16 to 31.
    for (int row = 0; row < 4; ++row)
    {
        *report << "\t{ ";
        for (int column = 0; column < 16; ++column)
            *report << eepromByte(d.eeprom[row * 16 + column]);
        *report << "}\n";
    }
}

juce::String IxaInterface::renderReport()
{
    if (numDevices == 0)
        return "No devices found\n";

    juce::String report;

    // The section of each amplifier whose block this refresh read, a single line for the others.
    const auto printAmps = [this, &report](int deviceIndex, const auto& statuses, const bool* read, auto printSection) {
        // Each amplifier index k gets the full section when read[k] is set, and a not-read line
        // otherwise. printSection is a member function pointer, called on this.
        for (uint8_t k = 0; k < std::size(statuses); ++k)
        {
            if (read[k])
                (this->*printSection)(&report, deviceIndex, k, &statuses[k]);
            else
                printAmpNotRead(&report, deviceIndex, k);
        }
    };
    // The ZQT's amplifiers use the Purifi section printer, with the zqtAmpRead flags.
    const auto printZqtPart = [this, &report, &printAmps](int deviceIndex) {
        printIxaZQTStrings(&report, deviceIndex);
        printAmps(deviceIndex, devices[deviceIndex].zqtAmps, devices[deviceIndex].zqtAmpRead,
                  &IxaInterface::printPurAmpStrings);
    };

    report << "Number of devices found: " << numDevices << "\n";

    // The unit cabled to the computer: identity only, plus a ZQT's part should it carry one.
    devices[0].issueCount = 0;
    // Device 0 gets no Sarvo strings, amplifier sections or EEPROM rows.
    printDeviceID(&report, 0);
    printCommonStrings(&report, 0);
    if (deviceType(devices[0]) == speakerWithZqt)
        printZqtPart(0);
    report << "\n";

    // A count from the bus may exceed the records kept; devices beyond them have no data.
    const int renderedDevices = recordCount();
    for (int i = 1; i < renderedDevices; ++i)
    {
        DeviceRecord& d = devices[i];
        d.issueCount = 0;
        printDeviceID(&report, i);
        printCommonStrings(&report, i);
        printIxaSarvoStrings(&report, i);

        if (hasAmplifierPart(d))
        {
            // The Purifi branch needs current firmware and a productCode of 1 on the first
            // amplifier. Any other case, including current firmware with another code, prints the
            // nCore sections.
            if (hasCurrentFirmware(d) && d.purAmps[0].productCode == 1)
            {
                report << "\nPurifi Amplifiers!\n";
                printAmps(i, d.purAmps, d.purAmpRead, &IxaInterface::printPurAmpStrings);
            }
            else
            {
                report << "\nIxa nCore Amplifiers!\n";
                printAmps(i, d.ixaAmps, d.ixaAmpRead, &IxaInterface::printIxaAmpStrings);
            }
        }

        if (hasCurrentFirmware(d))
        {
            report << "\nEEPROM Content:\n";
            printEepromRows(&report, i);
        }

        if (deviceType(d) == speakerWithZqt)
            printZqtPart(i);

        report << "\n";
    }
    return report;
}

int IxaInterface::GetReport(char* buffer, int bufferSize, int* length)
{
    if (buffer == nullptr || length == nullptr)
    {
        errorLog << "GetReport: null pointer\n";
        return 1;
    }

    // If the refresh fails, 1 is returned with the buffer and *length untouched.
    if (CollectData(true) != 0)
        return 1;

    juce::String text = renderReport();
    // A report that is too long is replaced by a message giving both sizes. For example,
    // bufferSize 100 and a 2500-character report give "Output string too short (100) to fit report
    // length (2500)".
    if (text.length() > bufferSize)
        text = "Output string too short (" + juce::String(bufferSize) + ") to fit report length ("
             + juce::String(text.length()) + ")\n";

    // Even the message may not fit a tiny buffer: hand out what fits, never more.
    const int count = std::clamp(text.length(), 0, std::max(bufferSize, 0));
    if (count > 0)
        std::memcpy(buffer, text.toRawUTF8(), static_cast<size_t>(count));
    *length = count;
    // 0 is returned even when the size message took the report's place.
    return 0;
}

} // namespace IxaAudio
