/*
 * Turns each request frame into timed byte bursts for the host. handle skips frames that carry
 * reply or ack bits, then counts and selects the scenario faults that match. route hands the
 * request to the addressed device or serves the broadcast power write, and applyFaults reshapes
 * the reply. Fault counters and fired hang-ups persist across calls, so request order decides
 * which faults strike. finishBoots and nextBootMs drive pending installs on all devices, and state
 * reports the counters.
 */
#include "Chain.h"

#include <algorithm>
#include <cstdio>

namespace IxaSim
{
namespace
{

// The low five bits of the address byte hold the bus address: 0 is broadcast, and 1 to N select
// devices 0 to N-1.
constexpr std::uint8_t busAddressMask = 0x1F;
constexpr std::uint8_t powerSubaddress = 0x20;
// The frame a device sends to all others, as a broadcast power-on would look.
const Frame strayBroadcast { 0x00, powerSubaddress, { 0x00 } };

} // namespace

Chain::Chain(const Scenario& scenario, std::int64_t startMs) : reportedCount(scenario.reportedCount)
{
    for (std::size_t i = 0; i < scenario.devices.size(); ++i)
        devices.emplace_back(scenario.devices[i], static_cast<int>(i), startMs);
    for (const auto& fault : scenario.faults)
        faults.push_back({ fault, 0, false });
}

bool Chain::matches(const FaultSpec& fault, int deviceIndex, const Frame& request) const
{
    const bool isRead = (request.address & readBit) != 0;
    if (fault.device != FaultSpec::anyDevice && fault.device != deviceIndex)
        return false;
    if (fault.subaddress >= 0 && fault.subaddress != request.subaddress)
        return false;
    if (fault.request == FaultSpec::Request::read && ! isRead)
        return false;
    if (fault.request == FaultSpec::Request::write && isRead)
        return false;
    return true;
}

Chain::Response Chain::handle(const Frame& request, std::int64_t nowMs)
{
    Response response;
    // These frames are not handled as requests; they are only counted.
    if ((request.address & (replyBit | ackBit)) != 0)
    {
        ++ignoredFrames;
        return response;
    }
    const int busAddress = request.address & busAddressMask;
    const int deviceIndex = busAddress == 0 ? FaultSpec::broadcast : busAddress - 1;

    std::vector<const FaultSpec*> active;
    for (auto& fault : faults)
    {
        if (! matches(fault.spec, deviceIndex, request))
            continue;
        // Each matching fault counts the frame, starting from 1, before its trigger is tested. A
        // hang-up fires once, on the first match past afterFrames (afterFrames 2 fires on the
        // third), and returns at once: no device sees the request, and later faults in the list do
        // not count it.
        ++fault.seen;
        if (fault.spec.kind == FaultKind::hangUp)
        {
            if (! fault.fired && fault.seen > fault.spec.afterFrames)
            {
                fault.fired = true;
                response.hangUp = true;
                response.reconnectMs = fault.spec.reconnectMs;
                return response;
            }
            continue;
        }
        const auto& nth = fault.spec.nth;
        // Other faults act on every match when nth is empty, otherwise only on the listed match
        // numbers: nth {1, 3} acts on the first and third.
        if (nth.empty() || std::find(nth.begin(), nth.end(), fault.seen) != nth.end())
            active.push_back(&fault.spec);
    }

    auto reply = route(request, nowMs, response);
    applyFaults(active, std::move(reply), nowMs, response);
    return response;
}

std::optional<Frame> Chain::route(const Frame& request, std::int64_t nowMs, Response& response)
{
    const int busAddress = request.address & busAddressMask;
    if (busAddress == 0)
    {
        // Only the power write goes to every device; the controller answers for the chain.
        const bool isRead = (request.address & readBit) != 0;
        // Any other broadcast, reads included, gets no answer.
        if (isRead || request.subaddress != powerSubaddress || request.data.size() != 1)
            return std::nullopt;
        char key[8];
        std::snprintf(key, sizeof key, "0x%02x", request.subaddress);
        broadcastWrites[key]++;
        for (auto& device : devices)
            device.setPowerFromBroadcast(request.data[0]);
        return Frame { static_cast<std::uint8_t>(replyBit | ackBit), request.subaddress, {} };
    }
    if (busAddress > static_cast<int>(devices.size()))
        return std::nullopt;

    auto& device = devices[static_cast<std::size_t>(busAddress - 1)];
    auto outcome = device.handle(request, nowMs);
    // The controller's answer to an ID or base-register read carries the chain length.
    const bool answered = outcome.reply && (outcome.reply->address & ackBit) != 0;
    // An acknowledged read of subaddress 0x00 at bus address 1 gets reportedCount - 1 in the
    // address's low four bits in place of the bus address: reportedCount 3 gives 0x80 | 0x20 | 2 =
    // 0xA2.
    if (busAddress == 1 && (request.address & readBit) != 0 && request.subaddress == 0x00 && answered)
        outcome.reply->address = static_cast<std::uint8_t>(replyBit | ackBit | ((reportedCount - 1) & 0x0F));
    if (outcome.controllerRestart)
    {
        response.controllerRestart = true;
        response.replugMs = device.firmware().replugMs;
    }
    return outcome.reply;
}

void Chain::applyFaults(const std::vector<const FaultSpec*>& active, std::optional<Frame> reply, std::int64_t nowMs,
                        Response& response) const
{
    // A silent device gets no fault effects, not even a delay or the stray broadcast.
    if (! reply)
        return;
    bool silent = false, badCheck = false;
    int delayMs = 0;
    std::optional<std::size_t> cutTo;
    std::vector<std::uint8_t> extra;
    bool broadcastFirst = false;
    // Effects combine in list order: delays add up, extra bytes concatenate, the last cutFrame
    // wins, and a replaceData after a shortData undoes the truncation.
    for (const auto* fault : active)
    {
        switch (fault->kind)
        {
            case FaultKind::noReply: silent = true; break;
            case FaultKind::nak: reply->address &= static_cast<std::uint8_t>(~ackBit); break;
            case FaultKind::badCheck: badCheck = true; break;
            case FaultKind::shortData:
                // Only the data shrinks; encode rewrites the length and check byte, so the frame
                // still checks.
                if (reply->data.size() > static_cast<std::size_t>(fault->bytes))
                    reply->data.resize(static_cast<std::size_t>(fault->bytes));
                break;
            case FaultKind::cutFrame: cutTo = static_cast<std::size_t>(fault->bytes); break;
            case FaultKind::broadcastBefore: broadcastFirst = true; break;
            case FaultKind::extraBytes: extra.insert(extra.end(), fault->data.begin(), fault->data.end()); break;
            case FaultKind::delay: delayMs += fault->ms; break;
            case FaultKind::replaceData: reply->data = fault->data; break;
            case FaultKind::hangUp: break;
        }
    }
    const std::int64_t dueMs = nowMs + delayMs;
    if (broadcastFirst)
        response.bursts.push_back({ dueMs, strayBroadcast.encode() });
    if (silent)
        return;
    auto bytes = reply->encode();
    // The flip hits the check byte before any cut, so a cut can remove it again.
    if (badCheck)
        bytes.back() ^= 0xFF;
    // A reply with two data bytes encodes to six; a cut to 4 keeps the address, subaddress, length
    // and first data byte.
    if (cutTo && *cutTo < bytes.size())
        bytes.resize(*cutTo);
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    if (! bytes.empty())
        response.bursts.push_back({ dueMs, std::move(bytes) });
}

std::vector<std::string> Chain::finishBoots(std::int64_t nowMs)
{
    std::vector<std::string> lines;
    for (auto& device : devices)
        for (auto& line : device.finishBoots(nowMs))
            lines.push_back(std::move(line));
    return lines;
}

std::optional<std::int64_t> Chain::nextBootMs() const
{
    std::optional<std::int64_t> next;
    for (const auto& device : devices)
    {
        const auto due = device.nextBootMs();
        if (due && (! next || *due < *next))
            next = due;
    }
    return next;
}

nlohmann::json Chain::state(std::int64_t nowMs) const
{
    nlohmann::json state { { "reportedCount", reportedCount }, { "broadcastWrites", broadcastWrites },
                           { "ignoredFrames", ignoredFrames }, { "devices", nlohmann::json::array() } };
    for (const auto& device : devices)
        state["devices"].push_back(device.state(nowMs));
    nlohmann::json faultCounts = nlohmann::json::array();
    for (const auto& fault : faults)
        faultCounts.push_back(fault.seen);
    state["faultMatches"] = faultCounts;
    return state;
}

} // namespace IxaSim
