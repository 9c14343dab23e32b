// The simulator's event loop: serves the terminal, feeds received frames to the chain,
// sends its replies when they are due, boots devices, replugs the controller, and writes
// the state file on SIGUSR1 and at the end.
#pragma once

#include "Chain.h"
#include "Frame.h"
#include "PtyServer.h"
#include "Trace.h"

#include <deque>

namespace IxaSim
{

struct SimulatorOptions
{
    std::string linkPath;
    std::string tracePath;
    std::string statePath;
    int baud = 0;
};

class Simulator
{
public:
    Simulator(const Scenario& scenario, const SimulatorOptions& options);

    // Runs until SIGTERM, SIGINT or SIGHUP; the caller has blocked those signals and
    // SIGUSR1 and hands in a signalfd for them.
    void run(int signalDescriptor);

    nlohmann::json state() const;
    void writeState();

private:
    // A reply on its way out, due to the microsecond.
    struct Outgoing
    {
        std::int64_t dueUs;
        std::vector<std::uint8_t> bytes;
    };

    void receive(std::int64_t atUs);
    void handleFrame(const FrameReceiver::Result& result, std::int64_t atUs);
    void dropped(const std::vector<std::uint8_t>& bytes, bool badCheck);
    void sendDueBursts(std::int64_t atUs);
    void hangUp(const std::string& reason);
    void openLink();
    std::optional<std::int64_t> nextDeadlineUs() const;

    SimulatorOptions options;
    std::int64_t startUs;
    Trace trace;
    Chain chain;
    PtyServer server;
    FrameReceiver receiver;
    std::deque<Outgoing> pending;
    std::optional<std::int64_t> dropAtMs, reopenAtMs;
    int writeCount = 0;
    int framesReceived = 0, framesSent = 0, droppedBytes = 0, badChecks = 0, links = 0, hangUps = 0;
};

} // namespace IxaSim
