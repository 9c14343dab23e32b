// The per-device report text: golden blocks rendered from records filled by hand, the
// choice of sections, the float format under a decimal-comma locale, and the
// exported IxaAudio_GetReport against the simulated chain.
#include "Cwrapper.h"
#include "IxaInterface.h"
#include "ReportFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ftw.h>
#include <initializer_list>
#include <locale>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using IxaAudio::DeviceRecord;
using IxaAudio::IxaInterface;

namespace
{

std::string joinLines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int countFailLines(const std::string& text)
{
    return countOf("\n" + text, "\n!FAIL");
}

// The block of one device: from its header line to the next header or the end.
std::string deviceBlock(const std::string& report, int deviceIndex)
{
    const std::string header = "-------------------- Device " + std::to_string(deviceIndex) + ": ";
    const auto begin = report.find(header);
    if (begin == std::string::npos)
        return {};
    const auto end = report.find("-------------------- Device ", begin + header.size());
    return report.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The speaker of the worked example: old firmware, so no amplifier part and no EEPROM.
void fillWorkedExampleSpeaker(DeviceRecord& d)
{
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
    d.tweeterSerial = (204u << 12) | 517u;
    d.midSerial = (198u << 12) | 66u;
    d.samplingRate = 48000.0f;
    d.lockRate = 48000.0f;
}

void fillController(DeviceRecord& d)
{
    d.deviceId = 5;
    d.serialNumber = 1234;
    d.hardwareMajor = 2;
    d.hardwareMinor = 1;
    d.picAppMajor = 3;
    d.picAppMinor = 4;
}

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

const std::string controllerBlock = joinLines({
    "-------------------- Device 0: Ixa Plexa --------------------",
    "Product ID: 5",
    "Serial #: 1234",
    "CRC Errors Logged: 0 since last check",
    "Hardware Version: 2.1",
    "Firmware Version: 3.4",
    "",
});

class SystemReport : public ::testing::Test
{
protected:
    std::unique_ptr<IxaInterface> ixa = std::make_unique<IxaInterface>();

    std::string render() { return ixa->renderReport().toStdString(); }
};

TEST_F(SystemReport, ControllerAndSpeakerMatchTheWorkedExample)
{
    ixa->numDevices = 2;
    fillController(ixa->devices[0]);
    fillWorkedExampleSpeaker(ixa->devices[1]);

    EXPECT_EQ(render(), "Number of devices found: 2\n" + controllerBlock + workedExampleBlock);
    EXPECT_EQ(countOf(workedExampleBlock, "\n"), 16);
}

TEST_F(SystemReport, NoDevicesIsTheWholeText)
{
    fillWorkedExampleSpeaker(ixa->devices[1]);
    ixa->devices[0].issueCount = 3;
    EXPECT_EQ(render(), "No devices found\n");
    EXPECT_EQ(ixa->devices[0].issueCount, 3);
}

TEST_F(SystemReport, CountAboveTheRecordsRendersOnlyTheRecords)
{
    ixa->numDevices = 16;
    fillController(ixa->devices[0]);
    for (int i = 1; i < IxaInterface::maxDevices; ++i)
        fillWorkedExampleSpeaker(ixa->devices[i]);

    const std::string report = render();
    EXPECT_EQ(report.rfind("Number of devices found: 16\n", 0), 0u);
    EXPECT_EQ(countOf(report, "-------------------- Device "), IxaInterface::maxDevices);
    EXPECT_NE(report.find("-------------------- Device 13: Ixa Sarvo"), std::string::npos);
    EXPECT_EQ(report.find("Device 14"), std::string::npos);
}

// The header names the type by the low nibble alone; the Product ID line shows the
// whole byte.
struct HeaderCase
{
    uint8_t deviceId;
    const char* name;
};

class ReportHeader : public SystemReport, public ::testing::WithParamInterface<HeaderCase>
{
};

TEST_P(ReportHeader, NamesTheTypeFromTheLowNibble)
{
    const HeaderCase& c = GetParam();
    ixa->devices[7].deviceId = c.deviceId;
    juce::String text;
    ixa->printDeviceID(&text, 7);
    ixa->printCommonStrings(&text, 7);

    const std::string expectedHead = std::string("-------------------- Device 7: ") + c.name
                                   + " --------------------\nProduct ID: " + std::to_string(c.deviceId) + "\n";
    EXPECT_EQ(text.toStdString().substr(0, expectedHead.size()), expectedHead);
}

INSTANTIATE_TEST_SUITE_P(Types, ReportHeader, ::testing::Values(
    HeaderCase { 0x00, "Unknown Device" }, HeaderCase { 0x01, "Unknown Device" },
    HeaderCase { 0x02, "Unknown Device" }, HeaderCase { 0x03, "Ixa Sarvo" },
    HeaderCase { 0x04, "Ixa Sarvo + ZQT" }, HeaderCase { 0x05, "Ixa Plexa" },
    HeaderCase { 0x06, "Unknown Device" }, HeaderCase { 0x0F, "Unknown Device" },
    HeaderCase { 0x83, "Ixa Sarvo" }, HeaderCase { 0x44, "Ixa Sarvo + ZQT" },
    HeaderCase { 0xC5, "Ixa Plexa" }, HeaderCase { 0x36, "Unknown Device" },
    HeaderCase { 0xF0, "Unknown Device" }));

TEST_F(SystemReport, VersionsPrintEachNibbleInDecimal)
{
    DeviceRecord& d = ixa->devices[2];
    d.hardwareMajor = 1;
    d.hardwareMinor = 10;
    d.picAppMajor = 15;
    d.picAppMinor = 15;
    d.serialNumber = 16777215;
    d.crcErrorCount = 255;
    juce::String text;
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
    uint32_t serial;
    const char* shown;
};

class DriverSerial : public SystemReport, public ::testing::WithParamInterface<DriverSerialCase>
{
};

TEST_P(DriverSerial, SplitsAtBitTwelveAndMasksTenBits)
{
    const DriverSerialCase& c = GetParam();
    DeviceRecord& d = ixa->devices[1];
    d.tweeterSerial = c.serial;
    d.midSerial = c.serial;
    juce::String text;
    ixa->printIxaSarvoStrings(&text, 1);
    const std::string shown = c.shown;
    EXPECT_NE(text.toStdString().find("\nTweetSerial: " + shown + "\nMidSerial: " + shown + "\n"), std::string::npos)
        << text;
}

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
    const char* name;
    uint8_t picAppMajor;
    uint8_t picAppMinor;
    uint8_t productCode;
    const char* heading; // null: no amplifier part
    int sections;
    bool eeprom;
};

std::string PrintTo(const SectionCase& c) { return c.name; }

class SectionChoice : public SystemReport, public ::testing::WithParamInterface<SectionCase>
{
};

TEST_P(SectionChoice, FollowsThePicApplicationVersion)
{
    const SectionCase& c = GetParam();
    ixa->numDevices = 2;
    fillController(ixa->devices[0]);
    DeviceRecord& d = ixa->devices[1];
    fillWorkedExampleSpeaker(d);
    d.picAppMajor = c.picAppMajor;
    d.picAppMinor = c.picAppMinor;
    d.purAmps[0].productCode = c.productCode;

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
        EXPECT_EQ(block.substr(afterRates, std::string(c.heading).size() + 2), std::string("\n") + c.heading + "\n");
        EXPECT_EQ(countOf(block, "Amplifiers!"), 1);
    }
    EXPECT_EQ(countOf(block, " status register 0 \n"), c.sections);
    const bool purifi = c.heading != nullptr && std::string(c.heading) == "Purifi Amplifiers!";
    EXPECT_EQ(countOf(block, "Productcode: "), purifi ? 4 : 0);
    EXPECT_EQ(countOf(block, "\nEEPROM Content:\n"), c.eeprom ? 1 : 0);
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
    ixa->numDevices = 2;
    fillController(ixa->devices[0]);
    DeviceRecord& d = ixa->devices[1];
    fillWorkedExampleSpeaker(d);
    d.picAppMajor = 4;
    const uint8_t rowBase[4] = { 0x00, 0x10, 0xA0, 0xF0 };
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 16; ++column)
            d.eeprom[row * 16 + column] = static_cast<uint8_t>(rowBase[row] + column);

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
    ixa->numDevices = 2;
    fillController(ixa->devices[0]);
    DeviceRecord& d = ixa->devices[1];
    fillWorkedExampleSpeaker(d);
    d.deviceId = 0x04;
    d.picAppMajor = 4; // nCore (product code 0) with EEPROM, all statuses zero
    fillZqt(d);
    d.issueCount = 99;

    const std::string block = deviceBlock(render(), 1);
    const auto eeprom = block.find("\nEEPROM Content:\n");
    const auto zqt = block.find(zqtSection);
    ASSERT_NE(eeprom, std::string::npos);
    ASSERT_NE(zqt, std::string::npos);
    EXPECT_LT(eeprom, zqt);
    EXPECT_EQ(block.substr(zqt + zqtSection.size(), 22), "\nAmp 1 Productcode: 0\n");
    EXPECT_EQ(countOf(block, "Productcode: "), 4);
    EXPECT_TRUE(endsWith(block, "!FAIL: Amp 4 FSW: 0Hz\n_PASS: Amp 4 Temperature: 0C\n\n")) << block;

    // Two zero nCore statuses and four zero Purifi statuses, seven failures each.
    EXPECT_EQ(countFailLines(block), 6 * 7);
    EXPECT_EQ(d.issueCount, 6 * 7);
}

TEST_F(SystemReport, ZqtPartDoesNotDependOnTheVersion)
{
    ixa->numDevices = 2;
    fillController(ixa->devices[0]);
    DeviceRecord& d = ixa->devices[1];
    fillWorkedExampleSpeaker(d);
    d.deviceId = 0xC4;
    fillZqt(d);

    const std::string block = deviceBlock(render(), 1);
    std::string expectedStart = workedExampleBlock;
    expectedStart.pop_back(); // the closing empty line comes after the ZQT part
    expectedStart.replace(expectedStart.find("Ixa Sarvo "), 10, "Ixa Sarvo + ZQT ");
    expectedStart.replace(expectedStart.find("Product ID: 3"), 13, "Product ID: 196");
    EXPECT_EQ(block.substr(0, expectedStart.size() + zqtSection.size()), expectedStart + zqtSection);
    EXPECT_EQ(countOf(block, "Productcode: "), 4);
    EXPECT_EQ(ixa->devices[1].issueCount, 4 * 7);
}

TEST_F(SystemReport, DeviceZeroOfTypeFourGetsTheZqtPartOnly)
{
    ixa->numDevices = 1;
    DeviceRecord& d = ixa->devices[0];
    fillWorkedExampleSpeaker(d);
    d.deviceId = 4;
    d.picAppMajor = 4;
    fillZqt(d);
    for (auto& amp : d.zqtAmps)
    {
        amp.productCode = 1;
        amp.statusRegisters[0] = 0x01;
        amp.plusHV = amp.minusHV = 50;
        amp.plusVDR = 12.0f;
        amp.plusVOP = amp.minusVOP = 15.0f;
        amp.fsw = 400000;
    }
    d.zqtAmps[2].temperature = 90;
    d.issueCount = 55;

    const std::string report = render();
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
    EXPECT_EQ(countFailLines(report), 1);
    EXPECT_EQ(d.issueCount, 1);
}

TEST_F(SystemReport, DeviceZeroOfOtherTypesGetsHeaderAndCommonLinesOnly)
{
    const HeaderCase cases[] = { { 3, "Ixa Sarvo" }, { 5, "Ixa Plexa" }, { 0x83, "Ixa Sarvo" } };
    for (const auto& c : cases)
    {
        ixa->numDevices = 1;
        DeviceRecord& d = ixa->devices[0];
        fillController(d);
        d.deviceId = c.deviceId;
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
    ixa->numDevices = 3;
    fillController(ixa->devices[0]);
    fillWorkedExampleSpeaker(ixa->devices[1]);
    fillWorkedExampleSpeaker(ixa->devices[2]);
    ixa->devices[2].picAppMajor = 2;
    ixa->devices[2].picAppMinor = 1; // two zero nCore statuses: 14 failures
    ixa->devices[0].issueCount = 17;
    ixa->devices[1].issueCount = 99;
    ixa->devices[2].issueCount = 200;
    ixa->devices[3].issueCount = 42;

    const std::string report = render();
    EXPECT_EQ(ixa->devices[0].issueCount, 0);
    EXPECT_EQ(ixa->devices[1].issueCount, 0);
    EXPECT_EQ(ixa->devices[2].issueCount, 14);
    EXPECT_EQ(countFailLines(deviceBlock(report, 2)), 14);
    EXPECT_EQ(ixa->devices[3].issueCount, 42);

    // A second report counts afresh instead of adding up.
    render();
    EXPECT_EQ(ixa->devices[2].issueCount, 14);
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

// Makes a German locale (decimal comma, point for grouping) the process's global one
// for the test's life, generating it into a scratch folder when the machine lacks it.
class DecimalCommaLocale
{
public:
    DecimalCommaLocale() : previous(std::locale())
    {
        if (! tryGlobal())
        {
            char pattern[] = "/tmp/ixa-locale-XXXXXX";
            if (mkdtemp(pattern) == nullptr)
                return;
            scratch = pattern;
            const std::string command = "localedef -i de_DE -f UTF-8 '" + scratch + "/de_DE.UTF-8' >/dev/null 2>&1";
            if (std::system(command.c_str()) == -1)
                return;
            setenv("LOCPATH", scratch.c_str(), 1);
            tryGlobal();
        }
    }

    ~DecimalCommaLocale()
    {
        std::locale::global(previous);
        std::setlocale(LC_ALL, "C");
        if (! scratch.empty())
        {
            unsetenv("LOCPATH");
            nftw(scratch.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); },
                 8, FTW_DEPTH | FTW_PHYS);
        }
    }

    bool active() const { return isActive; }

private:
    bool tryGlobal()
    {
        try
        {
            std::locale::global(std::locale("de_DE.UTF-8"));
            isActive = true;
        }
        catch (const std::runtime_error&)
        {
        }
        return isActive;
    }

    std::locale previous;
    std::string scratch;
    bool isActive = false;
};

TEST_F(SystemReport, FloatsKeepTheirPointUnderADecimalCommaLocale)
{
    DecimalCommaLocale german;
    if (! german.active())
        GTEST_SKIP() << "no de_DE.UTF-8 locale and localedef could not make one";

    // The locale is really in force: an ordinary stream now writes a comma.
    std::ostringstream plain;
    plain << 10.9;
    ASSERT_EQ(plain.str(), "10,9");

    ixa->numDevices = 2;
    fillController(ixa->devices[0]);
    DeviceRecord& d = ixa->devices[1];
    fillWorkedExampleSpeaker(d);
    d.samplingRate = 44100.5f;
    d.lockRate = 1234567.0f;
    d.picAppMajor = 4;
    d.purAmps[0].productCode = 1;
    d.purAmps[0].hardwareVersion = 0.3f;
    d.purAmps[0].plusVDR = 9.5f;
    d.purAmps[0].fsw = 1000000;
    d.serialNumber = 1234567;

    const std::string report = render();
    EXPECT_NE(report.find("Digital Sampling Rate : 44100.5 Hz\nDigital lock Rate : 1.23457e+06\n"), std::string::npos);
    EXPECT_NE(report.find("Amp 1 Hardware Version: 0.3\n"), std::string::npos);
    EXPECT_NE(report.find("_PASS: Amp 1 +VDR: 9.5V\n"), std::string::npos);
    EXPECT_NE(report.find("!FAIL: Amp 1 FSW: 1e+06Hz\n"), std::string::npos);
    EXPECT_NE(report.find("Serial #: 1234567\n"), std::string::npos);
    EXPECT_EQ(ixa->ampString(1, "+VDR", "V", 0, 110.0f, 180.0f, 109.0f, 0.1f).toStdString(), "!FAIL: Amp 1 +VDR: 10.9V\n");
    EXPECT_FALSE(std::regex_search(report, std::regex("[0-9],[0-9]"))) << "decimal comma";
}

} // namespace
