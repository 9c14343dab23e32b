// How a bus transaction waits for its reply, measured against the simulated chain: the
// library's wait, which looks for 200 us (while replies come that soon) and then sleeps
// until the reader holds the bytes it waits for, held against a poll that never sleeps, in
// the same run and on the same handle.
//
//     build/bench/ixa-transaction-bench [transactions per measurement, default 4000]
//
// Unpaced: the median time of one transaction (the ID request to speaker 1, 5 bytes each
// way) on a pseudo-terminal that adds no wire time. Paced at 115200 bit/s: the CPU time that
// the thread running the transactions spends while it waits for the wire (a 21-byte read,
// 30 bytes on the wire), as a share of one core, and the whole process's share.
#include "BenchSupport.h"
#include "IxaInterface.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace
{

using IxaAudio::IxaInterface;
using IxaBench::Clock;
using IxaBench::median;

// The poll that never sleeps: the transaction looks at the reader's buffer again at once.
void spinningWait(IxaAudio::SerialPortInputStream&, int, Clock::time_point) {}

struct Strategy
{
    const char* name;
    IxaInterface::ReplyWait wait;
};

struct Totals
{
    std::vector<double> transactionUs;
    double wallSeconds = 0;
    double threadCpuSeconds = 0;
    double processCpuSeconds = 0;
};

double threadCpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double processCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double secondsSince(Clock::time_point start)
{
    return IxaBench::secondsBetween(start, Clock::now());
}

// One read request to speaker 1 for `count` bytes; ends the program when it fails.
void readFromSpeaker(IxaInterface& ixa, uint8_t count)
{
    uint8_t replyAddress = 0, replySubaddress = 0;
    juce::MemoryBlock reply;

    if (ixa.ExchangeData(0x42, 0x00, 2000, juce::MemoryBlock(&count, 1), replyAddress, replySubaddress, reply) != 2)
    {
        std::fprintf(stderr, "transaction failed:\n%s", ixa.errorLog.toRawUTF8());
        std::exit(1);
    }
}

void measure(IxaInterface& ixa, const Strategy& strategy, int transactions, uint8_t count, Totals& totals)
{
    ixa.replyWait = strategy.wait;
    const auto wallStart = Clock::now();
    const double threadStart = threadCpuSeconds();
    const double processStart = processCpuSeconds();

    for (int i = 0; i < transactions; ++i)
    {
        const auto start = Clock::now();
        readFromSpeaker(ixa, count);
        totals.transactionUs.push_back(secondsSince(start) * 1e6);
    }

    totals.wallSeconds += secondsSince(wallStart);
    totals.threadCpuSeconds += threadCpuSeconds() - threadStart;
    totals.processCpuSeconds += processCpuSeconds() - processStart;
}

// Both strategies on one chain, in alternating rounds so that drift of the machine's load
// weighs on both alike.
std::vector<Totals> compare(const std::vector<Strategy>& strategies, int baud, int transactions, uint8_t count)
{
    SimChain sim(SimChain::scenarioFile("current-chain.json"), SimChain::Options { baud, false, true });
    IxaInterface ixa;

    if (! ixa.SetSerialPortIndex(0))
    {
        std::fprintf(stderr, "the simulated chain's port cannot be chosen\n");
        std::exit(1);
    }

    for (int i = 0; i < 20; ++i) // warm up
        readFromSpeaker(ixa, count);

    constexpr int rounds = 20;
    std::vector<Totals> totals(strategies.size());

    for (int round = 0; round < rounds; ++round)
        for (size_t s = 0; s < strategies.size(); ++s)
        {
            const size_t which = round % 2 == 0 ? s : strategies.size() - 1 - s;
            measure(ixa, strategies[which], std::max(1, transactions / rounds), count, totals[which]);
        }

    return totals;
}

} // namespace

int main(int argc, char** argv)
{
    const int transactions = argc > 1 ? std::max(10, std::atoi(argv[1])) : 4000;
    const IxaInterface defaults; // holds the wait that the library uses
    const std::vector<Strategy> strategies { { "library: looks, then sleeps", defaults.replyWait },
                                             { "polling without sleep", spinningWait } };

    std::printf("Bus transactions against ixa-sim, %d per measurement, in alternating rounds (%s)\n\n",
                transactions, IxaBench::loadText().c_str());

    const auto unpaced = compare(strategies, 0, transactions, 1);
    const double sleeping = median(unpaced[0].transactionUs);
    const double polling = median(unpaced[1].transactionUs);
    const double difference = sleeping - polling;
    const bool within = difference <= std::max(0.05 * polling, 20.0);
    std::printf("Unpaced pseudo-terminal, ID request to speaker 1 (5 bytes each way), median transaction time:\n");
    for (size_t s = 0; s < strategies.size(); ++s)
        std::printf("  %-34s %8.1f us\n", strategies[s].name, median(unpaced[s].transactionUs));
    std::printf("  difference %+.1f us (%+.1f %%): %s 5 %% or 20 us\n\n", difference, 100.0 * difference / polling,
                within ? "within" : "NOT within");

    const int pacedTransactions = std::max(10, transactions / 10);
    const auto paced = compare(strategies, 115200, pacedTransactions, 21);
    std::printf("Paced at 115200 bit/s, 21-byte read from speaker 1 (30 bytes on the wire), %d per measurement:\n",
                pacedTransactions);
    std::printf("  %-34s %10s %14s %15s\n", "", "median", "waiting thread", "whole process");
    for (size_t s = 0; s < strategies.size(); ++s)
        std::printf("  %-34s %7.0f us %12.1f %% %13.1f %%\n", strategies[s].name, median(paced[s].transactionUs),
                    100.0 * paced[s].threadCpuSeconds / paced[s].wallSeconds,
                    100.0 * paced[s].processCpuSeconds / paced[s].wallSeconds);
    std::printf("  (CPU time as a share of one core over the wall time of the transactions)\n");
    std::printf("\n(%s at the end)\n", IxaBench::loadText().c_str());
    return 0;
}
