/*
 * Turns a scenario JSON document into a Scenario and checks each field as it is read. At the first
 * bad field it throws ScenarioError with a path such as "devices[2].amplifier.kind".
 * parseScenarioText parses the text, and parseScenario reads the top level and hands each device
 * and each fault to its own parser. Small helpers turn JSON numbers, hexadecimal strings, versions
 * and byte blocks into checked values. Unknown keys are rejected at every object level, so a
 * misspelt field fails instead of being ignored.
 */
#include "Scenario.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>

namespace IxaSim
{
namespace
{

using nlohmann::json;

// Limits both the size of the devices array and reportedCount.
constexpr int maxDevices = 16;
constexpr int defaultBootTimeMs = 1000;

// Maps the names accepted for a fault's kind to FaultKind. The error message in parseFault lists
// the same names.
const std::map<std::string, FaultKind> faultKinds {
    { "noReply", FaultKind::noReply },         { "nak", FaultKind::nak },
    { "badCheck", FaultKind::badCheck },       { "shortData", FaultKind::shortData },
    { "cutFrame", FaultKind::cutFrame },       { "broadcastBefore", FaultKind::broadcastBefore },
    { "extraBytes", FaultKind::extraBytes },   { "delay", FaultKind::delay },
    { "replaceData", FaultKind::replaceData }, { "hangUp", FaultKind::hangUp },
};

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw ScenarioError(where + ": " + what);
}

// Only checks that each key present is allowed. Callers check required keys themselves.
void requireObject(const json& value, const std::string& where, std::initializer_list<const char*> keys)
{
    if (! value.is_object())
        fail(where, "must be an object");
    for (const auto& item : value.items())
        if (std::none_of(keys.begin(), keys.end(), [&](const char* key) { return item.key() == key; }))
            fail(where + "." + item.key(), "unknown key");
}

// A number, or a string "0x.." / decimal, within [low, high].
long long integer(const json& value, const std::string& where, long long low, long long high)
{
    long long number = 0;
    // Only integer JSON numbers are taken; a float such as 1.5 is refused.
    if (value.is_number_integer())
        number = value.get<long long>();
    else if (value.is_string())
    {
        const auto text = value.get<std::string>();
        try
        {
            std::size_t used = 0;
            // Base 0 lets stoll read a "0x" prefix, so "0x1F" gives 31. used must reach the end of
            // the text, so "12ab" is refused. Text with no digits, or out of long long range,
            // throws and is caught below.
            number = std::stoll(text, &used, 0);
            if (used != text.size())
                fail(where, "not a number: \"" + text + "\"");
        }
        catch (const std::logic_error&)
        {
            fail(where, "not a number: \"" + text + "\"");
        }
    }
    else
        fail(where, "must be an integer");
    // The range check comes after parsing, so text such as "-1" gets this far and then fails for a
    // byte.
    if (number < low || number > high)
        fail(where, "must lie between " + std::to_string(low) + " and " + std::to_string(high));
    return number;
}

std::uint8_t byteValue(const json& value, const std::string& where)
{
    return static_cast<std::uint8_t>(integer(value, where, 0, 255));
}

std::uint32_t value24(const json& value, const std::string& where)
{
    return static_cast<std::uint32_t>(integer(value, where, 0, 0xFFFFFF));
}

int milliseconds(const json& value, const std::string& where)
{
    return static_cast<int>(integer(value, where, 0, 3600000));
}

std::uint8_t version(const json& value, const std::string& where)
{
    const auto bad = [&] { fail(where, "must be a version \"major.minor\", each 0-15"); };
    if (! value.is_string())
        bad();
    const auto text = value.get<std::string>();
    const auto dot = text.find('.');
    // Rejects a missing dot or an empty side, so "1.", ".2" and "12" fail. "1.2.3" fails too,
    // because "2.3" is not digits.
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
        bad();
    const auto isDigits = [](const std::string& part) {
        return part.size() <= 2 && std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    const auto major = text.substr(0, dot), minor = text.substr(dot + 1);
    // stoi runs only after isDigits has passed, so it cannot throw here. "16.0" fails on the
    // range.
    if (! isDigits(major) || ! isDigits(minor) || std::stoi(major) > 15 || std::stoi(minor) > 15)
        bad();
    // Major goes in the high nibble and minor in the low: "1.2" gives 0x12, the inverse of
    // versionText.
    return static_cast<std::uint8_t>(std::stoi(major) << 4 | std::stoi(minor));
}

std::vector<std::uint8_t> bytes(const json& value, const std::string& where)
{
    std::vector<std::uint8_t> result;
    // An array gives one checked byte per element, with the element's index in the error path.
    if (value.is_array())
    {
        for (std::size_t i = 0; i < value.size(); ++i)
            result.push_back(byteValue(value[i], where + "[" + std::to_string(i) + "]"));
        return result;
    }
    if (! value.is_string())
        fail(where, "must be an array of bytes or a string of hexadecimal pairs");
    std::string digits;
    // Whitespace is skipped anywhere, even inside a pair: "0a 1B" and "0 a1b" both give 0A 1B.
    for (const char c : value.get<std::string>())
    {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (! std::isspace(static_cast<unsigned char>(c)))
            fail(where, std::string("not a hexadecimal digit: '") + c + "'");
    }
    // Pairs are taken from the digits that remain once whitespace is dropped, so an odd count
    // cannot be split.
    if (digits.size() % 2 != 0)
        fail(where, "odd number of hexadecimal digits");
    for (std::size_t i = 0; i < digits.size(); i += 2)
        result.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return result;
}

template <std::size_t size>
std::array<std::uint8_t, size> block(const json& value, const std::string& where)
{
    const auto content = bytes(value, where);
    // The size must match exactly. A shorter block is refused, not padded with zeros.
    if (content.size() != size)
        fail(where, "must hold exactly " + std::to_string(size) + " bytes");
    std::array<std::uint8_t, size> result {};
    std::copy(content.begin(), content.end(), result.begin());
    return result;
}

template <std::size_t count, std::size_t size>
std::array<std::array<std::uint8_t, size>, count> blocks(const json& value, const std::string& where)
{
    // Checks the outer count here, while block checks each inner size. ncore therefore needs
    // exactly two blocks of 11 bytes.
    if (! value.is_array() || value.size() != count)
        fail(where, "must be an array of " + std::to_string(count) + " blocks");
    std::array<std::array<std::uint8_t, size>, count> result {};
    for (std::size_t i = 0; i < count; ++i)
        result[i] = block<size>(value[i], where + "[" + std::to_string(i) + "]");
    return result;
}

float number(const json& value, const std::string& where)
{
    if (! value.is_number())
        fail(where, "must be a number");
    // Integer JSON values pass is_number too and are converted to float.
    return value.get<float>();
}

ZqtSpec parseZqt(const json& value, const std::string& where)
{
    requireObject(value, where, { "hardware", "app", "boot", "serial", "operatingMinutes", "errors" });
    ZqtSpec zqt;
    // Keys absent from the object keep the defaults of ZqtSpec.
    for (const auto& item : value.items())
    {
        const auto& key = item.key();
        const auto at = where + "." + key;
        if (key == "hardware") zqt.hardware = version(item.value(), at);
        else if (key == "app") zqt.app = version(item.value(), at);
        else if (key == "boot") zqt.boot = version(item.value(), at);
        else if (key == "serial") zqt.serial = value24(item.value(), at);
        else if (key == "operatingMinutes") zqt.operatingMinutes = value24(item.value(), at);
        else if (key == "errors") zqt.errors = byteValue(item.value(), at);
    }
    return zqt;
}

void parseAmplifier(const json& value, const std::string& where, DeviceSpec& device)
{
    requireObject(value, where, { "kind", "ncore", "purifi", "probe" });
    // kind defaults to "none" when absent.
    const auto kind = value.value("kind", json("none"));
    if (kind == "none") device.amplifierKind = AmplifierKind::none;
    else if (kind == "ncore") device.amplifierKind = AmplifierKind::ncore;
    else if (kind == "purifi") device.amplifierKind = AmplifierKind::purifi;
    else fail(where + ".kind", "must be \"none\", \"ncore\" or \"purifi\"");

    // Both block sets are parsed whatever the kind, so a scenario may carry data for a kind it
    // does not use.
    if (value.contains("ncore"))
        device.ncore = blocks<2, 11>(value["ncore"], where + ".ncore");
    if (value.contains("purifi"))
        device.purifi = blocks<4, 23>(value["purifi"], where + ".purifi");

    // The probe tells the amplifier kind: byte 8 = 5 for nCore, byte 0 low nibble 1 for Purifi.
    device.probe = {};
    // The default probe is built only after the Purifi blocks have been read, because for Purifi
    // it is the first 11 bytes of their first block. An explicit probe, applied last, replaces
    // this default.
    if (device.amplifierKind == AmplifierKind::ncore)
        device.probe[8] = 5;
    else if (device.amplifierKind == AmplifierKind::purifi)
        std::copy_n(device.purifi[0].begin(), device.probe.size(), device.probe.begin());
    if (value.contains("probe"))
        device.probe = block<11>(value["probe"], where + ".probe");
}

DeviceSpec parseDevice(const json& value, const std::string& where, int defaultBootTimeMs)
{
    requireObject(value, where, { "id", "hardware", "picApp", "picBoot", "dspApp", "dspBoot", "coefFormat", "serial",
                                  "tweeterSerial", "midSerial", "operatingMinutes", "crcErrors", "power", "sampleRate",
                                  "lockRate", "zqt", "amplifier", "zqtAmplifiers", "eeprom", "volume", "bootTimeMs",
                                  "replugMs", "bootingAtStartMs", "dspBootSeenByPic" });
    // id is the only required key. It is checked before the loop because the loop only sees keys
    // that are present.
    if (! value.contains("id"))
        fail(where + ".id", "missing");
    DeviceSpec device;
    // The scenario's boot time is the default, and a device's own bootTimeMs overrides it.
    device.bootTimeMs = defaultBootTimeMs;
    bool replugGiven = false;
    for (const auto& item : value.items())
    {
        const auto& key = item.key();
        const auto& field = item.value();
        const auto at = where + "." + key;
        if (key == "id") device.id = byteValue(field, at);
        else if (key == "hardware") device.hardware = version(field, at);
        else if (key == "picApp") device.picApp = version(field, at);
        else if (key == "picBoot") device.picBoot = version(field, at);
        else if (key == "dspApp") device.dspApp = version(field, at);
        else if (key == "dspBoot") device.dspBoot = version(field, at);
        else if (key == "coefFormat") device.coefFormat = version(field, at);
        else if (key == "serial") device.serial = value24(field, at);
        else if (key == "tweeterSerial") device.tweeterSerial = value24(field, at);
        else if (key == "midSerial") device.midSerial = value24(field, at);
        else if (key == "operatingMinutes") device.operatingMinutes = value24(field, at);
        else if (key == "crcErrors") device.crcErrors = byteValue(field, at);
        else if (key == "power") device.power = byteValue(field, at);
        else if (key == "sampleRate") device.sampleRate = number(field, at);
        else if (key == "lockRate") device.lockRate = number(field, at);
        else if (key == "zqt") device.zqt = parseZqt(field, at);
        else if (key == "amplifier") parseAmplifier(field, at, device);
        else if (key == "zqtAmplifiers") device.zqtAmplifiers = blocks<4, 23>(field, at);
        else if (key == "eeprom") device.eeprom = block<64>(field, at);
        else if (key == "volume") device.volume = byteValue(field, at);
        else if (key == "bootTimeMs") device.bootTimeMs = milliseconds(field, at);
        else if (key == "replugMs") { device.replugMs = milliseconds(field, at); replugGiven = true; }
        else if (key == "bootingAtStartMs") device.bootingAtStartMs = milliseconds(field, at);
        else if (key == "dspBootSeenByPic") device.dspBootSeenByPic = version(field, at);
    }
    // Unless given, replugMs follows the device's final boot time, whatever order the keys came
    // in. For example, bootTimeMs 500 without replugMs gives replugMs 500.
    if (! replugGiven)
        device.replugMs = device.bootTimeMs;
    return device;
}

FaultSpec parseFault(const json& value, const std::string& where, int deviceCount)
{
    requireObject(value, where, { "kind", "device", "subaddress", "request", "nth", "bytes", "ms", "afterFrames",
                                  "reconnectMs", "data" });
    FaultSpec fault;
    // kind must be present, a string and a known name before anything else is read, because the
    // required-field checks below depend on it.
    if (! value.contains("kind") || ! value["kind"].is_string() || faultKinds.count(value["kind"].get<std::string>()) == 0)
        fail(where + ".kind", "must be one of noReply, nak, badCheck, shortData, cutFrame, broadcastBefore, "
                              "extraBytes, delay, replaceData, hangUp");
    fault.kind = faultKinds.at(value["kind"].get<std::string>());

    if (value.contains("device"))
    {
        // The string "broadcast" selects the broadcast marker. Otherwise the value must be an
        // index below the number of devices, so with 3 devices only 0 to 2 are valid.
        if (value["device"] == "broadcast")
            fault.device = FaultSpec::broadcast;
        else
            fault.device = static_cast<int>(integer(value["device"], where + ".device", 0, deviceCount - 1));
    }
    if (value.contains("subaddress"))
        fault.subaddress = byteValue(value["subaddress"], where + ".subaddress");
    if (value.contains("request"))
    {
        // Compared as JSON, so a request that is not a string fails with the same message.
        const auto request = value["request"];
        if (request == "read") fault.request = FaultSpec::Request::read;
        else if (request == "write") fault.request = FaultSpec::Request::write;
        else fail(where + ".request", "must be \"read\" or \"write\"");
    }
    if (value.contains("nth"))
    {
        const auto& nth = value["nth"];
        // nth takes either one count or a list of counts, each at least 1, stored in the order
        // given.
        if (nth.is_array())
            for (std::size_t i = 0; i < nth.size(); ++i)
                fault.nth.push_back(static_cast<int>(integer(nth[i], where + ".nth[" + std::to_string(i) + "]", 1, 1 << 30)));
        else
            fault.nth.push_back(static_cast<int>(integer(nth, where + ".nth", 1, 1 << 30)));
    }
    if (value.contains("bytes"))
        fault.bytes = static_cast<int>(integer(value["bytes"], where + ".bytes", 0, 255));
    if (value.contains("ms"))
        fault.ms = milliseconds(value["ms"], where + ".ms");
    if (value.contains("afterFrames"))
        fault.afterFrames = static_cast<int>(integer(value["afterFrames"], where + ".afterFrames", 0, 1 << 30));
    if (value.contains("reconnectMs"))
        fault.reconnectMs = milliseconds(value["reconnectMs"], where + ".reconnectMs");
    if (value.contains("data"))
        fault.data = bytes(value["data"], where + ".data");
    else if (fault.kind == FaultKind::extraBytes)
        fault.data = { 0x00 };

    // These kind-specific checks run after all fields are read, so the order of the keys does not
    // matter.
    const bool needsBytes = fault.kind == FaultKind::shortData || fault.kind == FaultKind::cutFrame;
    if (needsBytes && ! value.contains("bytes"))
        fail(where + ".bytes", "missing");
    if (fault.kind == FaultKind::delay && ! value.contains("ms"))
        fail(where + ".ms", "missing");
    if (fault.kind == FaultKind::replaceData && ! value.contains("data"))
        fail(where + ".data", "missing");
    return fault;
}

} // namespace

Scenario parseScenario(const json& value)
{
    requireObject(value, "scenario", { "description", "devices", "bootTimeMs", "reportedCount", "faults" });
    Scenario scenario;
    if (value.contains("description"))
    {
        if (! value["description"].is_string())
            fail("scenario.description", "must be a string");
        scenario.description = value["description"].get<std::string>();
    }
    // Read before the devices, because each device takes it as its default. Without it,
    // defaultBootTimeMs (1000 ms) applies.
    const int bootTimeMs = value.contains("bootTimeMs") ? milliseconds(value["bootTimeMs"], "scenario.bootTimeMs") : defaultBootTimeMs;

    if (! value.contains("devices") || ! value["devices"].is_array() || value["devices"].empty()
        || value["devices"].size() > maxDevices)
        fail("scenario.devices", "must be an array of 1 to 16 devices");
    for (std::size_t i = 0; i < value["devices"].size(); ++i)
        scenario.devices.push_back(parseDevice(value["devices"][i], "devices[" + std::to_string(i) + "]", bootTimeMs));

    const int deviceCount = static_cast<int>(scenario.devices.size());
    // reportedCount may differ from the number of devices given; it only has to lie between 1 and
    // 16.
    scenario.reportedCount = value.contains("reportedCount")
                                 ? static_cast<int>(integer(value["reportedCount"], "scenario.reportedCount", 1, maxDevices))
                                 : deviceCount;

    if (value.contains("faults"))
    {
        if (! value["faults"].is_array())
            fail("scenario.faults", "must be an array");
        for (std::size_t i = 0; i < value["faults"].size(); ++i)
            scenario.faults.push_back(parseFault(value["faults"][i], "faults[" + std::to_string(i) + "]", deviceCount));
    }
    return scenario;
}

Scenario parseScenarioText(const std::string& text)
{
    json value;
    try
    {
        value = json::parse(text);
    }
    catch (const json::parse_error& error)
    {
        // A JSON syntax error becomes a ScenarioError, so callers catch a single type for both
        // syntax and field errors.
        throw ScenarioError(std::string("scenario is not valid JSON: ") + error.what());
    }
    return parseScenario(value);
}

std::string versionText(std::uint8_t versionByte)
{
    // Inverse of version(): 0x12 gives "1.2" and 0xFF gives "15.15".
    return std::to_string(versionByte >> 4) + "." + std::to_string(versionByte & 0x0F);
}

} // namespace IxaSim
