// What the benchmarks share: the clock, CPU time by thread from /proc, the machine's load,
// and the stop-and-wait wire time of the frames in the simulated chain's trace.
#pragma once

#include "SimChain.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace IxaBench
{

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to);
double median(std::vector<double> values);

// The line the devices speak: 115200 bit/s, 10 bits a byte (start, 8 data, stop).
constexpr int lineRate = 115200;
constexpr double secondsPerByte = 10.0 / lineRate;

// "load average 1.23 5.67 8.90 on 8 processors"
std::string loadText();

// CPU time (user + system) of the threads of a process, read from /proc: each thread by its
// id with its name (the process's first thread as "main thread"), and the whole process,
// whose figure also holds threads that have ended.
struct CpuSnapshot
{
    struct Thread
    {
        std::string name;
        double seconds = 0;
    };

    Clock::time_point at;
    double processSeconds = 0;
    std::map<int, Thread> threads;
};

CpuSnapshot cpuSnapshot(pid_t pid);

// CPU between two snapshots as a share of one core: the process, and the threads that were
// there at both snapshots, summed by name (the rest, threads that started or ended between
// them, under "(threads that came or went)").
struct CpuShare
{
    double wallSeconds = 0;
    double process = 0;
    std::map<std::string, double> byThreadName;
};

CpuShare cpuShare(const CpuSnapshot& from, const CpuSnapshot& to);
// " 3.2 % of a core (main thread 1.1, SerialInThread 0.4, ...)", threads under 0.05 % left out.
std::string cpuText(const CpuShare& share);

// One bus transaction as the chain saw it: the request, then every burst it sent back before
// the next request. Bytes it dropped count as sent by the host.
struct TraceTransaction
{
    std::vector<std::uint8_t> request;
    std::size_t droppedBefore = 0; // host bytes just before it that formed no frame
    std::size_t replyBytes = 0;
    bool answered = false;
    bool acknowledged = false;     // the first reply carries the reply and acknowledge bits
    double requestMs = 0;          // on the chain's clock: the request taken whole
    double replyMs = 0;            // the first reply burst starts out (its last byte arrives one wire time later)

    std::uint8_t busAddress() const { return request.size() > 0 ? request[0] & 0x1F : 0; }
    std::uint8_t subaddress() const { return request.size() > 1 ? request[1] : 0; }
    double wireSeconds() const
    {
        return static_cast<double>(droppedBefore + request.size() + replyBytes) * secondsPerByte;
    }

    // The chain's reply is due once the request has had its time on the wire; its bytes
    // follow one another from then on, unless the chain woke up later than that.
    double replyDueMs() const { return requestMs + static_cast<double>(request.size()) * secondsPerByte * 1e3; }
    double replyEndMs() const
    {
        return std::max(replyDueMs() + static_cast<double>(replyBytes) * secondsPerByte * 1e3, replyMs);
    }
    // How much later than the wire allows the reply's last byte left the chain.
    double chainLateMs() const
    {
        return replyEndMs() - (replyDueMs() + static_cast<double>(replyBytes) * secondsPerByte * 1e3);
    }
};

std::vector<TraceTransaction> traceTransactions(const std::vector<SimTraceFrame>& trace);
double wireSeconds(const std::vector<TraceTransaction>& transactions);

// The fixed waits that the library makes around a transaction it sent (LDR start and end,
// Intel-HEX starts), in seconds; 0 for every other transaction.
double libraryWaitAfter(const TraceTransaction& transaction);

// The median time one byte takes through a pseudo-terminal from the writer's write() to
// the reader's poll() return, both ways alike: the floor under every hop between the host
// and the chain, in microseconds.
double ptyHopMicroseconds();

} // namespace IxaBench
