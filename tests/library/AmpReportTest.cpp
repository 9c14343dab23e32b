// The amplifier sections of the report: golden texts, the check tables at their edges
// and the counting of failures into the rendered device's issueCount.
#include "IxaInterface.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using IxaAudio::IxaAmpStatus_t;
using IxaAudio::IxaInterface;
using IxaAudio::PurAmpStatus_t;

namespace
{

using IxaTest::joinLines;

// A final newline does not produce an empty last line, so a report ending in "\n" counts only its
// real lines.
std::vector<std::string> splitLines(const juce::String& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text.toStdString());
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// rfind with start position 0 only tests whether the line begins with "!FAIL".
std::vector<std::string> failLines(const juce::String& text)
{
    std::vector<std::string> fails;
    for (const auto& line : splitLines(text))
        if (line.rfind("!FAIL", 0) == 0)
            fails.push_back(line);
    return fails;
}

// Statuses whose every register and measurement lies inside the limits.
IxaAmpStatus_t passingIxaStatus()
{
    // Register 1 holds only 0x04 and register 2 only 0x01, the values the register table passes
    // (AmpReady and AmpEnable in the worked example). Register 0 stays 0.
    IxaAmpStatus_t status {};
    status.statusRegisters[1] = 0x04;
    status.statusRegisters[2] = 0x01;
    status.plusHV = 70;
    status.minusHV = 70;
    // These are raw readings that the report prints scaled: +VDR 109 appears as 10.9V and VOP 100
    // as 20V.
    status.plusVDR = 150;
    status.temperature = 40;
    status.plusVOP = 100;
    status.minusVOP = 100;
    return status;
}

PurAmpStatus_t passingPurStatus()
{
    // Purifi values print unscaled. Register 0 holds only the AmpReady bit, and the other
    // registers stay 0.
    PurAmpStatus_t status {};
    status.productCode = 1;
    status.statusRegisters[0] = 0x01;
    status.plusHV = 50;
    status.minusHV = 50;
    status.plusVDR = 12.0f;
    status.temperature = 40;
    status.dc = 0;
    // 450000 lies inside the 300000 to 750000 FSW range that the Purifi cases probe.
    status.fsw = 450000;
    status.plusVOP = 15.0f;
    status.minusVOP = 15.0f;
    return status;
}

class AmpReport : public ::testing::Test
{
protected:
    // Each test gets a fresh interface, so counts from one test never carry into the next.
    std::unique_ptr<IxaInterface> ixa = std::make_unique<IxaInterface>();

    // Catches a section that counts its failures on the wrong device: every device other than
    // deviceIndex must stay at 0.
    void expectOtherCountsZero(int deviceIndex) const
    {
        for (int i = 0; i < IxaInterface::maxDevices; ++i)
            if (i != deviceIndex)
                EXPECT_EQ(ixa->devices[i].issueCount, 0) << "device " << i;
    }
};

// Register 1 value 0x05 sets VDROver beside AmpReady, and +VDR 109 reads 10.9V, under its limit.
// So exactly two lines fail and device 1's count becomes 2.
TEST_F(AmpReport, NCoreSectionMatchesTheWorkedExample)
{
    IxaAmpStatus_t status {};
    status.statusRegisters[0] = 0x00;
    status.statusRegisters[1] = 0x05;
    status.statusRegisters[2] = 0x01;
    status.plusHV = 70;
    status.minusHV = 70;
    status.plusVDR = 109;
    status.temperature = 45;
    status.plusVOP = 100;
    status.minusVOP = 100;

    juce::String report = "before\n";
    // The section is appended after the existing "before\n". The arguments are device 1 and
    // amplifier index 0, which prints as Amp 1.
    ixa->printIxaAmpStrings(&report, 1, 0, &status);

    const std::string expected = "before\n" + joinLines({
        "",
        "_PASS: Amp 1 status register 0 ",
        "",
        "\tDCError (0)", "\tPlusHVOver (0)", "\tMinHVOver (0)", "\tPlusHVUnder (0)",
        "\tMinHVUnder (0)", "\tOverloadError (0)", "\tFreqError (0)", "\tAmpFail (0)",
        "",
        "!FAIL: Amp 1 status register 1 ",
        "",
        "\tVDROver (1)", "\tVDRUnder (0)", "\tAmpReady (1)", "\tOverTemp (0)",
        "\tFeedbackError (0)", "\tVopError (0)", "\tBlb6 (0)", "\tBlb7 (0)",
        "",
        "_PASS: Amp 1 status register 2 ",
        "",
        "\tAmpEnable (1)", "\tPlusVOPOver (0)", "\tMinVOPOver (0)", "\tPlusVOPUnder (0)",
        "\tMinVOPUnder (0)", "\tReserved (0)", "\tReserved (0)", "\tReserved (0)",
        "",
        "_PASS: Amp 1 +HV: 70V",
        "_PASS: Amp 1 -HV: 70V",
        "!FAIL: Amp 1 +VDR: 10.9V",
        "_PASS: Amp 1 +VOP: 20V",
        "_PASS: Amp 1 -VOP: 20V",
        "_PASS: Amp 1 Temperature: 45C",
    });
    EXPECT_EQ(report.toStdString(), expected);
    // One prefix line plus 40 section lines: one leading blank, three register blocks of 11 lines
    // each, and six measurement lines.
    EXPECT_EQ(splitLines(report).size(), 1u + 40u);
    EXPECT_EQ(ixa->devices[1].issueCount, 2);
    expectOtherCountsZero(1);
}

TEST_F(AmpReport, PurifiSectionIsComplete)
{
    PurAmpStatus_t status = passingPurStatus();
    // Identity floats print as written: 0.3 and 1.2 as they are, and 258.0 as 258.
    status.hardwareVersion = 0.3f;
    status.firmwareVersion = 1.2f;
    status.serial = 258.0f;
    // Register 0 at 0x07 passes with its clip bits set. Register 1 at 0x04 (VDROVer) and register
    // 2 at 0x20 (UnderTemp) fail, and 76C is over the Purifi temperature limit, so three lines
    // fail.
    status.statusRegisters[0] = 0x07;
    status.statusRegisters[1] = 0x04;
    status.statusRegisters[2] = 0x20;
    status.statusRegisters[3] = 0x00;
    status.dc = -3;
    status.temperature = 76;

    juce::String report;
    ixa->devices[2].issueCount = 5; // the section only adds to what is there
    ixa->printPurAmpStrings(&report, 2, 1, &status);

    const std::string expected = joinLines({
        "",
        "Amp 2 Productcode: 1",
        "Amp 2 Hardware Version: 0.3",
        "Amp 2 Firmware Version: 1.2",
        "Amp 2 Serial: 258",
        "_PASS: Amp 2 status register 0 ",
        "",
        "\tAmpReady (1)", "\tVCLIP (1)", "\tICLIP (1)", "\tReserved (0)",
        "\tReserved (0)", "\tReserved (0)", "\tReserved (0)", "\tReserved (0)",
        "",
        "!FAIL: Amp 2 status register 1 ",
        "",
        "\tPlusHVOver (0)", "\tMinHVOver (0)", "\tVDROVer (1)", "\tPlusVOPOver (0)",
        "\tMinVOPOver (0)", "\tOverTemp (0)", "\tAmpFail (0)", "\tReserved (0)",
        "",
        "!FAIL: Amp 2 status register 2 ",
        "",
        "\tPlusHVUnder (0)", "\tMinHVUnder (0)", "\tVDRUnder (0)", "\tPlusVOPUnder (0)",
        "\tMinVOPUnder (0)", "\tUnderTemp (1)", "\tReserved (0)", "\tReserved (0)",
        "",
        "_PASS: Amp 2 status register 3 ",
        "",
        "\tDCError (0)", "\tOverloadError (0)", "\tFreqError (0)", "\tReserved (0)",
        "\tReserved (0)", "\tReserved (0)", "\tReserved (0)", "\tReserved (0)",
        "",
        "_PASS: Amp 2 +HV: 50V",
        "_PASS: Amp 2 -HV: 50V",
        "_PASS: Amp 2 +VDR: 12V",
        "_PASS: Amp 2 +VOP: 15V",
        "_PASS: Amp 2 -VOP: 15V",
        "_PASS: Amp 2 DC: -3V",
        "_PASS: Amp 2 FSW: 450000Hz",
        "!FAIL: Amp 2 Temperature: 76C",
    });
    EXPECT_EQ(report.toStdString(), expected);
    // One blank, four identity lines, four register blocks of 11 and eight measurements: 1 + 4 +
    // 44 + 8 = 57.
    EXPECT_EQ(splitLines(report).size(), 57u);
    // Three failures are added to the preset 5, so the count accumulates rather than being reset.
    EXPECT_EQ(ixa->devices[2].issueCount, 5 + 3);
    expectOtherCountsZero(2);
}

TEST_F(AmpReport, PurifiIdentityAndFswLinesOfTheFourthAmplifier)
{
    PurAmpStatus_t status = passingPurStatus();
    status.productCode = 1;
    status.hardwareVersion = 0.3f;
    status.firmwareVersion = 1.2f;
    status.serial = 258.0f;
    status.fsw = 450000;

    juce::String report;
    // Amplifier index 3 prints as Amp 4, while any failures would be counted on device 1.
    ixa->printPurAmpStrings(&report, 1, 3, &status);

    const std::string identity = joinLines({
        "",
        "Amp 4 Productcode: 1",
        "Amp 4 Hardware Version: 0.3",
        "Amp 4 Firmware Version: 1.2",
        "Amp 4 Serial: 258",
    });
    // Only the start of the report is compared, so the register and measurement lines play no part
    // here.
    EXPECT_EQ(report.toStdString().substr(0, identity.size()), identity);
    const auto lines = splitLines(report);
    // FSW prints unscaled with Hz. 450000 fits in six significant digits, so it appears in full
    // rather than in exponent form.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "_PASS: Amp 4 FSW: 450000Hz"), lines.end());
    EXPECT_EQ(ixa->devices[1].issueCount, 0);
}

TEST_F(AmpReport, IdentityLinesNeverCount)
{
    // Nonsense identity values, everything else inside the limits.
    PurAmpStatus_t status = passingPurStatus();
    status.productCode = 0x0F;
    status.hardwareVersion = -1.0f;
    status.firmwareVersion = 99.9f;
    status.serial = 0.0f;

    juce::String report;
    ixa->printPurAmpStrings(&report, 0, 0, &status);
    EXPECT_TRUE(failLines(report).empty()) << report;
    EXPECT_EQ(ixa->devices[0].issueCount, 0);
    // Identity values are printed without being judged: product code 0x0F appears in decimal as
    // 15, and the floats in their shortest form.
    EXPECT_TRUE(report.contains("Amp 1 Productcode: 15\nAmp 1 Hardware Version: -1\nAmp 1 Firmware Version: 99.9\n"));
}

TEST_F(AmpReport, AllZeroStatusesGiveSevenFailuresEach)
{
    const IxaAmpStatus_t ixaZero {};
    juce::String ixaReport;
    ixa->printIxaAmpStrings(&ixaReport, 3, 1, &ixaZero);
    // For nCore, register 0 passes at zero, while registers 1 and 2 fail because their pass values
    // need AmpReady and AmpEnable. Temperature 0 is inside 0 to 80, which leaves seven failures.
    EXPECT_EQ(failLines(ixaReport), (std::vector<std::string> {
        "!FAIL: Amp 2 status register 1 ",
        "!FAIL: Amp 2 status register 2 ",
        "!FAIL: Amp 2 +HV: 0V",
        "!FAIL: Amp 2 -HV: 0V",
        "!FAIL: Amp 2 +VDR: 0V",
        "!FAIL: Amp 2 +VOP: 0V",
        "!FAIL: Amp 2 -VOP: 0V",
    }));
    EXPECT_EQ(ixa->devices[3].issueCount, 7);

    const PurAmpStatus_t purZero {};
    juce::String purReport;
    ixa->printPurAmpStrings(&purReport, 4, 2, &purZero);
    // For Purifi, register 0 fails without AmpReady while registers 1 to 3 pass at zero. DC 0 and
    // temperature 0 pass, and FSW 0 is under its lower limit.
    EXPECT_EQ(failLines(purReport), (std::vector<std::string> {
        "!FAIL: Amp 3 status register 0 ",
        "!FAIL: Amp 3 +HV: 0V",
        "!FAIL: Amp 3 -HV: 0V",
        "!FAIL: Amp 3 +VDR: 0V",
        "!FAIL: Amp 3 +VOP: 0V",
        "!FAIL: Amp 3 -VOP: 0V",
        "!FAIL: Amp 3 FSW: 0Hz",
    }));
    EXPECT_EQ(ixa->devices[4].issueCount, 7);
    // Device 3's count is untouched by the Purifi section, which counts on device 4.
    EXPECT_EQ(ixa->devices[3].issueCount, 7);
}

TEST_F(AmpReport, PassingStatusesCountNothing)
{
    const IxaAmpStatus_t ixaStatus = passingIxaStatus();
    const PurAmpStatus_t purStatus = passingPurStatus();
    juce::String report;
    ixa->printIxaAmpStrings(&report, 1, 0, &ixaStatus);
    // Both kinds are written for the same device, so any single failure from either would show in
    // its count.
    ixa->printPurAmpStrings(&report, 1, 0, &purStatus);
    EXPECT_TRUE(failLines(report).empty()) << report;
    EXPECT_EQ(ixa->devices[1].issueCount, 0);
}

// One measurement changed from a passing status: the verdict, the printed value and
// the count of exactly that line.
struct LimitCase
{
    const char* name;
    std::function<void(IxaAmpStatus_t&)> changeIxa; // null for a Purifi case
    std::function<void(PurAmpStatus_t&)> changePur; // null for an nCore case
    // The prefix of expectedLine decides the expected count: "!FAIL" means exactly one failure,
    // anything else means none.
    std::string expectedLine;
};

// gtest prints parameters through PrintTo, so failure messages name the case instead of dumping
// its bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class AmpLimit : public AmpReport, public ::testing::WithParamInterface<LimitCase>
{
};

TEST_P(AmpLimit, IsJudgedInclusivelyOnTheRawValue)
{
    const LimitCase& c = GetParam();
    juce::String report;
    // Exactly one change function is set per case. The nCore path runs when changeIxa is set, and
    // changePur is used otherwise.
    if (c.changeIxa)
    {
        IxaAmpStatus_t status = passingIxaStatus();
        c.changeIxa(status);
        ixa->printIxaAmpStrings(&report, 1, 0, &status);
    }
    else
    {
        PurAmpStatus_t status = passingPurStatus();
        c.changePur(status);
        ixa->printPurAmpStrings(&report, 1, 0, &status);
    }

    const auto lines = splitLines(report);
    // The expected line must appear verbatim somewhere in the report.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.expectedLine), lines.end()) << report;
    const bool fails = c.expectedLine.rfind("!FAIL", 0) == 0;
    // Every other value passes, so the one changed measurement accounts for the whole count.
    EXPECT_EQ(ixa->devices[1].issueCount, fails ? 1 : 0);
}

// nCore limits are inclusive and apply to the raw reading: HV 35 to 101, VDR 110 to 180 (printed
// ×0.1), VOP 71 to 130 (printed ×0.2) and temperature 0 to 80.
INSTANTIATE_TEST_SUITE_P(NCore, AmpLimit, ::testing::Values(
    LimitCase { "PlusHV35", [](auto& s) { s.plusHV = 35; }, nullptr, "_PASS: Amp 1 +HV: 35V" },
    LimitCase { "PlusHV101", [](auto& s) { s.plusHV = 101; }, nullptr, "_PASS: Amp 1 +HV: 101V" },
    LimitCase { "PlusHV34", [](auto& s) { s.plusHV = 34; }, nullptr, "!FAIL: Amp 1 +HV: 34V" },
    LimitCase { "PlusHV102", [](auto& s) { s.plusHV = 102; }, nullptr, "!FAIL: Amp 1 +HV: 102V" },
    LimitCase { "MinusHV34", [](auto& s) { s.minusHV = 34; }, nullptr, "!FAIL: Amp 1 -HV: 34V" },
    LimitCase { "MinusHV101", [](auto& s) { s.minusHV = 101; }, nullptr, "_PASS: Amp 1 -HV: 101V" },
    LimitCase { "PlusVDR110", [](auto& s) { s.plusVDR = 110; }, nullptr, "_PASS: Amp 1 +VDR: 11V" },
    LimitCase { "PlusVDR180", [](auto& s) { s.plusVDR = 180; }, nullptr, "_PASS: Amp 1 +VDR: 18V" },
    LimitCase { "PlusVDR109", [](auto& s) { s.plusVDR = 109; }, nullptr, "!FAIL: Amp 1 +VDR: 10.9V" },
    LimitCase { "PlusVDR181", [](auto& s) { s.plusVDR = 181; }, nullptr, "!FAIL: Amp 1 +VDR: 18.1V" },
    LimitCase { "PlusVDR113", [](auto& s) { s.plusVDR = 113; }, nullptr, "_PASS: Amp 1 +VDR: 11.3V" },
    LimitCase { "PlusVOP71", [](auto& s) { s.plusVOP = 71; }, nullptr, "_PASS: Amp 1 +VOP: 14.2V" },
    LimitCase { "PlusVOP70", [](auto& s) { s.plusVOP = 70; }, nullptr, "!FAIL: Amp 1 +VOP: 14V" },
    LimitCase { "PlusVOP130", [](auto& s) { s.plusVOP = 130; }, nullptr, "_PASS: Amp 1 +VOP: 26V" },
    LimitCase { "PlusVOP131", [](auto& s) { s.plusVOP = 131; }, nullptr, "!FAIL: Amp 1 +VOP: 26.2V" },
    LimitCase { "MinusVOP70", [](auto& s) { s.minusVOP = 70; }, nullptr, "!FAIL: Amp 1 -VOP: 14V" },
    LimitCase { "MinusVOP130", [](auto& s) { s.minusVOP = 130; }, nullptr, "_PASS: Amp 1 -VOP: 26V" },
    LimitCase { "Temperature0", [](auto& s) { s.temperature = 0; }, nullptr, "_PASS: Amp 1 Temperature: 0C" },
    LimitCase { "Temperature80", [](auto& s) { s.temperature = 80; }, nullptr, "_PASS: Amp 1 Temperature: 80C" },
    LimitCase { "Temperature81", [](auto& s) { s.temperature = 81; }, nullptr, "!FAIL: Amp 1 Temperature: 81C" },
    LimitCase { "Temperature255", [](auto& s) { s.temperature = 255; }, nullptr,
                "!FAIL: Amp 1 Temperature: 255C" }),
    [](const auto& info) { return std::string(info.param.name); });

// The cases bound Purifi limits at HV 20 to 75, VDR 9.5 to 15.5, VOP 11 to 20, DC -12 to 12 and
// FSW 300000 to 750000. Temperature passes at 75 and fails at 80. Large FSW values print in
// exponent form: 65535 × 250 = 16383750 appears as 1.63838e+07Hz.
INSTANTIATE_TEST_SUITE_P(Purifi, AmpLimit, ::testing::Values(
    LimitCase { "PlusHV20", nullptr, [](auto& s) { s.plusHV = 20; }, "_PASS: Amp 1 +HV: 20V" },
    LimitCase { "PlusHV75", nullptr, [](auto& s) { s.plusHV = 75; }, "_PASS: Amp 1 +HV: 75V" },
    LimitCase { "PlusHV19", nullptr, [](auto& s) { s.plusHV = 19; }, "!FAIL: Amp 1 +HV: 19V" },
    LimitCase { "MinusHV76", nullptr, [](auto& s) { s.minusHV = 76; }, "!FAIL: Amp 1 -HV: 76V" },
    LimitCase { "PlusVDR9p5", nullptr, [](auto& s) { s.plusVDR = 9.5f; }, "_PASS: Amp 1 +VDR: 9.5V" },
    LimitCase { "PlusVDR15p5", nullptr, [](auto& s) { s.plusVDR = 15.5f; }, "_PASS: Amp 1 +VDR: 15.5V" },
    LimitCase { "PlusVDR9", nullptr, [](auto& s) { s.plusVDR = 9.0f; }, "!FAIL: Amp 1 +VDR: 9V" },
    LimitCase { "PlusVDR16", nullptr, [](auto& s) { s.plusVDR = 16.0f; }, "!FAIL: Amp 1 +VDR: 16V" },
    LimitCase { "PlusVOP11", nullptr, [](auto& s) { s.plusVOP = 11.0f; }, "_PASS: Amp 1 +VOP: 11V" },
    LimitCase { "PlusVOP20", nullptr, [](auto& s) { s.plusVOP = 20.0f; }, "_PASS: Amp 1 +VOP: 20V" },
    LimitCase { "PlusVOP10", nullptr, [](auto& s) { s.plusVOP = 10.0f; }, "!FAIL: Amp 1 +VOP: 10V" },
    LimitCase { "PlusVOP21", nullptr, [](auto& s) { s.plusVOP = 21.0f; }, "!FAIL: Amp 1 +VOP: 21V" },
    LimitCase { "MinusVOP11", nullptr, [](auto& s) { s.minusVOP = 11.0f; }, "_PASS: Amp 1 -VOP: 11V" },
    LimitCase { "MinusVOP20", nullptr, [](auto& s) { s.minusVOP = 20.0f; }, "_PASS: Amp 1 -VOP: 20V" },
    LimitCase { "MinusVOP10", nullptr, [](auto& s) { s.minusVOP = 10.0f; }, "!FAIL: Amp 1 -VOP: 10V" },
    LimitCase { "MinusVOP21", nullptr, [](auto& s) { s.minusVOP = 21.0f; }, "!FAIL: Amp 1 -VOP: 21V" },
    LimitCase { "DcMinus12", nullptr, [](auto& s) { s.dc = -12; }, "_PASS: Amp 1 DC: -12V" },
    LimitCase { "Dc12", nullptr, [](auto& s) { s.dc = 12; }, "_PASS: Amp 1 DC: 12V" },
    LimitCase { "DcMinus13", nullptr, [](auto& s) { s.dc = -13; }, "!FAIL: Amp 1 DC: -13V" },
    LimitCase { "Dc13", nullptr, [](auto& s) { s.dc = 13; }, "!FAIL: Amp 1 DC: 13V" },
    LimitCase { "DcMinus128", nullptr, [](auto& s) { s.dc = -128; }, "!FAIL: Amp 1 DC: -128V" },
    LimitCase { "Fsw300000", nullptr, [](auto& s) { s.fsw = 300000; }, "_PASS: Amp 1 FSW: 300000Hz" },
    LimitCase { "Fsw750000", nullptr, [](auto& s) { s.fsw = 750000; }, "_PASS: Amp 1 FSW: 750000Hz" },
    LimitCase { "Fsw299750", nullptr, [](auto& s) { s.fsw = 299750; }, "!FAIL: Amp 1 FSW: 299750Hz" },
    LimitCase { "Fsw750250", nullptr, [](auto& s) { s.fsw = 750250; }, "!FAIL: Amp 1 FSW: 750250Hz" },
    LimitCase { "Fsw1000000", nullptr, [](auto& s) { s.fsw = 1000000; }, "!FAIL: Amp 1 FSW: 1e+06Hz" },
    LimitCase { "FswLargest", nullptr, [](auto& s) { s.fsw = 65535u * 250u; }, "!FAIL: Amp 1 FSW: 1.63838e+07Hz" },
    LimitCase { "Temperature75", nullptr, [](auto& s) { s.temperature = 75; }, "_PASS: Amp 1 Temperature: 75C" },
    LimitCase { "Temperature80", nullptr, [](auto& s) { s.temperature = 80; }, "!FAIL: Amp 1 Temperature: 80C" }),
    [](const auto& info) { return std::string(info.param.name); });

// One status register: its verdict against the kind's mask and pass value, and its bit
// lines, which always show the raw value.
struct RegisterCase
{
    const char* name;
    bool isPurifi;
    // This is an index into the chosen kind's own register array.
    uint8_t registerIndex;
    uint8_t value;
    bool passes;
};

void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

class AmpRegister : public AmpReport, public ::testing::WithParamInterface<RegisterCase>
{
};

TEST_P(AmpRegister, IsJudgedByMaskAndPassValue)
{
    const RegisterCase& c = GetParam();
    IxaAmpStatus_t ixaStatus {};
    PurAmpStatus_t purStatus {};
    // The value is written into both statuses, but only the chosen kind's status reaches
    // ampRegString; the other pointer is null.
    ixaStatus.statusRegisters[c.isPurifi ? 0 : c.registerIndex] = c.value;
    purStatus.statusRegisters[c.isPurifi ? c.registerIndex : 0] = c.value;

    // The arguments are device 6 and amplifier index 2, which prints as Amp 3. The bool selects
    // the Purifi table and with it which status pointer is read.
    const juce::String block = c.isPurifi ? ixa->ampRegString(6, 2, c.registerIndex, true, nullptr, &purStatus)
                                          : ixa->ampRegString(6, 2, c.registerIndex, false, &ixaStatus, nullptr);
    const auto lines = splitLines(block);
    // A block always has 11 lines: the verdict header, a blank, one line for each of bits 0 to 7,
    // and a closing blank.
    ASSERT_EQ(lines.size(), 11u) << block;
    EXPECT_EQ(lines[0], std::string(c.passes ? "_PASS" : "!FAIL") + ": Amp 3 status register "
                            + std::to_string(c.registerIndex) + " ");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[10], "");
    for (int bit = 0; bit < 8; ++bit)
    {
        const std::string& line = lines[static_cast<size_t>(bit) + 2];
        // Each bit line ends in the raw bit whatever the verdict: value 0x05 shows (1) on bits 0
        // and 2.
        const std::string shown = ((c.value >> bit) & 1) != 0 ? " (1)" : " (0)";
        // ASSERT stops the loop before substr would throw on a line shorter than its expected
        // suffix.
        ASSERT_GE(line.size(), shown.size() + 1);
        EXPECT_EQ(line[0], '\t');
        EXPECT_EQ(line.substr(line.size() - shown.size()), shown) << "bit " << bit;
    }
    // ampRegString counts a failing register on its device by itself, with no section around it.
    EXPECT_EQ(ixa->devices[6].issueCount, c.passes ? 0 : 1);
    expectOtherCountsZero(6);
}

// As the cases show, nCore register 0 passes at 0, register 1 needs exactly 0x04 and register 2
// exactly 0x01. Purifi register 0 passes with bit 0 set even when every other bit is set too, and
// Purifi registers 1 and 3 pass at 0.
INSTANTIATE_TEST_SUITE_P(Tables, AmpRegister, ::testing::Values(
    RegisterCase { "NCore0Clear", false, 0, 0x00, true },
    RegisterCase { "NCore0DcError", false, 0, 0x01, false },
    RegisterCase { "NCore0AmpFail", false, 0, 0x80, false },
    RegisterCase { "NCore1OnlyAmpReady", false, 1, 0x04, true },
    RegisterCase { "NCore1AmpReadyAndVdrOver", false, 1, 0x05, false },
    RegisterCase { "NCore1Clear", false, 1, 0x00, false },
    RegisterCase { "NCore1Blb7AndAmpReady", false, 1, 0x84, false },
    RegisterCase { "NCore2OnlyAmpEnable", false, 2, 0x01, true },
    RegisterCase { "NCore2ReservedBitToo", false, 2, 0x81, false },
    RegisterCase { "NCore2Clear", false, 2, 0x00, false },
    RegisterCase { "Purifi0ClipsWithAmpReady", true, 0, 0x07, true },
    RegisterCase { "Purifi0AllBits", true, 0, 0xFF, true },
    RegisterCase { "Purifi0ClipsWithoutAmpReady", true, 0, 0x06, false },
    RegisterCase { "Purifi0Clear", true, 0, 0x00, false },
    RegisterCase { "Purifi1Clear", true, 1, 0x00, true },
    RegisterCase { "Purifi1Reserved", true, 1, 0x80, false },
    RegisterCase { "Purifi2UnderTemp", true, 2, 0x20, false },
    RegisterCase { "Purifi3Clear", true, 3, 0x00, true },
    RegisterCase { "Purifi3DcError", true, 3, 0x01, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AmpReport, PurifiRegisterZeroShowsClipBitsWhilePassing)
{
    PurAmpStatus_t status {};
    status.statusRegisters[0] = 0x07;
    // The block returned on its own ends with its closing blank line, the same as inside a full
    // section.
    EXPECT_EQ(ixa->ampRegString(0, 0, 0, true, nullptr, &status).toStdString(), joinLines({
        "_PASS: Amp 1 status register 0 ",
        "",
        "\tAmpReady (1)", "\tVCLIP (1)", "\tICLIP (1)", "\tReserved (0)",
        "\tReserved (0)", "\tReserved (0)", "\tReserved (0)", "\tReserved (0)",
        "",
    }));
}

TEST_F(AmpReport, MeasurementLineFormsTheProductInSinglePrecision)
{
    // 113 * 0.1f and 71 * 0.2f are not exact; six significant digits hide the error.
    EXPECT_EQ(ixa->ampString(5, "+VDR", "V", 0, 110.0f, 180.0f, 113.0f, 0.1f).toStdString(), "_PASS: Amp 1 +VDR: 11.3V\n");
    EXPECT_EQ(ixa->ampString(5, "-VOP", "V", 1, 71.0f, 130.0f, 71.0f, 0.2f).toStdString(), "_PASS: Amp 2 -VOP: 14.2V\n");
    // Raw 2 is above the upper limit of 1, so this line fails. It is the only count on device 5,
    // since the two lines before it pass.
    EXPECT_EQ(ixa->ampString(5, "X", "u", 3, 0.0f, 1.0f, 2.0f, 1.0f).toStdString(), "!FAIL: Amp 4 X: 2u\n");
    EXPECT_EQ(ixa->devices[5].issueCount, 1);
}

} // namespace
