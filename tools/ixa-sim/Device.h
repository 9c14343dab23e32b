// One device of the chain (the controller or a speaker): its registers, its answers to
// requests, its uploads and its boot after a new image.
#pragma once

#include "Frame.h"
#include "LdrUpload.h"
#include "PicUpload.h"
#include "PowerSupplyUpload.h"
#include "Scenario.h"

#include <map>
#include <nlohmann/json.hpp>

namespace IxaSim
{

class Device
{
public:
    Device(const DeviceSpec& spec, int index, std::int64_t startMs);

    struct Outcome
    {
        std::optional<Frame> reply;    // nullopt: the device stays silent
        bool controllerRestart = false; // a new controller image was accepted
    };

    // A request addressed to this device (its bus address, read bit or not).
    Outcome handle(const Frame& request, std::int64_t nowMs);
    // A power write to the broadcast address.
    void setPowerFromBroadcast(std::uint8_t state);

    // Installs the images whose boot time is over; returns a line for each.
    std::vector<std::string> finishBoots(std::int64_t nowMs);
    std::optional<std::int64_t> nextBootMs() const;

    nlohmann::json state(std::int64_t nowMs) const;
    int busAddress() const { return index + 1; }
    const DeviceSpec& firmware() const { return spec; }

private:
    enum class Processor { pic, zqt, dspBoot, dspApp, coefFormat, controllerApp };

    struct Install
    {
        Processor processor;
        std::uint8_t version;
        std::int64_t dueMs;
    };

    Frame reply(const Frame& request, bool acknowledged, std::vector<std::uint8_t> data = {}) const;
    std::optional<std::vector<std::uint8_t>> readRegister(std::uint8_t subaddress, std::size_t wanted, std::int64_t nowMs);
    Outcome write(const Frame& request, std::int64_t nowMs);
    Outcome writeUpload(const Frame& request, const UploadReply& upload, std::int64_t nowMs);
    void complete(const CompletedUpload& completed, std::int64_t nowMs, Outcome& outcome);
    void updateFlags();

    bool isController() const { return index == 0; }
    bool dspBooting(std::int64_t nowMs) const;
    bool controllerBooting(std::int64_t nowMs) const;
    std::uint8_t reportedId() const;
    std::vector<std::uint8_t> baseRegisters(std::int64_t nowMs) const;
    std::vector<std::uint8_t> zqtRegisters() const;

    DeviceSpec spec;
    int index;
    std::int64_t bootingAtStartUntilMs;
    std::uint8_t extSelection = 0; // part of the last 0x71 setup
    LdrUpload ldr;
    PicUpload pic { 0x5A, "pic" };
    PicUpload zqtPic { 0xDA, "zqt" };
    PowerSupplyUpload powerSupply;
    std::vector<Install> installs;
    std::array<std::pair<std::uint8_t, std::uint8_t>, 4> powerSupplyVersions {}; // targets 2-5
    std::map<std::string, int> readCounts, writeCounts;
    int requests = 0;
    nlohmann::json uploads = nlohmann::json::array();
};

} // namespace IxaSim
