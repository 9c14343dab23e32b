// A scenario: the devices of the chain and the faults to play, read from JSON.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace IxaSim
{

// Thrown with a message naming the offending key.
struct ScenarioError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

using Block11 = std::array<std::uint8_t, 11>;
using Block23 = std::array<std::uint8_t, 23>;

enum class AmplifierKind { none, ncore, purifi };

struct ZqtSpec
{
    std::uint8_t hardware = 0, app = 0, boot = 0, errors = 0; // versions as bus bytes
    std::uint32_t serial = 0, operatingMinutes = 0;
};

// One device as the scenario describes it; the simulator's device state starts from it.
struct DeviceSpec
{
    std::uint8_t id = 0;
    std::uint8_t hardware = 0, picApp = 0, picBoot = 0, dspApp = 0, dspBoot = 0, coefFormat = 0;
    std::uint32_t serial = 0, tweeterSerial = 0, midSerial = 0, operatingMinutes = 0;
    std::uint8_t crcErrors = 0;
    std::uint8_t power = 1;
    float sampleRate = 48000.0f, lockRate = 48000.0f;
    ZqtSpec zqt;
    AmplifierKind amplifierKind = AmplifierKind::none;
    std::array<Block11, 2> ncore {};
    std::array<Block23, 4> purifi {};
    Block11 probe {};
    std::array<Block23, 4> zqtAmplifiers {};
    std::array<std::uint8_t, 64> eeprom {};
    std::uint8_t volume = 0;
    int bootTimeMs = 1000;
    int replugMs = 1000;
    int bootingAtStartMs = 0;
    // The DSP boot loader version the running PIC application reports, when it differs
    // from the installed one: the PIC reads it once, at its own start.
    std::optional<std::uint8_t> dspBootSeenByPic;

    bool isSpeaker() const { return (id & 0x0F) == 3 || (id & 0x0F) == 4; }
    bool hasZqt() const { return (id & 0x0F) == 4; }
};

enum class FaultKind { noReply, nak, badCheck, shortData, cutFrame, broadcastBefore, extraBytes, delay, replaceData, hangUp };

struct FaultSpec
{
    static constexpr int anyDevice = -1;
    static constexpr int broadcast = -2;
    enum class Request { any, read, write };

    FaultKind kind = FaultKind::noReply;
    int device = anyDevice;
    int subaddress = -1; // -1: any
    Request request = Request::any;
    std::vector<int> nth;  // empty: every matching request
    int bytes = 0;         // shortData, cutFrame
    int ms = 0;            // delay
    int afterFrames = 0;   // hangUp
    int reconnectMs = -1;  // hangUp; -1: no new terminal
    std::vector<std::uint8_t> data; // extraBytes, replaceData
};

struct Scenario
{
    std::string description;
    int reportedCount = 0; // devices.size() unless the scenario says otherwise
    std::vector<DeviceSpec> devices;
    std::vector<FaultSpec> faults;
};

Scenario parseScenario(const nlohmann::json& json);
Scenario parseScenarioText(const std::string& text);

// "4.8" <-> 0x48.
std::string versionText(std::uint8_t versionByte);

} // namespace IxaSim
