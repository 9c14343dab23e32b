// The amplifier sections of the report: every status register bit by bit and every
// measurement, each judged "_PASS" or "!FAIL" against fixed masks and limits. Each
// "!FAIL" counts into the issueCount of the device being rendered.
#include "IxaInterface.h"
#include "ReportFormat.h"

namespace IxaAudio
{
namespace
{

// The name tables hold eight names per register, so ampRegString finds a bit's name at register *
// 8 + bit.
constexpr int ixaRegisterCount = 3;
constexpr int purRegisterCount = 4;

// A register passes when (value & mask) == pass.
constexpr uint8_t regMask[ixaRegisterCount] = { 0xFF, 0xFF, 0xFF };
// Traced through the name table: register 0 passes only at zero, register 1 only when AmpReady
// alone is set (0x04 is bit 2), register 2 only when AmpEnable alone is set.
constexpr uint8_t regPass[ixaRegisterCount] = { 0x00, 0x04, 0x01 };
// Used whenever isPurifi is set: register 0 keeps only bit 0, AmpReady, so it passes whenever
// AmpReady is set, whatever VCLIP or ICLIP show; registers 1 to 3 pass only at zero.
constexpr uint8_t zqtRegMask[purRegisterCount] = { 0x01, 0xFF, 0xFF, 0xFF };
constexpr uint8_t zqtRegPass[purRegisterCount] = { 0x01, 0x00, 0x00, 0x00 };

// Bit names, indexed by register * 8 + bit.
constexpr const char* ixaAmpRegNames[ixaRegisterCount * 8] = {
    "DCError", "PlusHVOver", "MinHVOver", "PlusHVUnder", "MinHVUnder", "OverloadError", "FreqError", "AmpFail",
    "VDROver", "VDRUnder", "AmpReady", "OverTemp", "FeedbackError", "VopError", "Blb6", "Blb7",
    "AmpEnable", "PlusVOPOver", "MinVOPOver", "PlusVOPUnder", "MinVOPUnder", "Reserved", "Reserved", "Reserved",
};

// The same names sit at different bits than in the other table, so the name table must match the
// register set chosen.
constexpr const char* purAmpRegNames[purRegisterCount * 8] = {
    "AmpReady", "VCLIP", "ICLIP", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",
    "PlusHVOver", "MinHVOver", "VDROVer", "PlusVOPOver", "MinVOPOver", "OverTemp", "AmpFail", "Reserved",
    "PlusHVUnder", "MinHVUnder", "VDRUnder", "PlusVOPUnder", "MinVOPUnder", "UnderTemp", "Reserved", "Reserved",
    "DCError", "OverloadError", "FreqError", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",
};

// Measurements are judged on the raw value and printed as raw value * scale.
struct IxaLimit
{
    const char* label;
    const char* unit;
    float minimum;
    float maximum;
    float scale;
    // Read with status->*field in printIxaAmpStrings; every listed member is uint8_t, so raw
    // values run 0 to 255.
    uint8_t IxaAmpStatus_t::*field;
};

// Example: a raw +VDR of 150 lies within 110 to 180, passes and prints as 15 V; raw 100 fails
// although it would print as 10 V. Changing a scale changes only the printed value.
constexpr IxaLimit ixaLimits[] = {
    { "+HV", "V", 35.0f, 101.0f, 1.0f, &IxaAmpStatus_t::plusHV },
    { "-HV", "V", 35.0f, 101.0f, 1.0f, &IxaAmpStatus_t::minusHV },
    { "+VDR", "V", 110.0f, 180.0f, 0.1f, &IxaAmpStatus_t::plusVDR },
    { "+VOP", "V", 71.0f, 130.0f, 0.2f, &IxaAmpStatus_t::plusVOP },
    { "-VOP", "V", 71.0f, 130.0f, 0.2f, &IxaAmpStatus_t::minusVOP },
    { "Temperature", "C", 0.0f, 80.0f, 1.0f, &IxaAmpStatus_t::temperature },
};

struct PurLimit
{
    const char* label;
    const char* unit;
    float minimum;
    float maximum;
    // Captureless lambdas convert to plain function pointers, which keeps the table constexpr;
    // each returns the decoded value, judged and printed unscaled.
    float (*value)(const PurAmpStatus_t&);
};

// FSW is judged in hertz: a decoded 400000 passes, 250000 fails. DC is signed and passes down to
// -12.
constexpr PurLimit purLimits[] = {
    { "+HV", "V", 20.0f, 75.0f, [](const PurAmpStatus_t& s) { return static_cast<float>(s.plusHV); } },
    { "-HV", "V", 20.0f, 75.0f, [](const PurAmpStatus_t& s) { return static_cast<float>(s.minusHV); } },
    { "+VDR", "V", 9.5f, 15.5f, [](const PurAmpStatus_t& s) { return s.plusVDR; } },
    { "+VOP", "V", 11.0f, 20.0f, [](const PurAmpStatus_t& s) { return s.plusVOP; } },
    { "-VOP", "V", 11.0f, 20.0f, [](const PurAmpStatus_t& s) { return s.minusVOP; } },
    { "DC", "V", -12.0f, 12.0f, [](const PurAmpStatus_t& s) { return static_cast<float>(s.dc); } },
    { "FSW", "Hz", 300000.0f, 750000.0f, [](const PurAmpStatus_t& s) { return static_cast<float>(s.fsw); } },
    { "Temperature", "C", 0.0f, 75.0f, [](const PurAmpStatus_t& s) { return static_cast<float>(s.temperature); } },
};

juce::String ampNumber(uint8_t amplifierIndex)
{
    // Amplifiers print counted from 1: index 0 becomes "Amp 1"; widening to int makes index 255
    // print as 256 instead of wrapping.
    return juce::String(static_cast<int>(amplifierIndex) + 1);
}

} // namespace

// Only the status pointer that matches isPurifi is read; both callers pass nullptr for the other.
juce::String IxaInterface::ampRegString(int deviceIndex, uint8_t amplifierIndex, uint8_t registerIndex, bool isPurifi,
                                        const IxaAmpStatus_t* ixaStatus, const PurAmpStatus_t* purStatus)
{
    // The index must lie below the chosen register count; jassert checks this only where
    // assertions are enabled.
    jassert(isPurifi ? registerIndex < purRegisterCount : registerIndex < ixaRegisterCount);

    const uint8_t value = isPurifi ? purStatus->statusRegisters[registerIndex] : ixaStatus->statusRegisters[registerIndex];
    const uint8_t mask = isPurifi ? zqtRegMask[registerIndex] : regMask[registerIndex];
    const uint8_t pass = isPurifi ? zqtRegPass[registerIndex] : regPass[registerIndex];
    const char* const* names = isPurifi ? purAmpRegNames : ixaAmpRegNames;

    // Example: an nCore register 1 reading 0x0C keeps all bits under mask 0xFF, differs from 0x04,
    // fails and adds one issue; 0x04 alone passes.
    const bool passed = (value & mask) == pass;
    if (! passed)
        ++devices[deviceIndex].issueCount;

    juce::String text;
    text << (passed ? "_PASS" : "!FAIL") << ": Amp " << ampNumber(amplifierIndex)
         << " status register " << static_cast<int>(registerIndex) << " \n\n";
    // All eight bits are listed, bit 0 first, whatever the verdict, so a failing line shows which
    // bits differ.
    for (int bit = 0; bit < 8; ++bit)
        text << "\t" << names[registerIndex * 8 + bit] << " (" << (((value >> bit) & 1) != 0 ? "1" : "0") << ")\n";
    text << "\n";
    return text;
}

juce::String IxaInterface::ampString(int deviceIndex, const juce::String& label, const juce::String& unit,
                                     uint8_t amplifierIndex, float minimum, float maximum, float value, float scale)
{
    // Inclusive at both ends; a NaN value fails both comparisons and so counts as a failure.
    const bool passed = minimum <= value && value <= maximum;
    if (! passed)
        ++devices[deviceIndex].issueCount;

    // The product is formed in single precision, as the device values are floats.
    const float scaled = value * scale;

    juce::String text;
    // reportFloat takes a double, so the single-precision product is widened only after it has
    // been rounded.
    text << (passed ? "_PASS" : "!FAIL") << ": Amp " << ampNumber(amplifierIndex) << " " << label << ": "
         << reportFloat(static_cast<double>(scaled)) << unit << "\n";
    return text;
}

void IxaInterface::printIxaAmpStrings(juce::String* report, int deviceIndex, uint8_t amplifierIndex,
                                      const IxaAmpStatus_t* status)
{
    *report << "\n";
    // Register lines come before measurements; every failing line in either loop adds one to the
    // issueCount of deviceIndex, which must name an existing record.
    for (uint8_t reg = 0; reg < ixaRegisterCount; ++reg)
        *report << ampRegString(deviceIndex, amplifierIndex, reg, false, status, nullptr);

    for (const auto& limit : ixaLimits)
        *report << ampString(deviceIndex, limit.label, limit.unit, amplifierIndex, limit.minimum, limit.maximum,
                             static_cast<float>(status->*limit.field), limit.scale);
}

void IxaInterface::printPurAmpStrings(juce::String* report, int deviceIndex, uint8_t amplifierIndex,
                                      const PurAmpStatus_t* status)
{
    // The product, version and serial lines are never judged; only the register and measurement
    // lines below can add issues.
    const juce::String amp = "Amp " + ampNumber(amplifierIndex);

    *report << "\n"
            << amp << " Productcode: " << static_cast<int>(status->productCode) << "\n"
            << amp << " Hardware Version: " << reportFloat(status->hardwareVersion) << "\n"
            << amp << " Firmware Version: " << reportFloat(status->firmwareVersion) << "\n"
            << amp << " Serial: " << reportFloat(status->serial) << "\n";

    for (uint8_t reg = 0; reg < purRegisterCount; ++reg)
        *report << ampRegString(deviceIndex, amplifierIndex, reg, true, nullptr, status);

    // Scale 1, since purLimits already return decoded units.
    for (const auto& limit : purLimits)
        *report << ampString(deviceIndex, limit.label, limit.unit, amplifierIndex, limit.minimum, limit.maximum,
                             limit.value(*status), 1.0f);
}

void IxaInterface::printAmpNotRead(juce::String* report, int deviceIndex, uint8_t amplifierIndex)
{
    // Values the refresh did not read are no measurement: one failed check in their place.
    ++devices[deviceIndex].issueCount;
    *report << "\n!FAIL: Amp " << ampNumber(amplifierIndex) << " not read\n";
}

} // namespace IxaAudio
