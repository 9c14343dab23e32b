#include "Simulator.h"

#include "Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace IxaSim
{
namespace
{

// A device gives up a frame when nothing more arrives for this long.
constexpr int frameGapMs = 250;
// After acknowledging a new image the controller restarts; the host has this long to
// read the acknowledgement before the terminal goes away.
constexpr int restartDelayMs = 200;

} // namespace

Simulator::Simulator(const Scenario& scenario, const SimulatorOptions& options)
    : options(options),
      startUs(nowUs()),
      trace(options.tracePath, startUs),
      chain(scenario, startUs / 1000),
      server(options.linkPath, options.baud),
      receiver(frameGapMs)
{
}

void Simulator::openLink()
{
    server.open();
    receiver = FrameReceiver(frameGapMs);
    ++links;
    trace.event("LINK " + server.terminalPath());
}

void Simulator::hangUp(const std::string& reason)
{
    server.close();
    pending.clear();
    receiver = FrameReceiver(frameGapMs);
    ++hangUps;
    trace.event(reason);
}

void Simulator::run(int signalDescriptor)
{
    openLink();
    for (bool running = true; running;)
    {
        auto now = nowMs();
        const auto deadline = nextDeadline();
        const int timeoutMs = deadline ? static_cast<int>(std::clamp<std::int64_t>(*deadline - now, 0, 60000)) : 60000;

        pollfd descriptors[2] { { signalDescriptor, POLLIN, 0 }, { server.descriptor(), POLLIN, 0 } };
        const nfds_t count = server.isOpen() ? 2 : 1;
        if (::poll(descriptors, count, timeoutMs) < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        now = nowMs();

        if (descriptors[0].revents & POLLIN)
        {
            signalfd_siginfo info {};
            while (::read(signalDescriptor, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            {
                if (info.ssi_signo == SIGUSR1)
                    writeState();
                else
                    running = false;
            }
        }
        if (count == 2 && (descriptors[1].revents & (POLLIN | POLLHUP | POLLERR)))
            receive(now);

        const auto expired = receiver.expire(now);
        if (! expired.empty())
            dropped(expired, false);
        sendDueBursts(now);
        for (const auto& line : chain.finishBoots(now))
            trace.event(line);
        if (dropAtMs && *dropAtMs <= now)
        {
            dropAtMs.reset();
            hangUp("HUP restart");
        }
        if (reopenAtMs && *reopenAtMs <= now && ! dropAtMs)
        {
            reopenAtMs.reset();
            openLink();
        }
    }
    writeState();
    server.close();
}

void Simulator::receive(std::int64_t now)
{
    for (const auto byte : server.readAvailable())
    {
        const auto result = receiver.take(byte, now);
        if (! result.dropped.empty())
            dropped(result.dropped, result.badCheck);
        if (result.frame)
        {
            handleFrame(result, now);
            if (! server.isOpen())
                return; // hung up: the rest of the input is gone with the terminal
        }
    }
}

void Simulator::handleFrame(const FrameReceiver::Result& result, std::int64_t now)
{
    const auto& frame = *result.frame;
    const auto wireBytes = frame.encode();
    trace.received(wireBytes, now);
    ++framesReceived;

    auto response = chain.handle(frame, now);
    if (response.hangUp)
    {
        hangUp("HUP");
        if (response.reconnectMs >= 0)
            reopenAtMs = now + response.reconnectMs;
        return;
    }
    // A device answers no earlier than the request has taken on the wire.
    const std::int64_t earliest = result.firstByteMs + (server.wireTimeUs(wireBytes.size()) + 999) / 1000;
    for (auto& burst : response.bursts)
    {
        burst.dueMs = std::max(burst.dueMs, earliest);
        const auto later = std::upper_bound(pending.begin(), pending.end(), burst.dueMs,
                                            [](std::int64_t due, const Burst& queued) { return due < queued.dueMs; });
        pending.insert(later, std::move(burst));
    }
    if (response.controllerRestart)
    {
        dropAtMs = now + restartDelayMs;
        reopenAtMs = std::max(*dropAtMs, now + response.replugMs);
    }
}

void Simulator::dropped(const std::vector<std::uint8_t>& bytes, bool badCheck)
{
    trace.dropped(bytes);
    droppedBytes += static_cast<int>(bytes.size());
    if (badCheck)
        ++badChecks;
}

void Simulator::sendDueBursts(std::int64_t now)
{
    while (! pending.empty() && pending.front().dueMs <= now && server.isOpen())
    {
        const auto burst = std::move(pending.front());
        pending.pop_front();
        trace.sent(burst.bytes);
        server.write(burst.bytes);
        ++framesSent;
    }
}

std::optional<std::int64_t> Simulator::nextDeadline() const
{
    std::optional<std::int64_t> next;
    const auto consider = [&next](std::optional<std::int64_t> candidate) {
        if (candidate && (! next || *candidate < *next))
            next = candidate;
    };
    consider(receiver.deadline());
    if (! pending.empty())
        consider(pending.front().dueMs);
    consider(chain.nextBootMs());
    consider(dropAtMs);
    consider(reopenAtMs);
    return next;
}

nlohmann::json Simulator::state() const
{
    auto state = chain.state(nowMs());
    state["writeCount"] = writeCount;
    state["framesReceived"] = framesReceived;
    state["framesSent"] = framesSent;
    state["droppedBytes"] = droppedBytes;
    state["badChecks"] = badChecks;
    state["links"] = links;
    state["hangUps"] = hangUps;
    state["linkOpen"] = server.isOpen();
    return state;
}

void Simulator::writeState()
{
    ++writeCount;
    if (options.statePath.empty())
        return;
    const auto text = state().dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto temporary = options.statePath + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << text << '\n';
        if (! file)
        {
            std::fprintf(stderr, "ixa-sim: cannot write %s\n", temporary.c_str());
            return;
        }
    }
    if (std::rename(temporary.c_str(), options.statePath.c_str()) != 0)
        std::fprintf(stderr, "ixa-sim: cannot rename %s\n", temporary.c_str());
}

} // namespace IxaSim
