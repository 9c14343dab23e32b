// The library's report and the summary, through the exported functions against the
// simulated chain: the longest chain fits the buffer, and the summary of the chain the
// user guide describes; the text of the library's buffers.
#include "LibraryReport.h"
#include "LibraryText.h"
#include "SimChain.h"

#include "Cwrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
using Handle = std::unique_ptr<void, void (*)(void*)>;

Handle connectedHandle()
{
    Handle handle(IxaAudio_GetHandle(), IxaAudio_DeleteHandle);
    EXPECT_EQ(IxaAudio_GetSerialPortPathsTotal(handle.get()), 1);
    EXPECT_TRUE(IxaAudio_SetSerialPortIndex(handle.get(), 0));
    return handle;
}

std::string errorText(void* handle)
{
    std::vector<char> buffer(8192);
    const int length = IxaAudio_GetError(handle, buffer.data(), static_cast<int>(buffer.size()));
    return std::string(buffer.data(), static_cast<size_t>(std::clamp(length, 0, static_cast<int>(buffer.size()))));
}

int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A Purifi status block with every printed value at its longest: product code 15 (1 for the
// first block, which names the kind), hardware 1.5, firmware 16.5, serial 65535, both
// high voltages 255, drive and output voltages 25, temperature 255, DC -128 and a switching
// frequency of 16383750 Hz (1.63838e+07).
std::string longestPurifiBlock(bool first)
{
    return std::string(first ? "01" : "0f") + " ff ff 0f ff ff ff ff ff ff ff ff ff ff ff ff ff ff 80 ff ff ff ff";
}

// Every value a speaker's block prints at its longest: a three-digit ID with flag bits,
// 15.15 versions, 24-bit serials, 31 years 11 months 29 days 23 hours 59 minutes, rates of
// -1.23457e+38, Purifi amplifiers (four sections) and a ZQT with its four more.
nlohmann::json longestSpeaker()
{
    const std::string version = "15.15";
    return {
        { "id", 0xC4 }, { "hardware", version }, { "picApp", version }, { "picBoot", version },
        { "dspApp", version }, { "dspBoot", version }, { "coefFormat", version },
        { "serial", 16777215 }, { "tweeterSerial", 16777215 }, { "midSerial", 16777215 },
        { "operatingMinutes", 16588799 }, { "crcErrors", 255 },
        { "sampleRate", -1.23457e+38 }, { "lockRate", -1.23457e+38 },
        { "zqt", { { "hardware", version }, { "app", version }, { "boot", version }, { "serial", 16777215 },
                   { "operatingMinutes", 16588799 }, { "errors", 255 } } },
        { "amplifier", { { "kind", "purifi" },
                         { "purifi", { longestPurifiBlock(true), longestPurifiBlock(false), longestPurifiBlock(false),
                                       longestPurifiBlock(false) } } } },
        { "zqtAmplifiers", { longestPurifiBlock(false), longestPurifiBlock(false), longestPurifiBlock(false),
                             longestPurifiBlock(false) } },
    };
}

TEST(LibraryReport, LongestChainFitsTheBufferWithMargin)
{
    constexpr int speakers = 13; // behind the controller: the 14 devices the library keeps
    nlohmann::json scenario = { { "devices", { { { "id", 0xC5 }, { "hardware", "15.15" }, { "picApp", "15.15" },
                                                 { "serial", 16777215 } } } } };
    for (int i = 0; i < speakers; ++i)
        scenario["devices"].push_back(longestSpeaker());

    SimChain sim(scenario.dump());
    const auto handle = connectedHandle();
    const auto report = LibraryReport::fetch(handle.get());
    const std::string text = report.text.toStdString();

    ASSERT_EQ(report.result, 0) << errorText(handle.get());
    EXPECT_TRUE(report.succeeded()) << text.substr(0, 200);
    EXPECT_EQ(report.length, static_cast<int>(text.size()));
    EXPECT_EQ(text.rfind("Number of devices found: 14\n-------------------- Device 0: Ixa Plexa", 0), 0u) << text;

    // Every speaker rendered with the longest block and values.
    EXPECT_EQ(countOf(text, "-------------------- Device "), speakers + 1);
    EXPECT_EQ(countOf(text, "\nPurifi Amplifiers!\n"), speakers);
    EXPECT_EQ(countOf(text, "\n-- ZQT Parameters --\n"), speakers);
    EXPECT_EQ(countOf(text, "\nEEPROM Content:\n"), speakers);
    EXPECT_EQ(countOf(text, "Product ID: 196\n"), speakers);
    EXPECT_EQ(countOf(text, "Serial #: 16777215\n"), 2 * speakers + 1);
    EXPECT_EQ(countOf(text, "TweetSerial: 4095.1023\n"), speakers);
    EXPECT_EQ(countOf(text, "Operating Time: 31years, 11months, 29days, 23hours, 59minutes.\n"), 2 * speakers);
    EXPECT_EQ(countOf(text, "Digital Sampling Rate : -1.23457e+38 Hz\n"), speakers);
    EXPECT_EQ(countOf(text, " Serial: 65535\n"), speakers * 8);
    EXPECT_EQ(countOf(text, " FSW: 1.63838e+07Hz\n"), speakers * 8);
    EXPECT_EQ(countOf(text, " DC: -128V\n"), speakers * 8);

    ::testing::Test::RecordProperty("longestReportBytes", report.length);
    std::cout << "longest report: " << report.length << " bytes in a buffer of " << LibraryReport::bufferSize << "\n";
    EXPECT_LE(report.length + report.length / 2, LibraryReport::bufferSize) << "less than half the report as margin";
}

TEST(LibraryReport, SummaryOfTheUserGuideChain)
{
    SimChain sim(SimChain::scenarioFile("current-chain.json"));
    const auto handle = connectedHandle();
    ASSERT_TRUE(LibraryReport::fetch(handle.get()).succeeded());

    EXPECT_EQ(LibraryReport::summary(handle.get()),
              "-------------------- Report Summary --------------------\n\n"
              "Device 0\n\t Issues: 0\n\t Software versions: PX: 2.6 \n"
              "Device 1\n\t Issues: 0\n\t Software versions: PIC: 4.8 DSP: 5.2 \n"
              "Device 2\n\t Issues: 0\n\t Software versions: PIC: 4.8 DSP: 5.2 ZQT: 0.8 \n\n");
}

TEST(LibraryReport, NullHandleGivesNoReport)
{
    const auto report = LibraryReport::fetch(nullptr);
    EXPECT_EQ(report.result, 0);
    EXPECT_TRUE(report.text.isEmpty());
    EXPECT_FALSE(report.succeeded());
    EXPECT_EQ(LibraryReport::summary(nullptr), "-------------------- Report Summary --------------------\n\n"
                                               "No devices found\n");
}

TEST(LibraryReport, OnlyAReportCountsAsSuccess)
{
    struct Case
    {
        int result;
        juce::String text;
        bool succeeded;
    };
    const Case cases[] = {
        { 0, "Number of devices found: 1\n-------------------- Device 0: Ixa Plexa --------------------\n", true },
        { 0, "No devices found\n", true },
        { 0, "Output string too short (262144) to fit report length (300000)\n", false },
        { 0, "Output string too short (", false },
        { 0, "", false },
        { 1, "Number of devices found: 1\n", false },
    };

    for (const auto& c : cases)
    {
        LibraryReport report;
        report.result = c.result;
        report.text = c.text;
        report.length = c.text.length();
        EXPECT_EQ(report.succeeded(), c.succeeded) << c.result << " " << c.text;
    }
}

// The library's buffers hold bytes, each one character (a byte above 0x7F the character of
// that number), and no terminator of their own.
TEST(LibraryText, TakesTheGivenLengthWithinTheBufferUpToAZeroByte)
{
    const char buffer[] = { 'A', 'm', 'p', ' ', '\xB0', 'C', '\0', 'x', 'y' };
    const int size = static_cast<int>(sizeof(buffer));
    struct Case
    {
        int length;
        juce::String expected;
    };
    const Case cases[] = {
        { 4, "Amp " },
        { 6, juce::String("Amp ") + juce::juce_wchar(0xB0) + "C" },
        { size, juce::String("Amp ") + juce::juce_wchar(0xB0) + "C" }, // ends at the zero byte
        { 0, "" },
        { -5, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ(libraryText(buffer, size, c.length), c.expected) << "length " << c.length;

    const char unterminated[] = { 'a', 'b', 'c' };
    EXPECT_EQ(libraryText(unterminated, 3, 1000), "abc") << "a length beyond the buffer stops at its end";
}

} // namespace
