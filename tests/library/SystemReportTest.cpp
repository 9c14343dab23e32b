// The per-device report text: golden blocks rendered from records filled by hand, the
// choice of sections, the float format under a decimal-comma locale, and the
// exported IxaAudio_GetReport against the simulated chain.
#include "Cwrapper.h"
#include "IxaInterface.h"
#include "ReportFormat.h"
#include "ScenarioJson.h"
#include "SimChain.h"
#include "TemporaryFolder.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <locale>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using IxaAudio::DeviceRecord;
using IxaAudio::IxaInterface;

namespace
{

using IxaTest::countOf;
using IxaTest::endsWith;
using IxaTest::joinLines;

// Counts only lines that begin with "!FAIL", not the text appearing mid-line. The leading newline
// lets a first line count too: "!FAIL: a\n_PASS\n!FAIL: b" becomes "\n!FAIL: a\n_PASS\n!FAIL: b",
// which gives 2.
int countFailLines(const std::string& text)
{
    return countOf("\n" + text, "\n!FAIL");
}

// The block of one device: from its header line to the next header or the end.
std::string deviceBlock(const std::string& report, int deviceIndex)
{
    // The trailing ": " keeps index 1 from also matching "Device 13: ", because "Device 1: " is
    // not a prefix of it.
    const std::string header = "-------------------- Device " + std::to_string(deviceIndex) + ": ";
    // A missing header yields an empty string. Checks on that empty block then fail instead of
    // reading another device's lines.
    const auto begin = report.find(header);
    if (begin == std::string::npos)
        return {};
    // The search for the next header uses the generic prefix without an index, so any following
    // device ends the block. It starts past this header so it cannot find itself.
    const auto end = report.find("-------------------- Device ", begin + header.size());
    // For the last device no further header exists, so npos as the length takes the rest of the
    // report, including its closing empty line.
    return report.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// As a refresh leaves a record that it read every amplifier block and the whole EEPROM of.
void markRead(DeviceRecord& d)
{
    // The three flag arrays are the read marks that the report consults per amplifier block. Tests
    // that set some back to false get "not read" lines in place of values.
    std::fill(std::begin(d.ixaAmpRead), std::end(d.ixaAmpRead), true);
    std::fill(std::begin(d.purAmpRead), std::end(d.purAmpRead), true);
    std::fill(std::begin(d.zqtAmpRead), std::end(d.zqtAmpRead), true);
    // The full byte count is what lets a dump print. Any smaller count gives the "N of 64 bytes
    // read" failure line that UnreadEeprom checks.
    d.eepromBytesRead = sizeof(d.eeprom);
}

// The speaker of the worked example: old firmware, so no amplifier part and no EEPROM.
// Its amplifier blocks and EEPROM count as read, for the tests that give it a newer version.
void fillWorkedExampleSpeaker(DeviceRecord& d)
{
    // The read marks are set first, so every field below is eligible for printing once a test
    // raises the version to 4.0 or above.
    markRead(d);
    d.deviceId = 3;
    d.serialNumber = 20417;
    d.crcErrorCount = 2;
    d.hardwareMajor = 1;
    d.hardwareMinor = 2;
    d.picAppMajor = 1;
    d.picAppMinor = 9;
    d.picBootMajor = 1;
    d.picBootMinor = 0;
    d.dspAppMajor = 5;
    d.dspAppMinor = 2;
    d.dspBootMajor = 1;
    d.dspBootMinor = 2;
    d.coefFormatMajor = 2;
    d.coefFormatMinor = 0;
    d.operatingYears = 1;
    d.operatingMonths = 4;
    d.operatingDays = 17;
    d.operatingHours = 6;
    d.operatingMinutes = 35;
    // The report splits this at bit 12 and keeps the low ten bits. So (204 << 12) | 517 shows as
    // "204.517" in the golden block.
    d.tweeterSerial = (204u << 12) | 517u;
    d.midSerial = (198u << 12) | 66u;
    // Both rates go through reportFloat, which prints 48000.0f as "48000" with no decimal part.
    d.samplingRate = 48000.0f;
    d.lockRate = 48000.0f;
}

// Sets only the fields of the header and common lines. CRC count and the rest keep the fresh
// record's values, which the golden block expects to read 0.
void fillController(DeviceRecord& d)
{
    d.deviceId = 5;
    d.serialNumber = 1234;
    d.hardwareMajor = 2;
    d.hardwareMinor = 1;
    d.picAppMajor = 3;
    d.picAppMinor = 4;
}

// The golden block for the speaker at index 1. The empty last entry becomes the blank line that
// closes every device block. joinLines ends each entry with a newline, so the 16 entries give 16
// newlines. The operating-time line has no space between number and unit, as rendered.
const std::string workedExampleBlock = joinLines({
    "-------------------- Device 1: Ixa Sarvo --------------------",
    "Product ID: 3",
    "Serial #: 20417",
    "CRC Errors Logged: 2 since last check",
    "Hardware Version: 1.2",
    "Firmware Version: 1.9",
    "PIC Boot Version: 1.0",
    "DSP App Version: 5.2",
    "DSP Boot Version: 1.2",
    "Coefficient Format Version: 2.0",
    "Cumulative Operating Time: 1years, 4months, 17days, 6hours, 35minutes.",
    "TweetSerial: 204.517",
    "MidSerial: 198.66",
    "Digital Sampling Rate : 48000 Hz",
    "Digital lock Rate : 48000",
    "",
});

// Type 5 gets only the header and the five common lines, then the closing blank line. It gets no
// versions beyond firmware, no serials and no rates.
const std::string controllerBlock = joinLines({
    "-------------------- Device 0: Ixa Plexa --------------------",
    "Product ID: 5",
    "Serial #: 1234",
    "CRC Errors Logged: 0 since last check",
    "Hardware Version: 2.1",
    "Firmware Version: 3.4",
    "",
});

// Each test gets a fresh IxaInterface whose records are filled by hand. No port or refresh is
// involved, so renderReport formats exactly what the test wrote.
class SystemReport : public ::testing::Test
{
protected:
    std::unique_ptr<IxaInterface> ixa = std::make_unique<IxaInterface>();

    // renderReport returns a juce::String. It is converted so that gtest can compare and print it
    // against std::string goldens.
    std::string render() { return ixa->renderReport().toStdString(); }

    // The controller at index 0 and the worked example's speaker at index 1, for a test to vary.
    DeviceRecord& controllerAndSpeaker()
    {
        // numDevices decides how many records render. Records past it are ignored even when
        // filled.
        ixa->numDevices = 2;
        fillController(ixa->devices[0]);
        fillWorkedExampleSpeaker(ixa->devices[1]);
        // Returns the speaker so a test can change its version, type or amplifier data before
        // rendering.
        return ixa->devices[1];
    }
};

TEST_F(SystemReport, ControllerAndSpeakerMatchTheWorkedExample)
{
    // The speaker keeps PIC version 1.9. The report must therefore hold neither an amplifier part
    // nor an EEPROM dump, only the golden lines.
    controllerAndSpeaker();

    EXPECT_EQ(render(), "Number of devices found: 2\n" + controllerBlock + workedExampleBlock);
    // Guards the golden text itself: a line lost or merged while editing workedExampleBlock
    // changes this count.
    EXPECT_EQ(countOf(workedExampleBlock, "\n"), 16);
}

TEST_F(SystemReport, NoDevicesIsTheWholeText)
{
    // numDevices stays at its initial value, so the filled record at index 1 must not leak into
    // the output.
    fillWorkedExampleSpeaker(ixa->devices[1]);
    ixa->devices[0].issueCount = 3;
    EXPECT_EQ(render(), "No devices found\n");
    // No device was rendered, so no issue count is reset. Contrast this with
    // IssueCountsAreResetForRenderedDevicesOnly.
    EXPECT_EQ(ixa->devices[0].issueCount, 3);
}

TEST_F(SystemReport, CountAboveTheRecordsRendersOnlyTheRecords)
{
    // The count line reports the stored 16, but only the records the interface holds are rendered.
    ixa->numDevices = 16;
    fillController(ixa->devices[0]);
    // Fills indexes 1 up to maxDevices - 1 as speakers, so every rendered block has data.
    for (int i = 1; i < IxaInterface::maxDevices; ++i)
        fillWorkedExampleSpeaker(ixa->devices[i]);

    const std::string report = render();
    // rfind with position 0 is a prefix test: it returns 0 only when the report starts with the
    // count line.
    EXPECT_EQ(report.rfind("Number of devices found: 16\n", 0), 0u);
    // With block 13 present and no "Device 14", this count pins maxDevices at 14 records.
    EXPECT_EQ(countOf(report, "-------------------- Device "), IxaInterface::maxDevices);
    EXPECT_NE(report.find("-------------------- Device 13: Ixa Sarvo"), std::string::npos);
    EXPECT_EQ(report.find("Device 14"), std::string::npos);
}

// The header names the type by the low nibble alone; the Product ID line shows the
// whole byte.
struct HeaderCase
{
    // The whole byte that is printed in decimal on the Product ID line. Only its low nibble picks
    // the header name.
    uint8_t deviceId;
    const char* name;
};

class ReportHeader : public SystemReport, public ::testing::WithParamInterface<HeaderCase>
{
};

TEST_P(ReportHeader, NamesTheTypeFromTheLowNibble)
{
    const HeaderCase& c = GetParam();
    // Index 7 is used without setting numDevices. The print functions take the index directly and
    // do not consult the device count.
    ixa->devices[7].deviceId = c.deviceId;
    juce::String text;
    // Both calls append to the same string, header first. The expected text relies on that order.
    ixa->printDeviceID(&text, 7);
    ixa->printCommonStrings(&text, 7);

    const std::string expectedHead = std::string("-------------------- Device 7: ") + c.name
                                   + " --------------------\nProduct ID: " + std::to_string(c.deviceId) + "\n";
    // Only the header and Product ID lines are compared. The remaining common lines are left to
    // other tests.
    EXPECT_EQ(text.toStdString().substr(0, expectedHead.size()), expectedHead);
}

// Low nibbles 3, 4 and 5 have names, and every other nibble is unknown. The high-nibble cases
// check that the high bits are ignored: 0x83 is named like 3 and printed as 131, 0x44 as 68, 0xC5
// as 197. 0x36 (nibble 6) and 0xF0 (nibble 0) stay unknown.
INSTANTIATE_TEST_SUITE_P(Types, ReportHeader, ::testing::Values(
    HeaderCase { 0x00, "Unknown Device" }, HeaderCase { 0x01, "Unknown Device" },
    HeaderCase { 0x02, "Unknown Device" }, HeaderCase { 0x03, "Ixa Sarvo" },
    HeaderCase { 0x04, "Ixa Sarvo + ZQT" }, HeaderCase { 0x05, "Ixa Plexa" },
    HeaderCase { 0x06, "Unknown Device" }, HeaderCase { 0x0F, "Unknown Device" },
    HeaderCase { 0x83, "Ixa Sarvo" }, HeaderCase { 0x44, "Ixa Sarvo + ZQT" },
    HeaderCase { 0xC5, "Ixa Plexa" }, HeaderCase { 0x36, "Unknown Device" },
    HeaderCase { 0xF0, "Unknown Device" }));

// Each part is printed as a decimal number joined by a point. Minor 10 therefore reads "1.10" and
// 15.15 stays "15.15", not a hex digit.
TEST_F(SystemReport, VersionsPrintEachNibbleInDecimal)
{
    DeviceRecord& d = ixa->devices[2];
    d.hardwareMajor = 1;
    d.hardwareMinor = 10;
    d.picAppMajor = 15;
    d.picAppMinor = 15;
    // The largest 24-bit value and the largest byte count print in full, with no truncation or
    // grouping.
    d.serialNumber = 16777215;
    d.crcErrorCount = 255;
    juce::String text;
    // With no header call the text starts at the Product ID line. The untouched deviceId shows as
    // 0.
    ixa->printCommonStrings(&text, 2);
    EXPECT_EQ(text.toStdString(), joinLines({
        "Product ID: 0",
        "Serial #: 16777215",
        "CRC Errors Logged: 255 since last check",
        "Hardware Version: 1.10",
        "Firmware Version: 15.15",
    }));
}

// Bits 10 and 11 of a driver serial appear in neither part.
struct DriverSerialCase
{
    // The raw value stored in both tweeterSerial and midSerial.
    uint32_t serial;
    // The part before the point is serial >> 12 and the part after is serial & 0x3FF.
    const char* shown;
};

class DriverSerial : public SystemReport, public ::testing::WithParamInterface<DriverSerialCase>
{
};

TEST_P(DriverSerial, SplitsAtBitTwelveAndMasksTenBits)
{
    const DriverSerialCase& c = GetParam();
    DeviceRecord& d = ixa->devices[1];
    // Both drivers get the same value, so one expected string covers both lines, and they are
    // checked as adjacent lines.
    d.tweeterSerial = c.serial;
    d.midSerial = c.serial;
    juce::String text;
    ixa->printIxaSarvoStrings(&text, 1);
    const std::string shown = c.shown;
    EXPECT_NE(text.toStdString().find("\nTweetSerial: " + shown + "\nMidSerial: " + shown + "\n"), std::string::npos)
        << text;
}

// Setting bit 10, bit 11 or both leaves the shown text unchanged. 0xFFFFFF gives 0xFFF = 4095
// before the point and 0x3FF = 1023 after it.
INSTANTIATE_TEST_SUITE_P(Serials, DriverSerial, ::testing::Values(
    DriverSerialCase { (204u << 12) | 517u, "204.517" },
    DriverSerialCase { (204u << 12) | (1u << 10) | 517u, "204.517" },
    DriverSerialCase { (204u << 12) | (1u << 11) | 517u, "204.517" },
    DriverSerialCase { (198u << 12) | (3u << 10) | 66u, "198.66" },
    DriverSerialCase { 0u, "0.0" },
    DriverSerialCase { 0xFFFFFFu, "4095.1023" }));

// Which amplifier part and whether an EEPROM dump a speaker gets, by its PIC
// application version and the product code of its first Purifi amplifier.
struct SectionCase
{
    // Test name, used by PrintTo and the name generator.
    const char* name;
    uint8_t picAppMajor;
    uint8_t picAppMinor;
    // Written to purAmps[0].productCode. It matters only from version 4.0 up.
    uint8_t productCode;
    const char* heading; // null: no amplifier part
    // Number of " status register 0 " lines expected, one per amplifier section.
    int sections;
    // Whether an EEPROM dump section is expected.
    bool eeprom;
};

// Lets gtest print a failing case by its name instead of raw struct bytes.
void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class SectionChoice : public SystemReport, public ::testing::WithParamInterface<SectionCase>
{
};

// From the table: below 2.1 there is no amplifier part. From 2.1 through 3.x the two-section
// heading appears whatever the product code. From 4.0 up there is an EEPROM dump too, and product
// code 1 picks the four-section heading with Productcode lines while any other code keeps the
// two-section one.
TEST_P(SectionChoice, FollowsThePicApplicationVersion)
{
    const SectionCase& c = GetParam();
    DeviceRecord& d = controllerAndSpeaker();
    d.picAppMajor = c.picAppMajor;
    d.picAppMinor = c.picAppMinor;
    d.purAmps[0].productCode = c.productCode;

    // The rates line is the last of the speaker lines, so the amplifier part, when present, has to
    // start right after it.
    const std::string block = deviceBlock(render(), 1);
    const std::string ratesLine = "Digital lock Rate : 48000\n";
    const auto rates = block.find(ratesLine);
    ASSERT_NE(rates, std::string::npos) << block;
    const auto afterRates = rates + ratesLine.size();

    if (c.heading == nullptr)
    {
        EXPECT_EQ(countOf(block, "Amplifiers!"), 0);
        EXPECT_EQ(countOf(block, "Amp 1"), 0);
    }
    else
    {
        // The heading must follow the rates line directly, after one blank line. heading size + 2
        // covers the leading and trailing newlines.
        EXPECT_EQ(block.substr(afterRates, std::string(c.heading).size() + 2), std::string("\n") + c.heading + "\n");
        EXPECT_EQ(countOf(block, "Amplifiers!"), 1);
    }
    EXPECT_EQ(countOf(block, " status register 0 \n"), c.sections);
    // Only the four-section heading prints a Productcode line per amplifier, which gives 4.
    const bool purifi = c.heading != nullptr && std::string(c.heading) == "Purifi Amplifiers!";
    EXPECT_EQ(countOf(block, "Productcode: "), purifi ? 4 : 0);
    EXPECT_EQ(countOf(block, "\nEEPROM Content:\n"), c.eeprom ? 1 : 0);
    // In every case the block still ends with the closing blank line, whatever parts came before
    // it.
    EXPECT_EQ(block.substr(block.size() - 2), "\n\n");
}

INSTANTIATE_TEST_SUITE_P(Versions, SectionChoice, ::testing::Values(
    SectionCase { "V0_0", 0, 0, 1, nullptr, 0, false },
    SectionCase { "V1_15", 1, 15, 0, nullptr, 0, false },
    SectionCase { "V2_0", 2, 0, 1, nullptr, 0, false },
    SectionCase { "V2_1", 2, 1, 0, "Ixa nCore Amplifiers!", 2, false },
    SectionCase { "V3_0ProductCode1", 3, 0, 1, "Ixa nCore Amplifiers!", 2, false },
    SectionCase { "V3_15", 3, 15, 0, "Ixa nCore Amplifiers!", 2, false },
    SectionCase { "V4_0ProductCode1", 4, 0, 1, "Purifi Amplifiers!", 4, true },
    SectionCase { "V4_0ProductCode0", 4, 0, 0, "Ixa nCore Amplifiers!", 2, true },
    SectionCase { "V4_3ProductCode2", 4, 3, 2, "Ixa nCore Amplifiers!", 2, true },
    SectionCase { "V15_15ProductCode1", 15, 15, 1, "Purifi Amplifiers!", 4, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemReport, EepromRowsAreUpperCaseHexCloseTheBlock)
{
    DeviceRecord& d = controllerAndSpeaker();
    // Version 4.0 with product code 0 gives the two-section part and then the dump. Amplifier
    // statuses stay zero.
    d.picAppMajor = 4;
    // The row bases are chosen so the 64 bytes cover digits and letters in both hex positions.
    // That shows the two-digit upper-case format, with zero padding for 00 to 0F.
    const uint8_t rowBase[4] = { 0x00, 0x10, 0xA0, 0xF0 };
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 16; ++column)
            d.eeprom[row * 16 + column] = static_cast<uint8_t>(rowBase[row] + column);

    // The dump is four rows of 16 bytes, each a tab, braces and space-separated pairs, matching
    // the 64 bytes of eeprom.
    const std::string report = render();
    const std::string tail = joinLines({
        "",
        "EEPROM Content:",
        "\t{ 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F }",
        "\t{ 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F }",
        "\t{ A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF }",
        "\t{ F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF }",
        "",
    });
    // The dump follows the second nCore section directly and the empty line closes the block.
    EXPECT_TRUE(endsWith(report, "_PASS: Amp 2 Temperature: 0C\n" + tail)) << report;
}

// A Purifi amplifier whose every check passes, at 0 degrees.
void fillPassingPurifi(IxaAudio::PurAmpStatus_t& amp)
{
    // Product code 1 keeps the four-section heading. Status 0x01 passes, where a zero status fails
    // seven checks elsewhere. The temperature field is untouched, so the last line reads
    // "Temperature: 0C".
    amp.productCode = 1;
    amp.statusRegisters[0] = 0x01;
    amp.plusHV = amp.minusHV = 50;
    amp.plusVDR = 12.0f;
    amp.plusVOP = amp.minusVOP = 15.0f;
    amp.fsw = 400000;
}

// EEPROM bytes that the last refresh did not read all of: one failed check under the
// heading, none of the stored bytes, one issue.
class UnreadEeprom : public SystemReport, public ::testing::WithParamInterface<int>
{
};

// Any count below the full 64 must suppress the whole dump, including the rows that were read.
TEST_P(UnreadEeprom, IsOneFailedLineUnderItsHeading)
{
    DeviceRecord& d = controllerAndSpeaker();
    d.picAppMajor = 4;
    for (auto& amp : d.purAmps)
        fillPassingPurifi(amp);
    // 0xAB fills the stored bytes so that any row printed from them would show as "AB" and be
    // caught below.
    std::fill(std::begin(d.eeprom), std::end(d.eeprom), 0xAB);
    // The parameter is cast to uint8_t; the cases 0, 16 and 63 all fit.
    d.eepromBytesRead = static_cast<uint8_t>(GetParam());

    const std::string block = deviceBlock(render(), 1);
    // The failure line replaces the rows under the same heading and is followed by the closing
    // blank line.
    EXPECT_TRUE(endsWith(block, "_PASS: Amp 4 Temperature: 0C\n\nEEPROM Content:\n!FAIL: EEPROM not read ("
                                    + std::to_string(GetParam()) + " of 64 bytes read)\n\n")) << block;
    EXPECT_EQ(countOf(block, "AB"), 0);
    EXPECT_EQ(countOf(block, "\t{"), 0);
    // All four amplifiers pass, so the single failure is the EEPROM line and the issue count must
    // match it.
    EXPECT_EQ(countFailLines(block), 1) << block;
    // The preset value of 0 is not what is checked: rendering recomputes issueCount from the
    // failures it wrote.
    EXPECT_EQ(d.issueCount, 1);
}

INSTANTIATE_TEST_SUITE_P(BytesRead, UnreadEeprom, ::testing::Values(0, 16, 63));

// Fills the ZQT fields that the section prints. Year 0 still prints as "0years".
void fillZqt(DeviceRecord& d)
{
    d.zqtSerialNumber = 777;
    d.zqtHardwareMajor = 1;
    d.zqtHardwareMinor = 0;
    d.zqtAppMajor = 2;
    d.zqtAppMinor = 3;
    d.zqtBootMajor = 1;
    d.zqtBootMinor = 1;
    d.zqtOperatingYears = 0;
    d.zqtOperatingMonths = 2;
    d.zqtOperatingDays = 3;
    d.zqtOperatingHours = 4;
    d.zqtOperatingMinutes = 5;
    d.zqtErrorCount = 7;
}

// The ZQT text starts with a blank line and has no closing one: its amplifier sections follow
// directly.
const std::string zqtSection = joinLines({
    "",
    "-- ZQT Parameters --",
    "Serial #: 777",
    "Hardware Version: 1.0",
    "Firmware Version: 2.3",
    "PIC Boot Version: 1.1",
    "Cumulative Operating Time: 0years, 2months, 3days, 4hours, 5minutes.",
    "Errors Logged: 7 since last check",
});

TEST_F(SystemReport, SpeakerWithZqtGetsItsPartLastAndCountsItsFailures)
{
    DeviceRecord& d = controllerAndSpeaker();
    // 0x04 selects the type that adds a ZQT part after the speaker parts.
    d.deviceId = 0x04;
    d.picAppMajor = 4; // nCore (product code 0) with EEPROM, all statuses zero
    fillZqt(d);
    // 99 is a stale value, to show that rendering replaces the count instead of adding to it.
    d.issueCount = 99;

    const std::string block = deviceBlock(render(), 1);
    const auto eeprom = block.find("\nEEPROM Content:\n");
    const auto zqt = block.find(zqtSection);
    ASSERT_NE(eeprom, std::string::npos);
    ASSERT_NE(zqt, std::string::npos);
    // The ZQT part comes after the EEPROM dump, not before it.
    EXPECT_LT(eeprom, zqt);
    // 22 characters is exactly "\nAmp 1 Productcode: 0\n": the ZQT amplifier sections start right
    // after the Errors Logged line.
    EXPECT_EQ(block.substr(zqt + zqtSection.size(), 22), "\nAmp 1 Productcode: 0\n");
    // The two-section part prints no Productcode lines, so all four come from the ZQT amplifiers.
    EXPECT_EQ(countOf(block, "Productcode: "), 4);
    // The zero-filled ZQT amplifiers fail on switching frequency 0Hz but pass at 0C, and the block
    // still closes with a blank line.
    EXPECT_TRUE(endsWith(block, "!FAIL: Amp 4 FSW: 0Hz\n_PASS: Amp 4 Temperature: 0C\n\n")) << block;

    // Two zero nCore statuses and four zero Purifi statuses, seven failures each.
    EXPECT_EQ(countFailLines(block), 6 * 7);
    // 6 × 7 = 42, which replaces the stale 99.
    EXPECT_EQ(d.issueCount, 6 * 7);
}

TEST_F(SystemReport, ZqtPartDoesNotDependOnTheVersion)
{
    DeviceRecord& d = controllerAndSpeaker();
    // 0xC4 has low nibble 4, so the ZQT part is added. The PIC version stays 1.9, so the speaker
    // gets no amplifier part and no dump, yet ZQT still follows the rates line.
    d.deviceId = 0xC4;
    fillZqt(d);

    const std::string block = deviceBlock(render(), 1);
    std::string expectedStart = workedExampleBlock;
    expectedStart.pop_back(); // the closing empty line comes after the ZQT part
    // The 10 characters "Ixa Sarvo " are replaced by the longer type-4 name. The following replace
    // sets Product ID to 196, the decimal of 0xC4.
    expectedStart.replace(expectedStart.find("Ixa Sarvo "), 10, "Ixa Sarvo + ZQT ");
    expectedStart.replace(expectedStart.find("Product ID: 3"), 13, "Product ID: 196");
    EXPECT_EQ(block.substr(0, expectedStart.size() + zqtSection.size()), expectedStart + zqtSection);
    EXPECT_EQ(countOf(block, "Productcode: "), 4);
    // Four zero-status ZQT amplifiers at seven failures each give 28.
    EXPECT_EQ(ixa->devices[1].issueCount, 4 * 7);
}

TEST_F(SystemReport, DeviceZeroOfTypeFourGetsTheZqtPartOnly)
{
    ixa->numDevices = 1;
    DeviceRecord& d = ixa->devices[0];
    // Starts from the speaker fields, so any speaker line that leaked into device 0's block would
    // be detectable.
    fillWorkedExampleSpeaker(d);
    d.deviceId = 4;
    // Version 4 would give a speaker both parts. At index 0 neither appears.
    d.picAppMajor = 4;
    fillZqt(d);
    for (auto& amp : d.zqtAmps)
        fillPassingPurifi(amp);
    // The temperature of 90 is the one check expected to fail among otherwise passing ZQT
    // amplifiers.
    d.zqtAmps[2].temperature = 90;
    // The stale 55 must become 1.
    d.issueCount = 55;

    const std::string report = render();
    // Firmware reads 4.9 because only the major version was changed. The ZQT part follows the
    // common lines directly, with none of the speaker lines in between.
    const std::string head = "Number of devices found: 1\n" + joinLines({
        "-------------------- Device 0: Ixa Sarvo + ZQT --------------------",
        "Product ID: 4",
        "Serial #: 20417",
        "CRC Errors Logged: 2 since last check",
        "Hardware Version: 1.2",
        "Firmware Version: 4.9",
    }) + zqtSection + "\nAmp 1 Productcode: 1\n";
    EXPECT_EQ(report.substr(0, head.size()), head);
    EXPECT_EQ(countOf(report, "Productcode: "), 4);
    EXPECT_EQ(countOf(report, "TweetSerial"), 0);
    EXPECT_EQ(countOf(report, "Amplifiers!"), 0);
    EXPECT_EQ(countOf(report, "EEPROM"), 0);
    EXPECT_TRUE(endsWith(report, "_PASS: Amp 4 Temperature: 0C\n\n")) << report;
    // The single failure is amplifier 3's temperature, and the issue count matches it.
    EXPECT_EQ(countFailLines(report), 1);
    EXPECT_EQ(d.issueCount, 1);
}

TEST_F(SystemReport, DeviceZeroOfOtherTypesGetsHeaderAndCommonLinesOnly)
{
    // Types 3 and 0x83 are speaker types at other indexes. At index 0 they get only the header and
    // common lines, like type 5.
    const HeaderCase cases[] = { { 3, "Ixa Sarvo" }, { 5, "Ixa Plexa" }, { 0x83, "Ixa Sarvo" } };
    for (const auto& c : cases)
    {
        ixa->numDevices = 1;
        DeviceRecord& d = ixa->devices[0];
        // fillController runs on every pass, so each case starts from the same values in the
        // reused record.
        fillController(d);
        d.deviceId = c.deviceId;
        // "Firmware Version: 4.4" below combines this major with fillController's minor 4.
        d.picAppMajor = 4; // would give a speaker amplifiers and an EEPROM dump
        d.purAmps[0].productCode = 1;

        EXPECT_EQ(render(), "Number of devices found: 1\n" + joinLines({
            std::string("-------------------- Device 0: ") + c.name + " --------------------",
            "Product ID: " + std::to_string(c.deviceId),
            "Serial #: 1234",
            "CRC Errors Logged: 0 since last check",
            "Hardware Version: 2.1",
            "Firmware Version: 4.4",
            "",
        }));
    }
}

TEST_F(SystemReport, IssueCountsAreResetForRenderedDevicesOnly)
{
    // Three devices are rendered. Record 3 lies past the count and keeps its 42.
    ixa->numDevices = 3;
    fillController(ixa->devices[0]);
    fillWorkedExampleSpeaker(ixa->devices[1]);
    fillWorkedExampleSpeaker(ixa->devices[2]);
    // Version 2.1 gives this speaker two amplifier sections with zero statuses.
    ixa->devices[2].picAppMajor = 2;
    ixa->devices[2].picAppMinor = 1; // two zero nCore statuses: 14 failures
    ixa->devices[0].issueCount = 17;
    ixa->devices[1].issueCount = 99;
    ixa->devices[2].issueCount = 200;
    ixa->devices[3].issueCount = 42;

    const std::string report = render();
    EXPECT_EQ(ixa->devices[0].issueCount, 0);
    EXPECT_EQ(ixa->devices[1].issueCount, 0);
    // Device 1's PIC version 1.9 gives no amplifier part, so its 99 falls to 0. Device 2's count
    // is set to its 14 failure lines.
    EXPECT_EQ(ixa->devices[2].issueCount, 14);
    EXPECT_EQ(countFailLines(deviceBlock(report, 2)), 14);
    EXPECT_EQ(ixa->devices[3].issueCount, 42);

    // A second report counts afresh instead of adding up.
    render();
    // A second render of the same records gives 14 again, not 28, because the count is recomputed
    // each time.
    EXPECT_EQ(ixa->devices[2].issueCount, 14);
}

// The sections of amplifiers 1 .. count when the refresh read none of their blocks.
std::string notReadSections(int count)
{
    // Each section is one failure line preceded by a blank line, the same spacing as a read
    // section.
    std::string text;
    for (int amp = 1; amp <= count; ++amp)
        text += "\n!FAIL: Amp " + std::to_string(amp) + " not read\n";
    return text;
}

// A block that the last refresh did not read shows as one failed line, never its old values.
TEST_F(SystemReport, UnreadNCoreBlockIsOneFailedLine)
{
    DeviceRecord& d = controllerAndSpeaker();
    d.picAppMajor = 2;
    d.picAppMinor = 1; // two nCore sections; the zero status of the first fails seven checks
    // 99 is a value that must not appear, because the block is marked unread.
    d.ixaAmps[1].temperature = 99;
    // The other read marks stay true from markRead, so only this section turns into a single line.
    d.ixaAmpRead[1] = false;

    const std::string block = deviceBlock(render(), 1);
    EXPECT_TRUE(endsWith(block, "_PASS: Amp 1 Temperature: 0C\n\n!FAIL: Amp 2 not read\n\n")) << block;
    // "Amp 2" appears only in the not-read line: no value line of that amplifier is printed.
    EXPECT_EQ(countOf(block, "Amp 2"), 1);
    // Seven failures from amplifier 1's zero status plus the one not-read line.
    EXPECT_EQ(countFailLines(block), 7 + 1);
    EXPECT_EQ(d.issueCount, 7 + 1);
}

TEST_F(SystemReport, UnreadPurifiAndZqtBlocksAreOneFailedLineEach)
{
    DeviceRecord& d = controllerAndSpeaker();
    d.deviceId = 4;
    d.picAppMajor = 4;
    // Even with every section unread, the product code still picks the four-section heading.
    d.purAmps[0].productCode = 1; // from an earlier refresh that did read them
    fillZqt(d);
    std::fill(std::begin(d.purAmpRead), std::end(d.purAmpRead), false);
    std::fill(std::begin(d.zqtAmpRead), std::end(d.zqtAmpRead), false);
    d.issueCount = 77;

    const std::string notRead = notReadSections(4);
    // The EEPROM marks from markRead still hold, so the zero-filled bytes print as four rows of
    // 00.
    const std::string eepromRow = "\t{ 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 }\n";
    // Expected order: heading, four not-read lines, dump, ZQT part, four more not-read lines,
    // closing blank line.
    const std::string expectedEnd = "Digital lock Rate : 48000\n\nPurifi Amplifiers!\n" + notRead
                                    + "\nEEPROM Content:\n" + eepromRow + eepromRow + eepromRow + eepromRow
                                    + zqtSection + notRead + "\n";

    const std::string block = deviceBlock(render(), 1);
    EXPECT_TRUE(endsWith(block, expectedEnd)) << block;
    EXPECT_EQ(countOf(block, "Productcode"), 0);
    // One issue per unread section (4 + 4). The stale 77 is replaced.
    EXPECT_EQ(d.issueCount, 8);
}

TEST_F(SystemReport, UnreadZqtBlockOfDeviceZero)
{
    ixa->numDevices = 1;
    DeviceRecord& d = ixa->devices[0];
    fillWorkedExampleSpeaker(d);
    d.deviceId = 4;
    fillZqt(d);
    // Only ZQT amplifier 3 is marked unread. Amplifiers 1, 2 and 4 keep printing, with zero
    // statuses.
    d.zqtAmpRead[2] = false;

    const std::string report = render();
    // The neighbours print normally, with a blank line between each section and the unread one.
    EXPECT_NE(report.find("_PASS: Amp 2 Temperature: 0C\n\n!FAIL: Amp 3 not read\n\nAmp 4 Productcode: 0\n"),
              std::string::npos) << report;
    // Three zero-status amplifiers at seven failures each, plus the not-read line, give 22.
    EXPECT_EQ(d.issueCount, 3 * 7 + 1);
}

// The float format: a default output stream in the classic locale.
struct FloatCase
{
    double value;
    const char* text;
};

class ReportFloat : public ::testing::TestWithParam<FloatCase>
{
};

// reportFloat keeps six significant digits and switches to exponent form for large or very small
// magnitudes. 1234567 becomes 1.23457e+06, 999999.5 rounds up to 1e+06, and 0.00001 becomes 1e-05
// while 0.0001 stays. Float inputs such as 0.3f, whose double value is not exactly 0.3, still
// print as "0.3" at six digits.
TEST_P(ReportFloat, WritesSixSignificantDigits)
{
    EXPECT_EQ(IxaAudio::reportFloat(GetParam().value).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, ReportFloat, ::testing::Values(
    FloatCase { 48000.0, "48000" }, FloatCase { 44100.5, "44100.5" }, FloatCase { 0.0, "0" },
    FloatCase { 1000000.0, "1e+06" }, FloatCase { 999999.0, "999999" }, FloatCase { 999999.5, "1e+06" },
    FloatCase { 1234567.0, "1.23457e+06" }, FloatCase { 16383750.0, "1.63838e+07" },
    FloatCase { static_cast<double>(0.3f), "0.3" }, FloatCase { static_cast<double>(1.2f), "1.2" },
    FloatCase { static_cast<double>(113.0f * 0.1f), "11.3" }, FloatCase { -13.0, "-13" },
    FloatCase { 0.0001, "0.0001" }, FloatCase { 0.00001, "1e-05" }, FloatCase { 12.25, "12.25" },
    FloatCase { 3.14159265, "3.14159" }));

// Runs `work` in a child process whose global C and C++ locale is German (decimal
// comma, point for grouping) and returns what it produced; false when no such locale can
// be had. The machine's own locales are used when they have it; otherwise one is made in
// a scratch folder. The child keeps the test process's locale and environment untouched,
// and it ends with _exit: glibc's newlocale keeps a few bytes of the LOCPATH list.
bool runUnderDecimalCommaLocale(const std::function<std::string()>& work, std::string& output)
{
    // The locale's name is used both to probe the machine and as the folder name that localedef
    // writes into.
    const char* const name = "de_DE.UTF-8";
    std::optional<IxaTest::TemporaryFolder> scratch;
    // The current name is copied because setlocale's returned string can be overwritten by the
    // next call. It is needed to restore the test process's locale right after the probe.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const bool installed = std::setlocale(LC_ALL, name) != nullptr;
    std::setlocale(LC_ALL, previous.c_str());
    if (! installed)
    {
        // The scratch folder is made only when the machine lacks the locale. It must outlive the
        // fork because the child reads the compiled locale from it.
        scratch.emplace();
        const std::string command
            = "localedef -i de_DE -f UTF-8 '" + scratch->path() + "/" + name + "' >/dev/null 2>&1";
        (void) std::system(command.c_str()); // warnings give a non-zero status; the child tells
    }

    // The pipe carries the child's text back, since nothing the child changes in memory reaches
    // the parent.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0)
    {
        close(pipeEnds[0]);
        // LOCPATH points locale lookup at the scratch folder only in the child, leaving the
        // parent's environment as it was.
        if (scratch)
            setenv("LOCPATH", scratch->path().c_str(), 1);
        try
        {
            // Setting a named C++ global locale also sets the C locale. That is why the probe in
            // work sees commas from printf as well as from streams.
            std::locale::global(std::locale(name));
        }
        catch (const std::runtime_error&)
        {
            // Exit status 3 marks a locale that could not be loaded, and 4 a failed write. The
            // parent turns any non-zero status into false.
            _exit(3);
        }
        const std::string text = work();
        size_t written = 0;
        // write may take only part of the text, so the loop continues from what was written until
        // all of it is sent.
        while (written < text.size())
        {
            const auto n = write(pipeEnds[1], text.data() + written, text.size() - written);
            if (n <= 0)
                _exit(4);
            written += static_cast<size_t>(n);
        }
        _exit(0);
    }

    // The parent closes its write end. Otherwise read would never see end of file, since the
    // parent's own copy would keep the pipe open.
    close(pipeEnds[1]);
    output.clear();
    char chunk[4096];
    // Reads until end of file (0) or an error (negative), appending whatever arrived.
    for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof(chunk))) > 0;)
        output.append(chunk, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int status = -1;
    // A failed fork leaves child at -1. Nothing is waited for, status stays -1 and the result is
    // false.
    if (child > 0)
        waitpid(child, &status, 0);
    // Success needs a normal exit with status 0. A crash or a signal in the child counts as a
    // failure too.
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SystemReport, FloatsKeepTheirPointUnderADecimalCommaLocale)
{
    DeviceRecord& d = controllerAndSpeaker();
    // Each value is chosen to print with a point or an exponent, where a comma locale would
    // otherwise show.
    d.samplingRate = 44100.5f;
    d.lockRate = 1234567.0f;
    d.picAppMajor = 4;
    d.purAmps[0].productCode = 1;
    d.purAmps[0].hardwareVersion = 0.3f;
    d.purAmps[0].plusVDR = 9.5f;
    d.purAmps[0].fsw = 1000000;
    // A seven-digit integer, which would show a grouping point if the locale's grouping reached
    // the report.
    d.serialNumber = 1234567;

    std::string output;
    // The lambda runs in the forked child, on the child's copy of the filled records.
    const bool ran = runUnderDecimalCommaLocale([this] {
        // The locale is really in force: an ordinary stream and printf now write commas.
        std::ostringstream plain;
        plain << 10.9;
        char printed[32];
        std::snprintf(printed, sizeof(printed), "%g", 10.9);
        // The extra ampString call is checked at the end of the report. Raw 109 with scale 0.1
        // prints as 10.9V and fails, like the chain case with byte 0x6D.
        return plain.str() + " " + printed + "\n" + ixa->renderReport().toStdString()
             + ixa->ampString(1, "+VDR", "V", 0, 110.0f, 180.0f, 109.0f, 0.1f).toStdString();
    }, output);
    ASSERT_TRUE(ran) << "no de_DE.UTF-8 locale, and localedef could not make one (scripts/setup.sh installs "
                        "the locales package)";

    // The leading "10,9 10,9" line proves both stream and printf formatting were switched to
    // commas. Its 10 characters are then cut off before the report checks.
    ASSERT_EQ(output.rfind("10,9 10,9\n", 0), 0u) << output;
    const std::string report = output.substr(10);
    EXPECT_NE(report.find("Digital Sampling Rate : 44100.5 Hz\nDigital lock Rate : 1.23457e+06\n"), std::string::npos);
    EXPECT_NE(report.find("Amp 1 Hardware Version: 0.3\n"), std::string::npos);
    EXPECT_NE(report.find("_PASS: Amp 1 +VDR: 9.5V\n"), std::string::npos);
    EXPECT_NE(report.find("!FAIL: Amp 1 FSW: 1e+06Hz\n"), std::string::npos);
    EXPECT_NE(report.find("Serial #: 1234567\n"), std::string::npos);
    EXPECT_TRUE(endsWith(report, "\n!FAIL: Amp 1 +VDR: 10.9V\n"));
    // No digit-comma-digit sequence may appear anywhere in the report, which covers floats the
    // lines above do not name.
    EXPECT_FALSE(std::regex_search(report, std::regex("[0-9],[0-9]"))) << report;
}

// -- IxaAudio_GetReport against the simulated chain --

constexpr int propertyIssues = 10;
// The marker byte that pre-fills the output buffer, so writes past the reported length can be
// detected.
constexpr char untouched = '\xA5';

// A library handle on the simulator's port; declared after the simulator so that it lets
// go of the port first.
struct ReportSession
{
    explicit ReportSession(const std::string& scenarioJson) : sim(scenarioJson)
    {
        // The session counts as connected only when exactly one port is listed and selecting index
        // 0 succeeds. Tests assert this before any report call.
        connected = IxaAudio_GetSerialPortPathsTotal(handle.get()) == 1 && IxaAudio_SetSerialPortIndex(handle.get(), 0);
    }

    std::string errors()
    {
        std::vector<char> buffer(4096);
        // The length returned is clamped to the buffer before the string is built, so a longer
        // error text is cut at 4096 bytes.
        const int length = IxaAudio_GetError(handle.get(), buffer.data(), static_cast<int>(buffer.size()));
        return std::string(buffer.data(), static_cast<size_t>(std::min<int>(length, static_cast<int>(buffer.size()))));
    }

    int issues(int deviceIndex)
    {
        // -1 stays when the call does not fill the value. The EXPECT separately requires a zero
        // return.
        int value = -1;
        EXPECT_EQ(IxaAudio_GetDeviceProperties(handle.get(), deviceIndex, propertyIssues, 0, &value), 0);
        return value;
    }

    // Built from the scenario JSON before the handle, since members construct in declaration
    // order.
    SimChain sim;
    std::unique_ptr<void, void (*)(void*)> handle { IxaAudio_GetHandle(), IxaAudio_DeleteHandle };
    bool connected = false;
};

// One call with a buffer of `bufferSize` bytes inside a larger one prefilled with a marker.
struct ReportCall
{
    // Both start at -1 so that an untouched result or length stays visible after the call.
    int result = -1;
    int length = -1;
    std::vector<char> buffer;

    // A negative length is clamped to 0, giving an empty text instead of a bad size.
    std::string text() const { return std::string(buffer.data(), static_cast<size_t>(std::max(length, 0))); }

    bool restUntouched() const
    {
        // Scans from the reported length to the end, including the 64 guard bytes, for any byte
        // other than the marker.
        for (size_t i = static_cast<size_t>(std::max(length, 0)); i < buffer.size(); ++i)
            if (buffer[i] != untouched)
                return false;
        return true;
    }
};

ReportCall getReport(void* handle, int bufferSize, int initialLength = -1)
{
    ReportCall call;
    // 64 marker bytes are added past the declared size, and a negative size gets only those. A
    // write beyond bufferSize then lands on markers that restUntouched checks.
    call.buffer.assign(static_cast<size_t>(std::max(bufferSize, 0)) + 64, untouched);
    // The length starts at the caller's value, so a test can see whether the call wrote it at all.
    call.length = initialLength;
    // The library receives the buffer pointer and bufferSize, not the larger allocation.
    call.result = IxaAudio_GetReport(handle, call.buffer.data(), bufferSize, &call.length);
    return call;
}

std::string currentChain()
{
    return SimChain::scenarioFile("current-chain.json");
}

TEST(GetReport, CurrentChainRendersEveryDeviceWithoutFailures)
{
    ReportSession session(currentChain());
    // Every later call needs the port, so without a connection the test stops here.
    ASSERT_TRUE(session.connected);

    const ReportCall call = getReport(session.handle.get(), 16384);
    ASSERT_EQ(call.result, 0) << session.errors();
    ASSERT_GT(call.length, 0);
    EXPECT_TRUE(call.restUntouched());
    const std::string report = call.text();

    // The chain has three devices, with the controller at index 0.
    EXPECT_EQ(report.rfind("Number of devices found: 3\n-------------------- Device 0: Ixa Plexa", 0), 0u) << report;
    EXPECT_EQ(countOf(report, "!FAIL"), 0) << report;
    // Two sections of nine passing checks for speaker 1. Speaker 2 has four sections of twelve
    // under its amplifier heading and four more of twelve in its ZQT part, for 114.
    EXPECT_EQ(countOf(report, "_PASS"), 2 * 9 + 4 * 12 + 4 * 12);

    const std::string speaker1 = deviceBlock(report, 1);
    EXPECT_EQ(speaker1.rfind(joinLines({
        "-------------------- Device 1: Ixa Sarvo --------------------",
        "Product ID: 3",
        "Serial #: 210001",
        "CRC Errors Logged: 0 since last check",
        "Hardware Version: 1.1",
        "Firmware Version: 4.8",
        "PIC Boot Version: 1.1",
        "DSP App Version: 5.2",
        "DSP Boot Version: 1.2",
        "Coefficient Format Version: 2.0",
        "Cumulative Operating Time: 1years, 1months, 26days, 16hours, 0minutes.",
        "TweetSerial: 75.753",
        "MidSerial: 100.401",
        "Digital Sampling Rate : 48000 Hz",
        "Digital lock Rate : 48000",
        "",
        "Ixa nCore Amplifiers!",
        "",
    }), 0), 0u) << speaker1;
    // The simulated values put both amplifiers of speaker 1 inside their limits, shown with
    // reportFloat.
    EXPECT_NE(speaker1.find("_PASS: Amp 1 +VDR: 14V\n_PASS: Amp 1 +VOP: 20V\n"), std::string::npos);
    EXPECT_NE(speaker1.find("_PASS: Amp 2 +VDR: 13.9V\n_PASS: Amp 2 +VOP: 20.2V\n"), std::string::npos);
    EXPECT_NE(speaker1.find("\nEEPROM Content:\n\t{ 49 78 61 53 61 72 76 6F 00 01 02 03 04 05 06 07 }\n"), std::string::npos);

    const std::string speaker2 = deviceBlock(report, 2);
    EXPECT_NE(speaker2.find("\nPurifi Amplifiers!\n\nAmp 1 Productcode: 1\nAmp 1 Hardware Version: 0.2\n"
                            "Amp 1 Firmware Version: 1.3\nAmp 1 Serial: 258\n"), std::string::npos) << speaker2;
    EXPECT_NE(speaker2.find("_PASS: Amp 1 +VDR: 12V\n_PASS: Amp 1 +VOP: 15V\n_PASS: Amp 1 -VOP: 15V\n"
                            "_PASS: Amp 1 DC: 0V\n_PASS: Amp 1 FSW: 400000Hz\n_PASS: Amp 1 Temperature: 45C\n"),
              std::string::npos);
    EXPECT_NE(speaker2.find("\n-- ZQT Parameters --\nSerial #: 510002\nHardware Version: 1.0\nFirmware Version: 0.8\n"
                            "PIC Boot Version: 0.3\n"), std::string::npos);
    EXPECT_NE(speaker2.find("_PASS: Amp 1 DC: -1V\n"), std::string::npos);
    // The dump of speaker 2 ends a row right before the ZQT part, with only the blank line
    // between.
    EXPECT_NE(speaker2.find(" 00 FF }\n\n-- ZQT Parameters --\n"), std::string::npos) << "EEPROM dump, then the ZQT part";
    EXPECT_TRUE(endsWith(report, "_PASS: Amp 4 Temperature: 43C\n\n")) << speaker2;

    // No failures means every rendered device's issue count is 0 after the report.
    for (int device = 0; device < 3; ++device)
        EXPECT_EQ(session.issues(device), 0) << "device " << device;
}

TEST(GetReport, AmplifiersTheRefreshDidNotReadShowAsNotRead)
{
    // Speaker 1's first amplifier block arrives in the first report and damaged in the
    // second, which ends the amplifier reading of the whole chain there.
    auto scenario = nlohmann::json::parse(currentChain());
    // The nth setting places the damage in the second report, as the comment above describes.
    scenario["faults"] = nlohmann::json::array({ IxaTest::deviceFault("badCheck", 1, 0x50, { { "nth", 2 } }) });
    ReportSession session(scenario.dump());
    ASSERT_TRUE(session.connected);
    const ReportCall first = getReport(session.handle.get(), 16384);
    ASSERT_EQ(first.result, 0) << session.errors();
    // The first report must be clean, so the stale values it leaves are what the second could
    // wrongly show.
    ASSERT_EQ(countFailLines(first.text()), 0) << first.text();

    const ReportCall second = getReport(session.handle.get(), 16384);
    ASSERT_EQ(second.result, 0) << session.errors();
    const std::string report = second.text();

    const std::string speaker1 = deviceBlock(report, 1);
    // The EEPROM dump still follows the unread sections: a failed amplifier read does not stop the
    // EEPROM reading.
    EXPECT_NE(speaker1.find("\nIxa nCore Amplifiers!\n" + notReadSections(2) + "\nEEPROM Content:\n"), std::string::npos)
        << speaker1;
    const std::string speaker2 = deviceBlock(report, 2);
    EXPECT_NE(speaker2.find("\nPurifi Amplifiers!\n" + notReadSections(4) + "\nEEPROM Content:\n"), std::string::npos)
        << speaker2;
    // Speaker 2's ZQT amplifiers are also unread, so the block ends with four not-read lines after
    // the Errors Logged line.
    EXPECT_TRUE(endsWith(speaker2, "since last check\n" + notReadSections(4) + "\n")) << speaker2;
    // Two unread sections for speaker 1 plus four and four for speaker 2, each one failure and one
    // issue.
    EXPECT_EQ(countFailLines(report), 2 + 8);
    EXPECT_EQ(session.issues(0), 0);
    EXPECT_EQ(session.issues(1), 2);
    EXPECT_EQ(session.issues(2), 8);

    // Everything before the amplifier part reads as in the first report.
    const std::string head = deviceBlock(first.text(), 1).substr(0, deviceBlock(first.text(), 1).find("Amplifiers!"));
    EXPECT_EQ(speaker1.substr(0, head.size()), head);
}

// The second report's EEPROM read of speaker 1 fails or comes back short: no row of the
// first report's bytes, one failed check and one issue for each speaker not read whole.
struct UnreadEepromCase
{
    const char* name;
    nlohmann::json fault;
    // The count shown in speaker 1's "N of 64 bytes read" line.
    int speaker1BytesRead;
    bool speaker2Read; // a failed read ends the EEPROM reading of the chain
    // Expected substring of the error text.
    const char* errorLine; // empty: no EEPROM line in the error text
};

void PrintTo(const UnreadEepromCase& c, std::ostream* os) { *os << c.name; }

class GetReportUnreadEeprom : public ::testing::TestWithParam<UnreadEepromCase>
{
};

// The first report fixes the rows that must not reappear. It also captures speaker 2's whole dump,
// from "EEPROM Content" up to the ZQT part, for comparison.
TEST_P(GetReportUnreadEeprom, ShowsNoEarlierBytes)
{
    const UnreadEepromCase& c = GetParam();
    auto scenario = nlohmann::json::parse(currentChain());
    scenario["faults"] = nlohmann::json::array({ c.fault });
    ReportSession session(scenario.dump());
    ASSERT_TRUE(session.connected);

    const std::string firstRow = "\nEEPROM Content:\n\t{ 49 78 61 53 61 72 76 6F 00 01 02 03 04 05 06 07 }\n";
    const ReportCall first = getReport(session.handle.get(), 16384);
    ASSERT_EQ(first.result, 0) << session.errors();
    ASSERT_NE(deviceBlock(first.text(), 1).find(firstRow), std::string::npos) << first.text();
    ASSERT_EQ(countFailLines(first.text()), 0) << first.text();
    const std::string firstSpeaker2 = deviceBlock(first.text(), 2);
    const auto dumpStart = firstSpeaker2.find("\nEEPROM Content:\n");
    // The dump runs from its heading to just before "\n-- ZQT", so the comparison below can
    // require it to be followed by the ZQT part again.
    const std::string speaker2Dump = firstSpeaker2.substr(dumpStart, firstSpeaker2.find("\n-- ZQT") - dumpStart);
    ASSERT_EQ(countOf(speaker2Dump, "\t{"), 4) << firstSpeaker2;

    const ReportCall second = getReport(session.handle.get(), 16384);
    ASSERT_EQ(second.result, 0) << session.errors();
    const std::string speaker1 = deviceBlock(second.text(), 1);
    const std::string speaker2 = deviceBlock(second.text(), 2);
    EXPECT_NE(speaker1.find("\nEEPROM Content:\n!FAIL: EEPROM not read (" + std::to_string(c.speaker1BytesRead)
                            + " of 64 bytes read)\n\n"), std::string::npos) << speaker1;
    // No rows of speaker 1 at all, neither stale ones nor the part that was read.
    EXPECT_EQ(countOf(speaker1, "\t{"), 0) << speaker1;
    EXPECT_EQ(countOf(speaker1, "49 78 61 53"), 0) << speaker1;
    // When speaker 2 was still read, its dump must match the first report byte for byte.
    if (c.speaker2Read)
        EXPECT_NE(speaker2.find(speaker2Dump + "\n-- ZQT"), std::string::npos) << speaker2;
    else
        EXPECT_NE(speaker2.find("\nEEPROM Content:\n!FAIL: EEPROM not read (0 of 64 bytes read)\n\n-- ZQT"),
                  std::string::npos) << speaker2;
    EXPECT_EQ(countOf(speaker2, "\t{"), c.speaker2Read ? 4 : 0) << speaker2;

    EXPECT_EQ(session.issues(0), 0);
    EXPECT_EQ(session.issues(1), 1);
    EXPECT_EQ(session.issues(2), c.speaker2Read ? 0 : 1);
    // One failure line from speaker 1, plus one more when speaker 2 was not read either.
    EXPECT_EQ(countFailLines(second.text()), c.speaker2Read ? 1 : 2) << second.text();
    const std::string errors = session.errors();
    // An empty expected line means the short read adds nothing about GetEEPROM to the error text.
    if (*c.errorLine == '\0')
        EXPECT_EQ(errors.find("GetEEPROM"), std::string::npos) << errors;
    else
        EXPECT_NE(errors.find(c.errorLine), std::string::npos) << errors;
}

// Speaker 1 reads subaddress 0x72 twice a report: the amplifier probe, then the EEPROM.
INSTANTIATE_TEST_SUITE_P(SecondReport, GetReportUnreadEeprom, ::testing::Values(
    UnreadEepromCase { "NoReply", IxaTest::deviceFault("noReply", 1, 0x72, { { "nth", 4 } }), 0, false,
                       "GetEEPROM failed\n" },
    UnreadEepromCase { "SixteenBytes", IxaTest::deviceFault("shortData", 1, 0x72, { { "nth", 4 }, { "bytes", 16 } }),
                       16, true, "" }),
    [](const auto& info) { return std::string(info.param.name); });

// A report of exactly bufferSize characters fits whole; one more does not.
TEST(GetReport, CopiesAReportOfExactlyTheBufferSizeWithoutAZero)
{
    ReportSession session(currentChain());
    ASSERT_TRUE(session.connected);
    const ReportCall full = getReport(session.handle.get(), 16384);
    ASSERT_EQ(full.result, 0) << session.errors();
    // The exact length of the full report, used to size the next two buffers.
    const int n = full.length;

    // A buffer of exactly n holds the report with no room and no write for a terminating zero.
    const ReportCall exact = getReport(session.handle.get(), n);
    EXPECT_EQ(exact.result, 0);
    EXPECT_EQ(exact.length, n);
    EXPECT_EQ(exact.text(), full.text());
    EXPECT_TRUE(exact.restUntouched()) << "a terminating zero or more was written";

    // One byte short: the call still returns 0, but the report is replaced by a message that gives
    // both sizes.
    const ReportCall shortBy1 = getReport(session.handle.get(), n - 1);
    EXPECT_EQ(shortBy1.result, 0);
    const std::string message = "Output string too short (" + std::to_string(n - 1) + ") to fit report length ("
                              + std::to_string(n) + ")\n";
    EXPECT_EQ(shortBy1.text(), message);
    EXPECT_EQ(shortBy1.length, static_cast<int>(message.size()));
    EXPECT_TRUE(shortBy1.restUntouched());
}

// Even the message may not fit: as much of it as fits, never a byte beyond the size.
struct TinyBufferCase
{
    // The size passed to IxaAudio_GetReport.
    int bufferSize;
    // The text expected in the buffer.
    const char* copied;
};

class GetReportTinyBuffer : public ::testing::TestWithParam<TinyBufferCase>
{
};

TEST_P(GetReportTinyBuffer, GetsThePartOfTheMessageThatFits)
{
    ReportSession session(currentChain());
    ASSERT_TRUE(session.connected);
    // The buffer holds 64 marker bytes past the size, so any byte written beyond it is caught by
    // restUntouched.
    const ReportCall call = getReport(session.handle.get(), GetParam().bufferSize);
    EXPECT_EQ(call.result, 0) << session.errors();
    EXPECT_EQ(call.text(), GetParam().copied);
    EXPECT_EQ(call.length, static_cast<int>(std::string(GetParam().copied).size()));
    EXPECT_TRUE(call.restUntouched());
}

// The message is cut at the buffer size. 51 ends just after "length (", and 1 gives only "O". Zero
// or negative sizes copy nothing and report length 0.
INSTANTIATE_TEST_SUITE_P(Sizes, GetReportTinyBuffer, ::testing::Values(
    TinyBufferCase { -5, "" }, TinyBufferCase { 0, "" }, TinyBufferCase { 1, "O" },
    TinyBufferCase { 10, "Output str" },
    TinyBufferCase { 51, "Output string too short (51) to fit report length (" }));

// A refresh that fails leaves the caller's buffer and length alone.
struct RefreshFailureCase
{
    const char* name;
    // Mutates the parsed scenario before the simulator is built from it.
    std::function<void(nlohmann::json&)> change;
    const char* errorLine;
};

void PrintTo(const RefreshFailureCase& c, std::ostream* os) { *os << c.name; }

class GetReportRefreshFailure : public ::testing::TestWithParam<RefreshFailureCase>
{
};

TEST_P(GetReportRefreshFailure, ReturnsOneAndTouchesNothing)
{
    auto scenario = nlohmann::json::parse(currentChain());
    GetParam().change(scenario);
    ReportSession session(scenario.dump());
    ASSERT_TRUE(session.connected);

    // 4242 is a length the call must leave in place when the refresh fails.
    const ReportCall call = getReport(session.handle.get(), 16384, 4242);
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(call.length, 4242);
    EXPECT_TRUE(call.restUntouched());
    EXPECT_NE(session.errors().find(GetParam().errorLine), std::string::npos);
}

// Device id 6 has a low nibble with no type, so the refresh cannot pick base registers. A 7-byte
// reply at 0x2F on device 2 fails its size check.
INSTANTIATE_TEST_SUITE_P(Refresh, GetReportRefreshFailure, ::testing::Values(
    RefreshFailureCase { "UnknownDeviceType", [](auto& s) { s["devices"][1]["id"] = 6; },
                         "Unknown device ID for GetBaseRegisters\n" },
    RefreshFailureCase { "ShortSampleRateReply",
                         [](auto& s) { s["faults"] = nlohmann::json::parse(
                             R"([{ "device": 2, "subaddress": "0x2F", "kind": "shortData", "bytes": 7 }])"); },
                         "GetSampleRate failed for device 2 dataSize error\n" }),
    [](const auto& info) { return std::string(info.param.name); });

// One value of the current chain moved: only that check fails, in its device's block.
struct ChainValueCase
{
    const char* name;
    // The byte position within the hex string of that block.
    const char* block; // JSON pointer to a register block of the scenario
    size_t byteIndex;
    uint8_t value;
    int deviceIndex;
    // The exact line expected in the device's block. A "_PASS" line means a boundary value that
    // must not fail.
    const char* line;
};

void PrintTo(const ChainValueCase& c, std::ostream* os) { *os << c.name; }

// Splits on whitespace and parses each token as hex. std::stoi throws on a token that is not hex.
std::vector<uint8_t> hexBytes(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::istringstream stream(text);
    for (std::string pair; stream >> pair;)
        bytes.push_back(static_cast<uint8_t>(std::stoi(pair, nullptr, 16)));
    return bytes;
}

class GetReportChainValue : public ::testing::TestWithParam<ChainValueCase>
{
};

TEST_P(GetReportChainValue, FailsOnlyOutsideTheLimits)
{
    const ChainValueCase& c = GetParam();
    auto scenario = nlohmann::json::parse(currentChain());
    // The JSON pointer is resolved to a reference, so the assignment below changes the scenario in
    // place.
    auto& block = scenario[nlohmann::json::json_pointer(c.block)];
    std::vector<uint8_t> bytes = hexBytes(block.get<std::string>());
    ASSERT_LT(c.byteIndex, bytes.size());
    bytes[c.byteIndex] = c.value;
    // The bytes are written back as a JSON array of numbers, not as the hex string they were read
    // from.
    block = bytes;

    ReportSession session(scenario.dump());
    ASSERT_TRUE(session.connected);
    const ReportCall call = getReport(session.handle.get(), 16384);
    ASSERT_EQ(call.result, 0) << session.errors();
    const std::string report = call.text();

    const std::string line = c.line;
    // A "_PASS" case expects no failure anywhere, and a "!FAIL" case expects exactly one.
    const int fails = line.rfind("!FAIL", 0) == 0 ? 1 : 0;
    EXPECT_NE(deviceBlock(report, c.deviceIndex).find("\n" + line + "\n"), std::string::npos) << report;
    EXPECT_EQ(countFailLines(report), fails) << report;
    for (int device = 0; device < 3; ++device)
        EXPECT_EQ(session.issues(device), device == c.deviceIndex ? fails : 0) << "device " << device;
}

// Scaled values: 0x6D is 109, shown at 0.1 as 10.9V, and 0x6E is 110, giving 11V. As signed bytes
// 0xF3 is -13 and 0xF4 is -12. 0x4C is 76, shown as 76C.
INSTANTIATE_TEST_SUITE_P(CurrentChain, GetReportChainValue, ::testing::Values(
    ChainValueCase { "NCoreVdrLow", "/devices/1/amplifier/ncore/0", 5, 0x6D, 1, "!FAIL: Amp 1 +VDR: 10.9V" },
    ChainValueCase { "NCoreVdrAtMinimum", "/devices/1/amplifier/ncore/0", 5, 0x6E, 1, "_PASS: Amp 1 +VDR: 11V" },
    ChainValueCase { "NCoreRegisterOne", "/devices/1/amplifier/ncore/1", 1, 0x05, 1, "!FAIL: Amp 2 status register 1 " },
    ChainValueCase { "PurifiHot", "/devices/2/amplifier/purifi/3", 17, 0x4C, 2, "!FAIL: Amp 4 Temperature: 76C" },
    ChainValueCase { "PurifiNotReady", "/devices/2/amplifier/purifi/1", 10, 0x00, 2, "!FAIL: Amp 2 status register 0 " },
    ChainValueCase { "ZqtDcLow", "/devices/2/zqtAmplifiers/1", 18, 0xF3, 2, "!FAIL: Amp 2 DC: -13V" },
    ChainValueCase { "ZqtDcAtMinimum", "/devices/2/zqtAmplifiers/1", 18, 0xF4, 2, "_PASS: Amp 2 DC: -12V" },
    ChainValueCase { "ZqtFswLow", "/devices/2/zqtAmplifiers/2", 20, 0x04, 2, "!FAIL: Amp 3 FSW: 272000Hz" }),
    [](const auto& info) { return std::string(info.param.name); });

// Issues of each device equals the "!FAIL" lines of its block, also in a chain with
// failures on several devices, a short amplifier reply and flagged ID bytes.
TEST(GetReport, IssuesEqualTheFailLinesOfEachBlock)
{
    // This scenario holds several failures, so the equality checks below are made on non-zero
    // counts as well.
    ReportSession session(SimChain::scenarioFile("faulty-chain.json"));
    ASSERT_TRUE(session.connected);
    const ReportCall call = getReport(session.handle.get(), 16384);
    ASSERT_EQ(call.result, 0) << session.errors();
    const std::string report = call.text();

    int total = 0;
    for (int device = 0; device < 3; ++device)
    {
        // Each device's count must equal the "!FAIL" lines inside its own block.
        const int fails = countFailLines(deviceBlock(report, device));
        EXPECT_EQ(session.issues(device), fails) << "device " << device;
        total += fails;
    }
    // The blocks' sum must equal the whole report's count, so no failure line falls outside a
    // device block.
    EXPECT_EQ(countFailLines(report), total);
    EXPECT_GT(countFailLines(deviceBlock(report, 1)), 0);
    EXPECT_GT(countFailLines(deviceBlock(report, 2)), 0);
    // 131 is 0x83: its low nibble 3 names the speaker type, while the Product ID shows the whole
    // byte.
    EXPECT_NE(report.find("-------------------- Device 1: Ixa Sarvo --------------------\nProduct ID: 131\n"),
              std::string::npos);

    // A second report counts afresh.
    const ReportCall again = getReport(session.handle.get(), 16384);
    ASSERT_EQ(again.result, 0);
    for (int device = 0; device < 3; ++device)
        EXPECT_EQ(session.issues(device), countFailLines(deviceBlock(again.text(), device))) << "device " << device;
}

} // namespace
