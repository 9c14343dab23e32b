// Device count, collection into the records, power status, power and volume against the
// simulated chain.
#include "ChainSession.h"
#include "Cwrapper.h"
#include "ScenarioJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{

using IxaAudio::DeviceRecord;
using IxaTest::Bytes;
using IxaTest::ChainSession;
using IxaTest::crcFailedLines;
using IxaTest::deviceFault;
using IxaTest::takeErrors;
using nlohmann::json;

// A Purifi status block whose every stored byte decodes to a distinct value.
const Bytes purifiBlock {
    0x21,       // b0: product code 1, high nibble 2
    0x07,       // b1
    0xEE,       // b2, not stored
    0x13,       // b3: hardware version 0.3
    0x01, 0x02, // b4 b5: serial 258, big-endian
    0x24,       // b6: firmware version 2.4
    0x77,       // b7
    0x00, 0x00, // b8 b9, not stored (b8 must not be 5: the probe would read nCore)
    0x01, 0x02, 0x04, 0x08, // b10 - b13: status registers
    0x32, 0x31, // b14 b15: +HV 50, -HV 49
    0x7B,       // b16: 123 -> 12 V
    0x2D,       // b17: 45 degrees
    0xF6,       // b18: dc -10
    0x40, 0x06, // b19 b20: 1600 steps of 250 Hz, little-endian
    0x97, 0x96  // b21 b22: 151 -> 15, 150 -> 15
};

// Copies the shared block and changes only byte 0. Each amplifier then gets its own product code
// and high nibble, while every other field decodes to the values that expectPurifiDecoded checks.
Bytes purifiBlockWithCode(uint8_t firstByte)
{
    auto block = purifiBlock;
    block[0] = firstByte;
    return block;
}

// Two nCore status blocks of 11 bytes each. The tests compare them byte for byte with the 11 bytes
// of a record that start at statusRegisters[0], and read byte 3 back as plusHV and byte 10 as
// minusVOP.
const Bytes nCoreBlock0 { 0x11, 0x22, 0x33, 60, 61, 125, 40, 0x07, 0x08, 75, 76 };
const Bytes nCoreBlock1 { 0x44, 0x55, 0x66, 62, 63, 126, 41, 0x17, 0x18, 77, 78 };

// Each byte is 0xC0 XOR its index, so bytes 0 to 63 run from 0xC0 to 0xFF. None is zero and no two
// are equal, so a shifted, truncated or zeroed copy fails the comparison.
Bytes eepromBytes()
{
    Bytes bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(0xC0 ^ i);
    return bytes;
}

// The controller of every scenario here, device ID 5. Versions are given as "major.minor" text and
// come back as separate major and minor fields.
json controller()
{
    return { { "id", 5 }, { "hardware", "1.2" }, { "picApp", "2.6" }, { "serial", 0x0A0B0C } };
}

// A speaker with device ID 4 and a ZQT board. It has four main Purifi blocks with first bytes
// 0x21, 0x41, 0x61 and 0x81, and four ZQT blocks with 0x31 to 0x34. Its 600000 operating minutes
// split into 1 year, 1 month, 26 days, 16 hours and 0 minutes.
json purifiSpeakerWithZqt(int serial)
{
    json zqtAmplifiers = json::array();
    for (int k = 0; k < 4; ++k)
        zqtAmplifiers.push_back(purifiBlockWithCode(static_cast<uint8_t>(0x31 + k)));

    return {
        { "id", 4 }, { "hardware", "1.3" }, { "picApp", "4.8" }, { "picBoot", "1.1" }, { "dspApp", "5.2" },
        { "dspBoot", "1.2" }, { "coefFormat", "2.1" }, { "serial", serial }, { "tweeterSerial", 0x123456 },
        { "midSerial", 0x654321 }, { "operatingMinutes", 600000 }, { "crcErrors", 7 }, { "power", 1 },
        { "sampleRate", 48000.0 }, { "lockRate", 44100.0 },
        { "zqt", { { "hardware", "0.4" }, { "app", "3.5" }, { "boot", "1.6" }, { "serial", 0x00BEEF },
                   { "operatingMinutes", 16777215 }, { "errors", 9 } } },
        { "amplifier", { { "kind", "purifi" },
                         { "purifi", json::array({ purifiBlockWithCode(0x21), purifiBlockWithCode(0x41),
                                                   purifiBlockWithCode(0x61), purifiBlockWithCode(0x81) }) } } },
        { "zqtAmplifiers", zqtAmplifiers },
        { "eeprom", eepromBytes() }
    };
}

// A speaker with device ID 3 and two nCore blocks. picApp picks the collection path: "2.9" takes
// the old-firmware one without probe or EEPROM, and "4.x" the probed one.
json nCoreSpeaker(const char* picApp)
{
    return { { "id", 3 }, { "picApp", picApp }, { "serial", 4711 },
             { "amplifier", { { "kind", "ncore" }, { "ncore", json::array({ nCoreBlock0, nCoreBlock1 }) } } },
             { "eeprom", eepromBytes() } };
}

// Wraps the shared scenario builder; faults default to none, so a plain chain answers every
// request correctly.
std::string scenario(json devices, json faults = json::array())
{
    return IxaTest::scenarioJson(std::move(devices), std::move(faults));
}

// The controller followed by two Purifi speakers that differ only in serial. Their reads start
// with 0x42 and 0x43 and their 0x71 selections with 0x02 and 0x03, which the counts below rely on.
std::string fullChain(json faults = json::array())
{
    return scenario(json::array({ controller(), purifiSpeakerWithZqt(0x010203), purifiSpeakerWithZqt(0x040506) }),
                    std::move(faults));
}

// Counts request frames whose first byte equals address and whose second equals subaddress, both
// as sent. Frames shorter than two bytes are never counted.
size_t countRequests(const std::vector<Bytes>& requests, uint8_t address, uint8_t subaddress)
{
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const Bytes& frame)
    {
        return frame.size() >= 2 && frame[0] == address && frame[1] == subaddress;
    }));
}

// 0x71 selections sent to one bus address, by the part they select.
size_t countSelections(const std::vector<Bytes>& requests, uint8_t busAddress, uint8_t part)
{
    // Byte 3 of a selection holds the part. The tests here use 1 before the EEPROM, 2 for the
    // amplifier probe, and 3 before a Purifi speaker's amplifier 1.
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const Bytes& frame)
    {
        return frame.size() >= 4 && frame[0] == busAddress && frame[1] == 0x71 && frame[3] == part;
    }));
}

// Expected values follow purifiBlock with only byte 0 varying. The serial is 0x01*256 + 0x02 =
// 258, fsw is 0x0640 = 1600 steps times 250 = 400000, and dc 0xF6 read as signed gives -10.
void expectPurifiDecoded(const IxaAudio::PurAmpStatus_t& status, uint8_t firstByte)
{
    EXPECT_EQ(status.productCode, firstByte & 0x0F);
    EXPECT_EQ(status.codeHighNibble, firstByte >> 4);
    EXPECT_EQ(status.rawByte1, 0x07);
    EXPECT_FLOAT_EQ(status.serial, 258.0f);
    EXPECT_EQ(status.rawByte7, 0x77);
    EXPECT_FLOAT_EQ(status.hardwareVersion, 0.3f);
    EXPECT_FLOAT_EQ(status.firmwareVersion, 2.4f);
    EXPECT_EQ(Bytes(status.statusRegisters, status.statusRegisters + 4), (Bytes { 0x01, 0x02, 0x04, 0x08 }));
    EXPECT_EQ(status.plusHV, 50);
    EXPECT_EQ(status.minusHV, 49);
    EXPECT_FLOAT_EQ(status.plusVDR, 12.0f);
    EXPECT_EQ(status.temperature, 45);
    EXPECT_EQ(status.dc, -10);
    EXPECT_EQ(status.fsw, 400000u);
    EXPECT_FLOAT_EQ(status.plusVOP, 15.0f);
    EXPECT_FLOAT_EQ(status.minusVOP, 15.0f);
}

// -- operating time --

struct SplitCase
{
    uint32_t totalMinutes;
    IxaAudio::OperatingTime expected;
};

class OperatingTimeSplit : public ::testing::TestWithParam<SplitCase> {};

// The split uses 60-minute hours, 24-hour days, 30-day months and 12-month years, so a day is 1440
// minutes, a month 43200 and a year 518400.
TEST_P(OperatingTimeSplit, CountsThirtyDayMonthsAndTwelveMonthYears)
{
    const auto& testCase = GetParam();
    const auto time = IxaAudio::splitOperatingTime(testCase.totalMinutes);

    EXPECT_EQ(time.years, testCase.expected.years);
    EXPECT_EQ(time.months, testCase.expected.months);
    EXPECT_EQ(time.days, testCase.expected.days);
    EXPECT_EQ(time.hours, testCase.expected.hours);
    EXPECT_EQ(time.minutes, testCase.expected.minutes);
}

// 600000 minutes: 1 year leaves 81600, 1 month leaves 38400, 26 days leave 960, which is 16 hours
// and 0 minutes. 518399 is one minute short of a year, so it fills every lower unit to its top.
INSTANTIATE_TEST_SUITE_P(DataCollection, OperatingTimeSplit, ::testing::Values(
    // minutes, hours, days, months, years
    SplitCase { 0, { 0, 0, 0, 0, 0 } },
    SplitCase { 600000, { 0, 16, 26, 1, 1 } },
    SplitCase { 16777215, { 15, 20, 10, 4, 32 } },
    SplitCase { 518399, { 59, 23, 29, 11, 0 } }));

// -- collection --

TEST(DataCollection, FullChainFillsEveryRecordInFortyFiveTransactions)
{
    ChainSession chain(fullChain());
    ASSERT_TRUE(chain.connected);

    // full is true, so amplifiers, ZQT amplifiers and the EEPROM are read as well. A return of 0
    // means success, and the error text is printed only when the call fails.
    ASSERT_EQ(IxaAudio_RefreshData(&chain.ixa, true), 0) << takeErrors(chain.ixa);
    // A successful full refresh still leaves one GetZqtAmpRegisters line for each of the two
    // Purifi speakers.
    EXPECT_EQ(takeErrors(chain.ixa), "GetZqtAmpRegisters\nGetZqtAmpRegisters\n");
    // The controller alone costs three transactions (see below), so the two speakers take the
    // other 42, that is 21 each.
    EXPECT_EQ(chain.requests().size(), 45u);
    EXPECT_EQ(chain.ixa.numDevices, 3);

    const DeviceRecord& plexa = chain.ixa.devices[0];
    EXPECT_EQ(plexa.deviceId, 5);
    EXPECT_EQ(plexa.hardwareMajor, 1);
    EXPECT_EQ(plexa.hardwareMinor, 2);
    EXPECT_EQ(plexa.picAppMajor, 2);
    EXPECT_EQ(plexa.picAppMinor, 6);
    EXPECT_EQ(plexa.serialNumber, 0x0A0B0Cu);

    // Devices 1 and 2 come from the same speaker description, so they must decode alike apart from
    // their serial numbers.
    for (int i = 1; i <= 2; ++i)
    {
        SCOPED_TRACE("device " + std::to_string(i));
        const DeviceRecord& sarvo = chain.ixa.devices[i];
        EXPECT_EQ(sarvo.deviceId, 4);
        EXPECT_EQ(sarvo.hardwareMajor, 1);
        EXPECT_EQ(sarvo.hardwareMinor, 3);
        EXPECT_EQ(sarvo.picAppMajor, 4);
        EXPECT_EQ(sarvo.picAppMinor, 8);
        EXPECT_EQ(sarvo.picBootMajor, 1);
        EXPECT_EQ(sarvo.picBootMinor, 1);
        EXPECT_EQ(sarvo.dspAppMajor, 5);
        EXPECT_EQ(sarvo.dspAppMinor, 2);
        EXPECT_EQ(sarvo.dspBootMajor, 1);
        EXPECT_EQ(sarvo.dspBootMinor, 2);
        EXPECT_EQ(sarvo.coefFormatMajor, 2);
        EXPECT_EQ(sarvo.coefFormatMinor, 1);
        EXPECT_EQ(sarvo.serialNumber, i == 1 ? 0x010203u : 0x040506u);
        EXPECT_EQ(sarvo.tweeterSerial, 0x123456u);
        EXPECT_EQ(sarvo.midSerial, 0x654321u);
        // 600000 minutes, split as traced in the split cases above.
        EXPECT_EQ(sarvo.operatingYears, 1);
        EXPECT_EQ(sarvo.operatingMonths, 1);
        EXPECT_EQ(sarvo.operatingDays, 26);
        EXPECT_EQ(sarvo.operatingHours, 16);
        EXPECT_EQ(sarvo.operatingMinutes, 0);
        EXPECT_EQ(sarvo.crcErrorCount, 7);
        EXPECT_EQ(sarvo.powerStatus, 1);
        EXPECT_FLOAT_EQ(sarvo.samplingRate, 48000.0f);
        EXPECT_FLOAT_EQ(sarvo.lockRate, 44100.0f);

        EXPECT_EQ(sarvo.zqtHardwareMajor, 0);
        EXPECT_EQ(sarvo.zqtHardwareMinor, 4);
        EXPECT_EQ(sarvo.zqtAppMajor, 3);
        EXPECT_EQ(sarvo.zqtAppMinor, 5);
        EXPECT_EQ(sarvo.zqtBootMajor, 1);
        EXPECT_EQ(sarvo.zqtBootMinor, 6);
        EXPECT_EQ(sarvo.zqtSerialNumber, 0x00BEEFu);
        EXPECT_EQ(sarvo.zqtErrorCount, 9);
        // 16777215 minutes: 32 years leave 188415, 4 months leave 15615, 10 days leave 1215, which
        // is 20 hours and 15 minutes.
        EXPECT_EQ(sarvo.zqtOperatingYears, 32);
        EXPECT_EQ(sarvo.zqtOperatingMonths, 4);
        EXPECT_EQ(sarvo.zqtOperatingDays, 10);
        EXPECT_EQ(sarvo.zqtOperatingHours, 20);
        EXPECT_EQ(sarvo.zqtOperatingMinutes, 15);

        for (int k = 0; k < 4; ++k)
        {
            // 0x21 + 0x20*k gives 0x21, 0x41, 0x61 and 0x81, the first bytes of the four main
            // blocks, so a block stored in the wrong slot fails. The ZQT blocks use 0x31 to 0x34
            // in the same way.
            expectPurifiDecoded(sarvo.purAmps[k], static_cast<uint8_t>(0x21 + 0x20 * k));
            expectPurifiDecoded(sarvo.zqtAmps[k], static_cast<uint8_t>(0x31 + k));
        }

        EXPECT_EQ(Bytes(sarvo.eeprom, sarvo.eeprom + 64), eepromBytes());
    }
}

// -- the ready-made current chain, read field by field from its scenario --

std::pair<int, int> versionOf(const json& device, const char* key)
{
    // A missing key reads as "0.0" and gives (0, 0). Otherwise the text splits at its first point,
    // so "1.2" gives (1, 2).
    const auto text = device.value(key, std::string("0.0"));
    const auto point = text.find('.');
    return { std::stoi(text.substr(0, point)), std::stoi(text.substr(point + 1)) };
}

Bytes bytesFrom(const json& value)
{
    // Scenario bytes come either as a JSON array or as hex text with spaces. "00 0a ff" gives
    // 0x00, 0x0A and 0xFF, and a trailing odd digit is dropped.
    if (value.is_array())
        return value.get<Bytes>();

    Bytes bytes;
    std::string digits;
    for (const char c : value.get<std::string>())
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

void expectVersion(const json& device, const char* key, uint8_t major, uint8_t minor)
{
    const auto expected = versionOf(device, key);
    EXPECT_EQ(major, expected.first) << key;
    EXPECT_EQ(minor, expected.second) << key;
}

// Recomputes the split from the total here, without splitOperatingTime, so the library and this
// arithmetic must agree. Parameters come in the record's order: minutes first, years last.
void expectOperatingTime(uint32_t totalMinutes, uint8_t minutes, uint8_t hours, uint8_t days, uint8_t months,
                         uint8_t years)
{
    EXPECT_EQ(minutes, totalMinutes % 60);
    EXPECT_EQ(hours, totalMinutes / 60 % 24);
    EXPECT_EQ(days, totalMinutes / 1440 % 30);
    EXPECT_EQ(months, totalMinutes / 43200 % 12);
    EXPECT_EQ(years, totalMinutes / 518400);
}

void expectPurifiFrom(const Bytes& b, const IxaAudio::PurAmpStatus_t& status)
{
    // Compares only the fields that follow directly from the 23 block bytes. The serial is b4*256
    // + b5, dc is b18 read as signed, and fsw is (b19 + b20*256) * 250.
    ASSERT_EQ(b.size(), 23u);
    EXPECT_EQ(status.productCode, b[0] & 0x0F);
    EXPECT_FLOAT_EQ(status.serial, static_cast<float>(b[4] * 256 + b[5]));
    EXPECT_EQ(Bytes(status.statusRegisters, status.statusRegisters + 4), Bytes(b.begin() + 10, b.begin() + 14));
    EXPECT_EQ(status.plusHV, b[14]);
    EXPECT_EQ(status.minusHV, b[15]);
    EXPECT_EQ(status.temperature, b[17]);
    EXPECT_EQ(status.dc, static_cast<int8_t>(b[18]));
    EXPECT_EQ(status.fsw, static_cast<uint32_t>(b[19] + b[20] * 256) * 250);
}

TEST(DataCollection, CurrentChainFillsEveryFieldItSets)
{
    // The same scenario text is parsed for the expected values and fed to the simulator, so each
    // record is checked against whatever the file describes.
    const auto scenarioText = SimChain::scenarioFile("current-chain.json");
    const auto devices = json::parse(scenarioText)["devices"];
    ChainSession chain(scenarioText);

    ASSERT_EQ(IxaAudio_RefreshData(&chain.ixa, true), 0) << takeErrors(chain.ixa);
    ASSERT_EQ(chain.ixa.numDevices, static_cast<int>(devices.size()));

    for (size_t i = 0; i < devices.size(); ++i)
    {
        SCOPED_TRACE("device " + std::to_string(i));
        const auto& device = devices[i];
        const DeviceRecord& record = chain.ixa.devices[i];
        // The device type is the ID's low nibble. 3 and 4 are the speaker types that nCoreSpeaker
        // and purifiSpeakerWithZqt use, and only type 4 has ZQT fields.
        const int type = device["id"].get<int>() & 0x0F;
        const bool isSpeaker = type == 3 || type == 4;

        EXPECT_EQ(record.deviceId, device["id"].get<int>());
        expectVersion(device, "hardware", record.hardwareMajor, record.hardwareMinor);
        expectVersion(device, "picApp", record.picAppMajor, record.picAppMinor);
        expectVersion(device, "picBoot", record.picBootMajor, record.picBootMinor);
        expectVersion(device, "dspApp", record.dspAppMajor, record.dspAppMinor);
        expectVersion(device, "dspBoot", record.dspBootMajor, record.dspBootMinor);
        expectVersion(device, "coefFormat", record.coefFormatMajor, record.coefFormatMinor);
        // Where the scenario omits a key, the expected value falls back to the default given here:
        // serial 0, power 1, both rates 48000, and 64 zero EEPROM bytes.
        EXPECT_EQ(record.serialNumber, device.value("serial", 0u));

        if (! isSpeaker)
            continue; // the controller's 11 base bytes end before the driver serials

        EXPECT_EQ(record.tweeterSerial, device.value("tweeterSerial", 0u));
        EXPECT_EQ(record.midSerial, device.value("midSerial", 0u));
        expectOperatingTime(device.value("operatingMinutes", 0u), record.operatingMinutes, record.operatingHours,
                            record.operatingDays, record.operatingMonths, record.operatingYears);
        EXPECT_EQ(record.crcErrorCount, device.value("crcErrors", 0));
        EXPECT_EQ(record.powerStatus, device.value("power", 1));
        EXPECT_FLOAT_EQ(record.samplingRate, device.value("sampleRate", 48000.0f));
        EXPECT_FLOAT_EQ(record.lockRate, device.value("lockRate", 48000.0f));
        EXPECT_EQ(Bytes(record.eeprom, record.eeprom + 64), bytesFrom(device.value("eeprom", json(Bytes(64, 0)))));

        // A speaker without an amplifier entry reads as kind "none", and then neither nCore nor
        // Purifi blocks are compared.
        const auto amplifier = device.value("amplifier", json { { "kind", "none" } });
        if (amplifier["kind"] == "ncore")
            for (int k = 0; k < 2; ++k)
                EXPECT_EQ(Bytes(&record.ixaAmps[k].statusRegisters[0], &record.ixaAmps[k].statusRegisters[0] + 11),
                          bytesFrom(amplifier["ncore"][k]));
        if (amplifier["kind"] == "purifi")
            for (int k = 0; k < 4; ++k)
                expectPurifiFrom(bytesFrom(amplifier["purifi"][k]), record.purAmps[k]);

        if (type != 4)
            continue;

        const auto& zqt = device["zqt"];
        expectVersion(zqt, "hardware", record.zqtHardwareMajor, record.zqtHardwareMinor);
        expectVersion(zqt, "app", record.zqtAppMajor, record.zqtAppMinor);
        expectVersion(zqt, "boot", record.zqtBootMajor, record.zqtBootMinor);
        EXPECT_EQ(record.zqtSerialNumber, zqt.value("serial", 0u));
        EXPECT_EQ(record.zqtErrorCount, zqt.value("errors", 0));
        expectOperatingTime(zqt.value("operatingMinutes", 0u), record.zqtOperatingMinutes, record.zqtOperatingHours,
                            record.zqtOperatingDays, record.zqtOperatingMonths, record.zqtOperatingYears);
        for (int k = 0; k < 4; ++k)
            expectPurifiFrom(bytesFrom(device["zqtAmplifiers"][k]), record.zqtAmps[k]);
    }
}

TEST(DataCollection, ControllerAloneCostsThreeTransactionsAlsoWithFull)
{
    // Both values of full must cost exactly three requests when the chain holds only the
    // controller.
    for (const bool full : { false, true })
    {
        SCOPED_TRACE(full ? "full" : "not full");
        ChainSession chain(scenario(json::array({ controller() })));

        ASSERT_EQ(IxaAudio_RefreshData(&chain.ixa, full), 0) << takeErrors(chain.ixa);
        EXPECT_EQ(takeErrors(chain.ixa), "");

        const auto requests = chain.requests();
        ASSERT_EQ(requests.size(), 3u);
        // end() - 1 drops the check byte. The ID read ends in 1 and the base-register read in 11,
        // following the controller's subaddress 0 reads listed further down: count, ID, base
        // registers.
        EXPECT_EQ(Bytes(requests[1].begin(), requests[1].end() - 1), (Bytes { 0x41, 0x00, 0x01, 1 }));
        EXPECT_EQ(Bytes(requests[2].begin(), requests[2].end() - 1), (Bytes { 0x41, 0x00, 0x01, 11 }));
        EXPECT_EQ(chain.ixa.devices[0].serialNumber, 0x0A0B0Cu);
        // The controller's base bytes stop before the operating time, so its years stay 0.
        EXPECT_EQ(chain.ixa.devices[0].operatingYears, 0);
    }
}

TEST(DataCollection, OldFirmwareSpeakerTakesTheNCorePathWithoutEeprom)
{
    ChainSession chain(scenario(json::array({ controller(), nCoreSpeaker("2.9") })));

    ASSERT_EQ(IxaAudio_RefreshData(&chain.ixa, true), 0) << takeErrors(chain.ixa);
    // The old path logs its line and still returns 0.
    EXPECT_EQ(takeErrors(chain.ixa), "Getting IxaAmpRegisters for old software version\n");

    const auto& sarvo = chain.ixa.devices[1];
    EXPECT_EQ(Bytes(&sarvo.ixaAmps[0].statusRegisters[0], &sarvo.ixaAmps[0].statusRegisters[0] + 11), nCoreBlock0);
    EXPECT_EQ(sarvo.ixaAmps[1].minusVOP, 78);
    EXPECT_EQ(sarvo.ixaAmps[1].plusHV, 62);

    const auto requests = chain.requests();
    // Old firmware sends no 0x71 selection and no 0x72 read at all. Each nCore block comes from
    // its own subaddress, 0x50 and 0x51, read once.
    EXPECT_EQ(countRequests(requests, 0x02, 0x71), 0u); // no selection: neither probe nor EEPROM
    EXPECT_EQ(countRequests(requests, 0x42, 0x72), 0u);
    EXPECT_EQ(countRequests(requests, 0x42, 0x50), 1u);
    EXPECT_EQ(countRequests(requests, 0x42, 0x51), 1u);
    // No EEPROM read takes place, so the record keeps the zeros of a fresh handle.
    EXPECT_EQ(Bytes(sarvo.eeprom, sarvo.eeprom + 64), Bytes(64, 0));
}

TEST(DataCollection, CurrentFirmwareNCoreSpeakerIsProbedFirst)
{
    ChainSession chain(scenario(json::array({ controller(), nCoreSpeaker("4.1") })));

    ASSERT_EQ(IxaAudio_RefreshData(&chain.ixa, true), 0) << takeErrors(chain.ixa);
    EXPECT_EQ(takeErrors(chain.ixa), "");

    const auto& sarvo = chain.ixa.devices[1];
    EXPECT_EQ(Bytes(&sarvo.ixaAmps[1].statusRegisters[0], &sarvo.ixaAmps[1].statusRegisters[0] + 11), nCoreBlock1);
    EXPECT_EQ(Bytes(sarvo.eeprom, sarvo.eeprom + 64), eepromBytes());

    const auto requests = chain.requests();
    // Exactly one part 2 selection, the probe, and no part 3 selection. A 0x50 read still fetches
    // the first nCore block.
    EXPECT_EQ(countSelections(requests, 0x02, 2), 1u);
    EXPECT_EQ(countSelections(requests, 0x02, 3), 0u);
    EXPECT_EQ(countRequests(requests, 0x42, 0x50), 1u);
}

TEST(DataCollection, ShortPurifiReplyStopsAllAmplifierReadsButNotTheRefresh)
{
    // The second 0x72 read of speaker 1 is its first Purifi block, the first is the probe.
    ChainSession chain(fullChain(json::array({ deviceFault("shortData", 1, 0x72, { { "bytes", 22 }, { "nth", 2 } }) })));

    // The 22-byte reply is one byte short of the 23-byte block, so the amplifier read fails, yet
    // the refresh still returns 0.
    EXPECT_EQ(IxaAudio_RefreshData(&chain.ixa, true), 0);
    EXPECT_EQ(takeErrors(chain.ixa), "GetPurAmpRegisters failed\nGetPurAmpRegisters failed\n");

    const auto requests = chain.requests();
    // After the failure no further amplifier read goes out on either speaker, while speaker 2's
    // EEPROM selection and its sample-rate read still do.
    EXPECT_EQ(countSelections(requests, 0x02, 3), 0u); // speaker 1: no amplifier 1
    EXPECT_EQ(countRequests(requests, 0x42, 0xD0), 0u); // nor its ZQT amplifiers
    EXPECT_EQ(countSelections(requests, 0x03, 2), 0u); // speaker 2: not probed at all
    EXPECT_EQ(countRequests(requests, 0x43, 0xD0), 0u);
    EXPECT_EQ(countSelections(requests, 0x03, 1), 1u); // the EEPROM is still read
    EXPECT_EQ(countRequests(requests, 0x43, 0x2F), 1u); // and so are the sample rates
    // The failed block leaves amplifier 0's record unfilled, so its product code reads 0.
    EXPECT_EQ(chain.ixa.devices[1].purAmps[0].productCode, 0);
}

TEST(DataCollection, ShortProbeReplyIsAnAmplifierFailure)
{
    // Speaker 1's first 0x72 read is the probe. An 8-byte reply logs GetAmpRegisters failed, and
    // speaker 2 is then never probed.
    ChainSession chain(fullChain(json::array({ deviceFault("shortData", 1, 0x72, { { "bytes", 8 }, { "nth", 1 } }) })));

    EXPECT_EQ(IxaAudio_RefreshData(&chain.ixa, true), 0);
    EXPECT_EQ(takeErrors(chain.ixa), "GetAmpRegisters failed\n");
    EXPECT_EQ(countSelections(chain.requests(), 0x03, 2), 0u);
}

TEST(DataCollection, AmplifierProbeWaitsFourSecondsForItsReply)
{
    // The probe reply comes 2.5 s late: past the 2 s of the other reads, within its own 4 s.
    ChainSession chain(scenario(json::array({ controller(), nCoreSpeaker("4.1") }),
                                json::array({ deviceFault("delay", 1, 0x72, { { "ms", 2500 }, { "nth", 1 } }) })));

    // The probe reply arrives 2500 ms late, yet the refresh succeeds with no error line and stores
    // the second nCore block.
    EXPECT_EQ(IxaAudio_RefreshData(&chain.ixa, true), 0);
    EXPECT_EQ(takeErrors(chain.ixa), "");
    const auto& sarvo = chain.ixa.devices[1];
    EXPECT_EQ(Bytes(&sarvo.ixaAmps[1].statusRegisters[0], &sarvo.ixaAmps[1].statusRegisters[0] + 11), nCoreBlock1);
}

TEST(DataCollection, EepromReplyLongerThanTheFieldFillsOnlyTheField)
{
    // 64 EEPROM bytes followed by 16 bytes of 0x5A, 80 in all, sent as speaker 1's second 0x72
    // reply.
    Bytes longReply = eepromBytes();
    longReply.insert(longReply.end(), 16, 0x5A);
    // The 0x72 reads of a current nCore speaker: the probe, then the EEPROM.
    ChainSession chain(scenario(json::array({ controller(), nCoreSpeaker("4.1") }),
                                json::array({ deviceFault("replaceData", 1, 0x72, { { "data", longReply }, { "nth", 2 } }) })));
    // A reference into the handle's record, taken before the refresh. The 0xEE marks written
    // behind the EEPROM show whether the copy ran past its 64-byte field.
    auto& sarvo = chain.ixa.devices[1];
    // The fields right behind the EEPROM, which no refresh writes.
    uint8_t* const behind[] = { &sarvo.smpsSecBootMajor, &sarvo.smpsSecBootMinor, &sarvo.smpsSecAppMajor,
                                &sarvo.smpsSecAppMinor, &sarvo.smpsPriBootMajor, &sarvo.smpsPriBootMinor,
                                &sarvo.smpsPriAppMajor, &sarvo.smpsPriAppMinor };
    for (auto* field : behind)
        *field = 0xEE;

    EXPECT_EQ(IxaAudio_RefreshData(&chain.ixa, true), 0) << takeErrors(chain.ixa);

    EXPECT_EQ(Bytes(sarvo.eeprom, sarvo.eeprom + 64), eepromBytes());
    // Only 64 bytes are counted, although 80 arrived.
    EXPECT_EQ(sarvo.eepromBytesRead, 64);
    for (const auto* field : behind)
        EXPECT_EQ(*field, 0xEE);
}

TEST(DataCollection, SevenByteSampleRateReplyFailsTheRefresh)
{
    // The first refresh reads the rates; the second one gets seven bytes from speaker 1.
    ChainSession chain(fullChain(json::array({ deviceFault("shortData", 1, 0x2F, { { "bytes", 7 }, { "nth", 2 } }) })));
    // The first refresh must succeed and fill the rate, so that the second refresh's zeroing
    // shows.
    ASSERT_EQ(IxaAudio_RefreshData(&chain.ixa, true), 0);
    ASSERT_FLOAT_EQ(chain.ixa.devices[1].samplingRate, 48000.0f);
    takeErrors(chain.ixa);

    // The second refresh returns 1 and zeroes both rates of speaker 1.
    EXPECT_EQ(IxaAudio_RefreshData(&chain.ixa, true), 1);
    EXPECT_EQ(takeErrors(chain.ixa),
              "GetZqtAmpRegisters\nGetZqtAmpRegisters\nGetSampleRate failed for device 1 dataSize error\n");
    EXPECT_EQ(chain.ixa.devices[1].samplingRate, 0.0f);
    EXPECT_EQ(chain.ixa.devices[1].lockRate, 0.0f);
    // 0x43 with 0x2F appears once over both refreshes. The second refresh therefore stops after
    // speaker 1's rate failure without reading speaker 2's rates.
    EXPECT_EQ(countRequests(chain.requests(), 0x43, 0x2F), 1u); // speaker 2 only in the first refresh
}

// A field is filled only when the reply holds all of its bytes, else zeroed.
class ShortBaseReply : public ::testing::TestWithParam<int> {};

TEST_P(ShortBaseReply, ZeroesTheFieldsItCannotFill)
{
    const int size = GetParam();
    // Speaker 1's subaddress 0 reads: ID, base registers (first refresh), ID, base (second).
    ChainSession chain(fullChain(json::array({ deviceFault("shortData", 1, 0x00, { { "bytes", size }, { "nth", 4 } }) })));
    ASSERT_EQ(IxaAudio_RefreshData(&chain.ixa, false), 0);
    // The first refresh is untouched by the fault, so the record starts filled. Any zero after the
    // second refresh comes from the short reply, not from a fresh handle.
    ASSERT_EQ(chain.ixa.devices[1].crcErrorCount, 7);

    ASSERT_EQ(IxaAudio_RefreshData(&chain.ixa, false), 0) << takeErrors(chain.ixa);

    const auto& sarvo = chain.ixa.devices[1];
    // filledFrom(n, v) expects v when the reply held at least n bytes, else 0. With size 13,
    // serialNumber (needs 11) is filled and tweeterSerial (needs 14) is 0.
    const auto filledFrom = [size](int bytesNeeded, unsigned value) { return size >= bytesNeeded ? value : 0u; };
    EXPECT_EQ(sarvo.hardwareMinor, filledFrom(2, 3));
    EXPECT_EQ(sarvo.picAppMajor, filledFrom(3, 4));
    EXPECT_EQ(sarvo.picBootMinor, filledFrom(4, 1));
    EXPECT_EQ(sarvo.dspAppMinor, filledFrom(5, 2));
    EXPECT_EQ(sarvo.dspBootMajor, filledFrom(6, 1));
    EXPECT_EQ(sarvo.coefFormatMajor, filledFrom(7, 2));
    EXPECT_EQ(sarvo.serialNumber, filledFrom(11, 0x010203));
    EXPECT_EQ(sarvo.tweeterSerial, filledFrom(14, 0x123456));
    EXPECT_EQ(sarvo.midSerial, filledFrom(17, 0x654321));
    EXPECT_EQ(sarvo.operatingDays, filledFrom(20, 26));
    EXPECT_EQ(sarvo.operatingYears, filledFrom(20, 1));
    EXPECT_EQ(sarvo.crcErrorCount, filledFrom(21, 7));
    // The ZQT registers are read at subaddress 0x80, as the zqtBaseRegisters case shows, so a
    // fault on 0x00 leaves them whole.
    EXPECT_EQ(sarvo.zqtSerialNumber, 0x00BEEFu); // the ZQT registers came complete
}

// Sizes sit on both sides of each threshold, such as 10 and 11 for the serial or 20 and 21 for the
// CRC error count.
INSTANTIATE_TEST_SUITE_P(DataCollection, ShortBaseReply, ::testing::Values(1, 2, 7, 10, 11, 13, 14, 16, 17, 19, 20, 21));

TEST(DataCollection, CountAboveFourteenIsReducedToTheRecords)
{
    // The controller plus 15 nCore speakers makes 16 devices, and the chain reports 16.
    json devices = json::array({ controller() });
    for (int i = 1; i < 16; ++i)
        devices.push_back(nCoreSpeaker("4.2"));
    ChainSession chain(IxaTest::scenarioJson(devices, json::array(), { { "reportedCount", 16 } }));

    int count = 0;
    EXPECT_EQ(IxaAudio_GetNumDevices(&chain.ixa, &count), 0);
    // The export caps the count at 14, the number of records.
    EXPECT_EQ(count, 14);

    EXPECT_EQ(IxaAudio_RefreshData(&chain.ixa, true), 0) << takeErrors(chain.ixa);
    EXPECT_EQ(chain.ixa.numDevices, 14);
    EXPECT_EQ(IxaAudio_GetPowerStatus(&chain.ixa), 0);

    for (const auto& frame : chain.requests())
        EXPECT_LE(frame[0] & 0x1F, 14) << "request to bus address " << (frame[0] & 0x1F);
    // 0x4E is 0x40 | 14, so the last kept address still gets its full collection, down to the 0x2F
    // rate read.
    EXPECT_EQ(countRequests(chain.requests(), 0x4E, 0x2F), 1u); // the 14th device is read in full
}

// -- failures of the collection steps --

struct CollectionFailure
{
    const char* name;
    json devices;
    json faults;
    std::string expectedErrors;
    // numDevices as the failed refresh leaves it: the reported count, even when a later step
    // fails.
    int expectedNumDevices;
};

class CollectionFails : public ::testing::TestWithParam<CollectionFailure> {};

TEST_P(CollectionFails, WithTheStepsMessage)
{
    const auto& testCase = GetParam();
    ChainSession chain(scenario(testCase.devices, testCase.faults));

    // full is false here. Every case must return 1 and leave exactly the expected lines.
    EXPECT_EQ(IxaAudio_RefreshData(&chain.ixa, false), 1);
    EXPECT_EQ(takeErrors(chain.ixa), testCase.expectedErrors);
    EXPECT_EQ(chain.ixa.numDevices, testCase.expectedNumDevices);
}

// Restricts the fault to read requests, hitting the nth one sent to that device and subaddress.
json readFault(const char* kind, int device, int subaddress, int nth)
{
    return deviceFault(kind, device, subaddress, { { "request", "read" }, { "nth", nth } });
}

// An empty reply, so that the test knows every byte of it, with its check byte inverted.
json emptyReplyWithBadCheck(int device, int subaddress, int nth)
{
    auto empty = readFault("shortData", device, subaddress, nth);
    empty["bytes"] = 0;
    return json::array({ empty, readFault("badCheck", device, subaddress, nth) });
}

// A controller, a Purifi speaker with serial 1, and a current-firmware nCore speaker.
const json twoSpeakers = json::array({ controller(), purifiSpeakerWithZqt(1), nCoreSpeaker("4.0") });

INSTANTIATE_TEST_SUITE_P(DataCollection, CollectionFails, ::testing::Values(
    CollectionFailure { "idRead", twoSpeakers, json::array({ readFault("badCheck", 2, 0x00, 1) }),
                        crcFailedLines({ 0xA3, 0x00, 0x01, 0x03 }) + "GetDevicesID failed for device2\n", 3 },
    CollectionFailure { "powerStatus", twoSpeakers, json::array({ readFault("badCheck", 1, 0x20, 1) }),
                        crcFailedLines({ 0xA2, 0x20, 0x01, 0x01 }) + "GetPowerStatus failed for device1\n", 3 },
    CollectionFailure { "unknownType", json::array({ controller(), { { "id", 0x46 } } }), json::array(),
                        "Unknown device ID for GetBaseRegisters\n", 2 },
    CollectionFailure { "baseRegisters", twoSpeakers, emptyReplyWithBadCheck(1, 0x00, 2),
                        crcFailedLines({ 0xA2, 0x00, 0x00 }) + "GetBaseRegisters failed for device1\n", 3 },
    CollectionFailure { "zqtBaseRegisters", twoSpeakers, emptyReplyWithBadCheck(1, 0x80, 1),
                        crcFailedLines({ 0xA2, 0x80, 0x00 }) + "GetBaseRegisters ZQT failed for device1\n", 3 }),
    [](const auto& info) { return std::string(info.param.name); });

// -- amplifier and EEPROM failures: their lines only, and the refresh still succeeds --

struct PartialFailure
{
    const char* name;
    json speaker;
    json faults;
    std::string expectedErrors;
    size_t eepromBytesRead; // of the speaker's EEPROM, over a record preset as read whole with 0xEE
};

// Lets gtest print a failing case by its name instead of dumping its json fields.
void PrintTo(const PartialFailure& c, std::ostream* os) { *os << c.name; }

class PartialFailures : public ::testing::TestWithParam<PartialFailure> {};

TEST_P(PartialFailures, LeaveTheirLinesAndTheRefreshSucceeds)
{
    const auto& testCase = GetParam();
    ChainSession chain(scenario(json::array({ controller(), testCase.speaker }), testCase.faults));
    // Presets the record as if a whole EEPROM of 0xEE had been read. The test then sees how many
    // bytes a failing step overwrites and what count it leaves.
    std::memset(chain.ixa.devices[1].eeprom, 0xEE, 64);
    chain.ixa.devices[1].eepromBytesRead = 64;

    EXPECT_EQ(IxaAudio_RefreshData(&chain.ixa, true), 0);
    EXPECT_EQ(takeErrors(chain.ixa), testCase.expectedErrors);
    EXPECT_EQ(chain.ixa.devices[1].eepromBytesRead, testCase.eepromBytesRead);

    auto expectedEeprom = Bytes(64, 0xEE);
    const auto fromChain = eepromBytes();
    // The first eepromBytesRead bytes must come from the chain and the rest keep 0xEE. With
    // eepromShort that is 16 chain bytes then 48 of 0xEE; the zero cases keep all 64 preset bytes.
    std::copy_n(fromChain.begin(), testCase.eepromBytesRead, expectedEeprom.begin());
    EXPECT_EQ(Bytes(chain.ixa.devices[1].eeprom, chain.ixa.devices[1].eeprom + 64), expectedEeprom);
}

// A status block with one byte more than its layout.
Bytes blockOneLonger(Bytes block)
{
    // A 23-byte Purifi block becomes 24 bytes, and an 11-byte nCore block becomes 12.
    block.push_back(0x5A);
    return block;
}

json withFault(const char* kind, int subaddress, int nth, json extra = json::object())
{
    // Every partial-failure fault targets device 1, the only speaker in these chains.
    extra["nth"] = nth;
    return deviceFault(kind, 1, subaddress, std::move(extra));
}

// Selections on 0x71 of a current nCore speaker: part 2 for the probe, then part 1 for the
// EEPROM; its 0x72 reads: the probe, then the EEPROM.
INSTANTIATE_TEST_SUITE_P(DataCollection, PartialFailures, ::testing::Values(
    PartialFailure { "ampSelection", nCoreSpeaker("4.1"), json::array({ withFault("nak", 0x71, 1) }),
                     "Write Error : NAK\nGetAmpRegisters SetExtDeviceSetup failed\n", 64 },
    PartialFailure { "nCoreBlock", nCoreSpeaker("4.1"), json::array({ withFault("shortData", 0x51, 1, { { "bytes", 10 } }) }),
                     "GetIxaAmpRegisters failed\nGetIxaAmpRegisters failed\n", 64 },
    PartialFailure { "oldFirmwareNCoreBlock", nCoreSpeaker("2.9"),
                     json::array({ withFault("replaceData", 0x50, 1, { { "data", "00 01 02 03 04 05 06 07 08 09 0a 0b" } }) }),
                     "Getting IxaAmpRegisters for old software version\nGetIxaAmpRegisters failed\n"
                     "GetIxaAmpRegisters failed\n", 0 },
    PartialFailure { "purifiSelection", purifiSpeakerWithZqt(1), json::array({ withFault("nak", 0x71, 3) }),
                     "Write Error : NAK\nSetExtDeviceSetup failed\nGetPurAmpRegisters failed\n", 64 },
    // The second 0x72 read of a Purifi speaker is its first amplifier block.
    PartialFailure { "purifiBlockTooLong", purifiSpeakerWithZqt(1),
                     json::array({ withFault("replaceData", 0x72, 2, { { "data", blockOneLonger(purifiBlock) } }) }),
                     "GetPurAmpRegisters failed\nGetPurAmpRegisters failed\n", 64 },
    PartialFailure { "zqtAmplifier", purifiSpeakerWithZqt(1), json::array({ withFault("shortData", 0xD2, 1, { { "bytes", 22 } }) }),
                     "GetZqtAmpRegisters\nGetZqtAmpRegisters failed\nGetZqtAmpRegisters failed\n", 64 },
    PartialFailure { "zqtAmplifierTooLong", purifiSpeakerWithZqt(1),
                     json::array({ withFault("replaceData", 0xD2, 1, { { "data", blockOneLonger(purifiBlock) } }) }),
                     "GetZqtAmpRegisters\nGetZqtAmpRegisters failed\nGetZqtAmpRegisters failed\n", 64 },
    PartialFailure { "nCoreBlockTooLong", nCoreSpeaker("4.1"),
                     json::array({ withFault("replaceData", 0x51, 1, { { "data", blockOneLonger(nCoreBlock1) } }) }),
                     "GetIxaAmpRegisters failed\nGetIxaAmpRegisters failed\n", 64 },
    PartialFailure { "eepromSelection", nCoreSpeaker("4.1"), json::array({ withFault("nak", 0x71, 2) }),
                     "Write Error : NAK\nGetEEPROM SetExtDeviceSetup failed\n", 0 },
    PartialFailure { "eepromRead", nCoreSpeaker("4.1"),
                     json::array({ withFault("shortData", 0x72, 2, { { "bytes", 0 } }), withFault("badCheck", 0x72, 2) }),
                     crcFailedLines({ 0xA2, 0x72, 0x00 }) + "GetEEPROM failed\n", 0 },
    PartialFailure { "eepromEmpty", nCoreSpeaker("4.1"), json::array({ withFault("shortData", 0x72, 2, { { "bytes", 0 } }) }),
                     "GetEEPROM failed, no data\n", 0 },
    PartialFailure { "eepromShort", nCoreSpeaker("4.1"), json::array({ withFault("shortData", 0x72, 2, { { "bytes", 16 } }) }),
                     "", 16 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataCollection, CountFailureInsideARefreshZeroesTheCount)
{
    // The controller's subaddress 0 reads: count, ID, base registers, then the second count.
    ChainSession chain(fullChain(json::array({ deviceFault("noReply", 0, 0x00, { { "nth", 4 } }) })));
    // The first refresh's count read succeeds, so numDevices starts at 3.
    ASSERT_EQ(IxaAudio_RefreshData(&chain.ixa, false), 0);
    ASSERT_EQ(chain.ixa.numDevices, 3);

    EXPECT_EQ(IxaAudio_RefreshData(&chain.ixa, false), 1);
    // The fourth subaddress 0 read on the controller is the second refresh's count, and it gets no
    // reply. The refresh returns 1 and zeroes numDevices.
    EXPECT_EQ(takeErrors(chain.ixa), "Timeout, 0 bytes received\nGetNumDevices failed\n");
    EXPECT_EQ(chain.ixa.numDevices, 0);
}

// Unlike a failed count inside a refresh, the failing export writes 0 to the caller's count and
// keeps the stored 3.
TEST(DataCollection, FailedCountExportKeepsTheStoredCount)
{
    ChainSession chain(fullChain(json::array({ deviceFault("badCheck", 0, 0x00, { { "nth", 2 } }) })));
    int count = -1;
    ASSERT_EQ(IxaAudio_GetNumDevices(&chain.ixa, &count), 0);
    ASSERT_EQ(count, 3);

    EXPECT_EQ(IxaAudio_GetNumDevices(&chain.ixa, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(chain.ixa.numDevices, 3);
    EXPECT_NE(takeErrors(chain.ixa).find("CRC failed\nGetNumDevices failed\n"), std::string::npos);
}

// -- power status, power and volume --

TEST(DataCollection, PowerStatusAsksEverySpeakerButNeverTheController)
{
    json off = nCoreSpeaker("4.0");
    off["power"] = 0;
    ChainSession chain(scenario(json::array({ controller(), purifiSpeakerWithZqt(1), off })));

    // A fresh handle has numDevices 0, so the call returns 0 without sending anything.
    EXPECT_EQ(IxaAudio_GetPowerStatus(&chain.ixa), 0); // a fresh handle knows no speakers
    EXPECT_TRUE(chain.requests().empty());

    ASSERT_EQ(IxaAudio_RefreshData(&chain.ixa, false), 0);
    const auto before = chain.requests().size();
    EXPECT_EQ(IxaAudio_GetPowerStatus(&chain.ixa), 0);

    const auto requests = chain.requests();
    // One request per speaker, 0x42 then 0x43, and none to the controller at 0x41 with subaddress
    // 0x20.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before][0], 0x42);
    EXPECT_EQ(requests[before + 1][0], 0x43);
    EXPECT_EQ(countRequests(requests, 0x41, 0x20), 0u);
    EXPECT_EQ(chain.ixa.devices[1].powerStatus, 1);
    // The nCore speaker whose scenario sets power 0 reads back as 0.
    EXPECT_EQ(chain.ixa.devices[2].powerStatus, 0);
}

TEST(DataCollection, PowerStatusFailureStopsAtThatSpeaker)
{
    // Power reads of speaker 1: the refresh's, then the export's.
    ChainSession chain(scenario(twoSpeakers, json::array({ readFault("noReply", 1, 0x20, 2) })));
    // The fault hits the second power read of speaker 1, so the refresh's read succeeds and the
    // export's read fails.
    ASSERT_EQ(IxaAudio_RefreshData(&chain.ixa, false), 0);
    const auto before = chain.requests().size();

    EXPECT_EQ(IxaAudio_GetPowerStatus(&chain.ixa), 1);
    EXPECT_EQ(takeErrors(chain.ixa), "Timeout, 0 bytes received\nGetPowerStatus failed for device1\n");
    // The failing speaker's status is zeroed and the loop stops there.
    EXPECT_EQ(chain.ixa.devices[1].powerStatus, 0);
    EXPECT_EQ(chain.requests().size(), before + 1); // speaker 2 not asked
}

TEST(DataCollection, SetPowerToAllDevicesAndVolume)
{
    json off = nCoreSpeaker("4.0");
    off["power"] = 0;
    ChainSession chain(scenario(json::array({ controller(), off })));

    // SetPower with 0 and 1 sends a request starting with 0x00 and subaddress 0x20, ending in 1.
    // Speaker 1, which started with power 0, ends with power 1.
    EXPECT_EQ(IxaAudio_SetPower(&chain.ixa, 0, 1), 0) << takeErrors(chain.ixa);
    EXPECT_EQ(IxaAudio_SetVolume(&chain.ixa, 42), 0) << takeErrors(chain.ixa);

    const auto requests = chain.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Bytes(requests[0].begin(), requests[0].end() - 1), (Bytes { 0x00, 0x20, 0x01, 0x01 }));
    // SetVolume sends 42 through subaddress 0x21 in a request that starts with 0x01, and the
    // simulator's device 0 then holds volume 42.
    EXPECT_EQ(Bytes(requests[1].begin(), requests[1].end() - 1), (Bytes { 0x01, 0x21, 0x01, 42 }));

    const auto state = chain.sim.state();
    EXPECT_EQ(state["devices"][1]["power"], 1);
    EXPECT_EQ(state["devices"][0]["volume"], 42);
}

TEST(DataCollection, PowerAndVolumeNotAcknowledgedGiveOne)
{
    // NAKs on speaker 1's 0x20 and on the controller's 0x21. Each call returns 1 and logs one
    // "Write Error : NAK" line.
    ChainSession chain(scenario(twoSpeakers, json::array({ deviceFault("nak", 1, 0x20), deviceFault("nak", 0, 0x21) })));

    EXPECT_EQ(IxaAudio_SetPower(&chain.ixa, 2, 0), 1);
    EXPECT_EQ(IxaAudio_SetVolume(&chain.ixa, 3), 1);
    EXPECT_EQ(takeErrors(chain.ixa), "Write Error : NAK\nWrite Error : NAK\n");
}

} // namespace
