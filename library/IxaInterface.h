// The object behind the exported handle: one connection to the speaker bus,
// the records of the devices on it and the accumulated failure text.
#pragma once

#include "DeviceRecord.h"
#include "ErrorText.h"
#include "SerialPort.h"
#include "SerialPortInputStream.h"
#include "SerialPortOutputStream.h"

#include <juce_core/juce_core.h>
#include <algorithm>
#include <chrono>
#include <memory>

namespace IxaAudio
{

class IxaInterface
{
public:
    static constexpr int maxDevices = 14;

    IxaInterface();
    ~IxaInterface();

    // Handle, serial ports and error text.
    int GetSerialPortPathsTotal() const;
    int GetSerialPortName(int index, char* buffer, int bufferSize) const;
    int GetSerialPortPath(int index, char* buffer, int bufferSize) const;
    bool SetSerialPortIndex(int index);
    int GetError(char* buffer, int bufferSize);

    // Bus transactions.
    int ExchangeData(uint8_t address, uint8_t subaddress, int timeoutMs, juce::MemoryBlock data,
                     uint8_t& replyAddress, uint8_t& replySubaddress, juce::MemoryBlock& replyData);
    int Write(uint8_t address, uint8_t subaddress, int timeoutMs, juce::MemoryBlock data);
    int SetExtDeviceSetup(int address, uint8_t part, uint32_t value);

    // Device records and data collection.
    int GetNumDevices(int& count);
    int SetPower(int address, unsigned char state);
    int SetVolume(unsigned char volume);
    int GetPowerStatus();
    int GetSampleRate();
    int GetIxaAmpRegisters(unsigned char deviceIndex);
    void GetAmpRegisters();
    void GetEEPROM();
    int CollectData(bool full);

    // Device properties.
    int GetDeviceProperties(int deviceIndex, int propertyType, int part, int* value);

    // Firmware uploads.
    int UploadLDRStart(int deviceIndex, int recordLength, int recordOffset);
    int UploadLDRPart(const unsigned char* data, int size);
    int UploadLDREnd();
    int UploadHEXStart(int deviceIndex, int part);
    int UploadHEXPart(const unsigned char* data, int size, int part);
    int UploadHEXEnd(int part);

    // Report text.
    juce::String ampRegString(int deviceIndex, uint8_t amplifierIndex, uint8_t registerIndex, bool isPurifi,
                              const IxaAmpStatus_t* ixaStatus, const PurAmpStatus_t* purStatus);
    juce::String ampString(int deviceIndex, const juce::String& label, const juce::String& unit,
                           uint8_t amplifierIndex, float minimum, float maximum, float value, float scale);
    void printIxaAmpStrings(juce::String* report, int deviceIndex, uint8_t amplifierIndex, const IxaAmpStatus_t* status);
    void printPurAmpStrings(juce::String* report, int deviceIndex, uint8_t amplifierIndex, const PurAmpStatus_t* status);
    // The section of an amplifier whose block the last refresh did not read.
    void printAmpNotRead(juce::String* report, int deviceIndex, uint8_t amplifierIndex);
    void printDeviceID(juce::String* report, int deviceIndex);
    void printCommonStrings(juce::String* report, int deviceIndex);
    void printIxaSarvoStrings(juce::String* report, int deviceIndex);
    void printIxaZQTStrings(juce::String* report, int deviceIndex);
    // The EEPROM rows when the last refresh read all of them, else one failed check.
    void printEepromRows(juce::String* report, int deviceIndex);
    // The text of every device in the records, without touching the bus; resets and
    // recounts the issueCount of each device it renders.
    juce::String renderReport();
    int GetReport(char* buffer, int bufferSize, int* length);

    // Fields, in the order of the handle's layout. The streams are declared after the
    // port so that they are destroyed first; releasePort() makes the order explicit.
    std::unique_ptr<SerialPort> serialPort;
    std::unique_ptr<SerialPortOutputStream> outputStream;
    std::unique_ptr<SerialPortInputStream> inputStream;
    int numDevices = 0;
    int portIndex = -1;
    int ldrDeviceIndex = -1;
    int hexDeviceIndex = -1;
    uint8_t hexCrc = 0xFF;
    uint8_t smpsChecksum = 0;
    ErrorText errorLog;
    DeviceRecord devices[maxDevices] {};

    // How a transaction, once it has looked for 200 us (or at once, after a reply that took
    // longer), waits for the next `count` reply bytes: it sleeps until the reader has them.
    // Replaceable so that a benchmark can hold it against a poll that never sleeps.
    using ReplyWait = void (*)(SerialPortInputStream& input, int count, std::chrono::steady_clock::time_point deadline);
    ReplyWait replyWait = [](SerialPortInputStream& input, int count, std::chrono::steady_clock::time_point deadline) {
        input.waitForBytes(count, deadline);
    };
    // Whether the last complete reply came within those 200 us.
    bool repliesComeFast = true;

    // The devices counted that have a record: never more than the 14 records.
    int recordCount() const { return std::min(numDevices, maxDevices); }

private:
    void releasePort();

    JUCE_DECLARE_NON_COPYABLE (IxaInterface)
};

} // namespace IxaAudio
