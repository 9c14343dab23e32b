/*
 * Drives the simulated link from one poll loop. Each pass waits until the earliest of these: the
 * frame gap expiring, the first queued reply, a device boot, or a scheduled drop or reopen of the
 * terminal. It then handles signals, feeds received bytes to the frame receiver and completed
 * frames to the chain, and sends the replies that have come due. Replies sit in a deque kept
 * sorted by due time, so only its front needs checking. A controller restart takes two timed
 * steps: the terminal drops first and reopens only after that drop.
 */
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
#include <time.h>
#include <unistd.h>

namespace IxaSim
{
namespace
{

// A device gives up a frame when nothing more arrives for this long.
constexpr std::int64_t frameGapUs = 250000;
// The loop wakes at least this often.
constexpr std::int64_t maxWaitUs = 60000000;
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
      receiver(frameGapUs)
{
}

void Simulator::openLink()
{
    server.open();
    // A fresh receiver means bytes half-collected on an earlier link are never joined to frames on
    // this one.
    receiver = FrameReceiver(frameGapUs);
    ++links;
    trace.event("LINK " + server.terminalPath());
}

void Simulator::hangUp(const std::string& reason)
{
    server.close();
    // Replies queued for the closed terminal are discarded, not sent to the next one.
    pending.clear();
    receiver = FrameReceiver(frameGapUs);
    ++hangUps;
    trace.event(reason);
}

void Simulator::run(int signalDescriptor)
{
    openLink();
    for (bool running = true; running;)
    {
        // Replies are due to the microsecond: at 115200 bit/s a byte takes 87 us on the wire.
        const auto deadlineUs = nextDeadlineUs();
        // A deadline already past gives a zero wait, and none waits beyond maxWaitUs; e.g. a
        // deadline 1500 us away gives a timeout of 0 s and 1500000 ns.
        const auto waitUs = deadlineUs ? std::clamp<std::int64_t>(*deadlineUs - nowUs(), 0, maxWaitUs) : maxWaitUs;
        const timespec timeout { static_cast<time_t>(waitUs / 1000000), static_cast<long>(waitUs % 1000000) * 1000 };

        pollfd descriptors[2] { { signalDescriptor, POLLIN, 0 }, { server.descriptor(), POLLIN, 0 } };
        // With the terminal closed only the signal descriptor is watched.
        const nfds_t count = server.isOpen() ? 2 : 1;
        // EINTR only ends the wait early; the deadlines below are still checked on this pass.
        if (::ppoll(descriptors, count, &timeout, nullptr) < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        const auto now = nowUs();

        if (descriptors[0].revents & POLLIN)
        {
            signalfd_siginfo info {};
            // Drains every queued signal, stopping when read no longer returns a full record.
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

        // Bytes of a frame that stalled longer than frameGapUs are counted as dropped, never as a
        // bad check.
        const auto expired = receiver.expire(now);
        if (! expired.empty())
            dropped(expired, false);
        // The clock is read again so time spent handling frames counts toward which replies are
        // due.
        sendDueBursts(nowUs());
        const auto nowMilliseconds = nowMs();
        for (const auto& line : chain.finishBoots(nowMilliseconds))
            trace.event(line);
        if (dropAtMs && *dropAtMs <= nowMilliseconds)
        {
            dropAtMs.reset();
            hangUp("HUP restart");
        }
        // A reopen waits while a drop is still pending, so a restart never reopens the terminal
        // before closing it.
        if (reopenAtMs && *reopenAtMs <= nowMilliseconds && ! dropAtMs)
        {
            reopenAtMs.reset();
            openLink();
        }
    }
    writeState();
    server.close();
}

void Simulator::receive(std::int64_t atUs)
{
    for (const auto byte : server.readAvailable())
    {
        const auto result = receiver.take(byte, atUs);
        if (! result.dropped.empty())
            dropped(result.dropped, result.badCheck);
        if (result.frame)
        {
            handleFrame(result, atUs);
            // handleFrame may have closed the terminal.
            if (! server.isOpen())
                return; // hung up: the rest of the input is gone with the terminal
        }
    }
}

void Simulator::handleFrame(const FrameReceiver::Result& result, std::int64_t atUs)
{
    const auto& frame = *result.frame;
    const auto wireBytes = frame.encode();
    trace.received(wireBytes, atUs);
    ++framesReceived;

    const auto now = atUs / 1000;
    auto response = chain.handle(frame, now);
    if (response.hangUp)
    {
        hangUp("HUP");
        if (response.reconnectMs >= 0)
            reopenAtMs = now + response.reconnectMs;
        return;
    }
    // A device answers no earlier than the request has taken on the wire; a delay counts
    // from the moment the request was taken.
    const std::int64_t earliestUs = result.firstByteAt + server.wireTimeUs(wireBytes.size());
    for (auto& burst : response.bursts)
    {
        // The due time keeps the microsecond offset of atUs; e.g. atUs 5000300 (now 5000) with a
        // burst due at 5003 ms gives 5003300 us, unless the request's wire time makes earliestUs
        // later.
        const std::int64_t dueUs = std::max(atUs + (burst.dueMs - now) * 1000, earliestUs);
        // upper_bound places the burst after any queued with the same due time, so equal-time
        // replies leave in the order they were queued.
        const auto later = std::upper_bound(pending.begin(), pending.end(), dueUs,
                                            [](std::int64_t due, const Outgoing& queued) { return due < queued.dueUs; });
        pending.insert(later, Outgoing { dueUs, std::move(burst.bytes) });
    }
    if (response.controllerRestart)
    {
        // E.g. at now 20000, replugMs 1000 drops the terminal at 20200 and reopens it at 21000,
        // while replugMs 50 reopens it at 20200, together with the drop.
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

void Simulator::sendDueBursts(std::int64_t atUs)
{
    // The deque is sorted by dueUs, so the first burst not yet due ends the loop.
    while (! pending.empty() && pending.front().dueUs <= atUs && server.isOpen())
    {
        const auto burst = std::move(pending.front());
        pending.pop_front();
        trace.sent(burst.bytes);
        // The burst's due time is passed, not the current time.
        server.write(burst.bytes, burst.dueUs);
        ++framesSent;
    }
}

std::optional<std::int64_t> Simulator::nextDeadlineUs() const
{
    std::optional<std::int64_t> next;
    const auto consider = [&next](std::optional<std::int64_t> candidate) {
        if (candidate && (! next || *candidate < *next))
            next = candidate;
    };
    // Millisecond deadlines are scaled to microseconds so every candidate compares in one unit.
    const auto inUs = [](std::optional<std::int64_t> ms) {
        return ms ? std::optional<std::int64_t>(*ms * 1000) : std::nullopt;
    };
    consider(receiver.deadline());
    if (! pending.empty())
        consider(pending.front().dueUs);
    consider(inUs(chain.nextBootMs()));
    consider(inUs(dropAtMs));
    consider(inUs(reopenAtMs));
    return next;
}

nlohmann::json Simulator::state() const
{
    auto state = chain.state(nowMs());
    // The count includes a write in progress, since writeState increments it before building the
    // state.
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
    // Counted even without a state path, so every request is tallied.
    ++writeCount;
    if (options.statePath.empty())
        return;
    // Invalid UTF-8 in strings is replaced instead of making dump throw.
    const auto text = state().dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // Renaming a complete temporary over the state path lets readers see either the old file or
    // the whole new one.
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
