// The whole chain behind the controller: routes each request to its device, answers the
// broadcast power write, and plays the scenario's faults on the replies.
#pragma once

#include "Device.h"

namespace IxaSim
{

// Bytes to write to the host in one go, not before dueMs.
struct Burst
{
    std::int64_t dueMs = 0;
    std::vector<std::uint8_t> bytes;
};

class Chain
{
public:
    Chain(const Scenario& scenario, std::int64_t startMs);

    struct Response
    {
        std::vector<Burst> bursts;
        bool hangUp = false;         // close the terminal instead of answering
        int reconnectMs = -1;        // after a hang-up: serve a new terminal after this time
        bool controllerRestart = false;
        int replugMs = 0;            // after a controller restart: time without a terminal
    };

    Response handle(const Frame& request, std::int64_t nowMs);

    std::vector<std::string> finishBoots(std::int64_t nowMs);
    std::optional<std::int64_t> nextBootMs() const;

    nlohmann::json state(std::int64_t nowMs) const;

private:
    struct ActiveFault
    {
        FaultSpec spec;
        int seen = 0;
        bool fired = false; // hang-ups fire once
    };

    bool matches(const FaultSpec& fault, int deviceIndex, const Frame& request) const;
    std::optional<Frame> route(const Frame& request, std::int64_t nowMs, Response& response);
    void applyFaults(const std::vector<const FaultSpec*>& faults, std::optional<Frame> reply, std::int64_t nowMs,
                     Response& response) const;

    std::vector<Device> devices;
    std::vector<ActiveFault> faults;
    int reportedCount;
    std::map<std::string, int> broadcastWrites;
    int ignoredFrames = 0;
};

} // namespace IxaSim
