/*
 * Helpers shared by the benchmarks: statistics, a load line, CPU time per thread from /proc, and
 * analysis of the simulated chain's trace. cpuSnapshot reads each thread's CPU seconds, cpuShare
 * divides the differences between two snapshots by the wall time between them, and cpuText formats
 * the result. traceTransactions groups trace frames into request and reply transactions, which
 * wireSeconds and libraryWaitAfter turn into times. ptyHopMicroseconds measures pseudo-terminal
 * latency on its own.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace IxaBench
{

namespace
{
std::string readFirstLine(const std::string& path)
{
    // A missing or empty file yields an empty string.
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Nanoseconds on the CPU from schedstat; the clock ticks of stat where that is missing.
double threadSeconds(const std::string& taskFolder)
{
    // The first schedstat field is time on the CPU in nanoseconds, so "2500000000 ..." gives 2.5
    // s. The -1 tells the caller to fall back to stat.
    if (const auto schedstat = readFirstLine(taskFolder + "/schedstat"); ! schedstat.empty())
        return std::strtod(schedstat.c_str(), nullptr) / 1e9;

    return -1;
}

// utime + stime of a /proc stat line, in seconds; the name in parentheses may hold blanks.
double statSeconds(const std::string& statLine)
{
    // The last ')' ends the name, so a name such as "a) b" cannot shift the fields.
    const auto end = statLine.rfind(')');

    if (end == std::string::npos)
        return 0;

    // end + 2 skips the ')' and the blank after it.
    std::istringstream fields(statLine.substr(end + 2));
    std::string field;
    double ticks = 0;

    // Fields 3 on: state is the first here; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number)
        if (number >= 14)
            ticks += std::strtod(field.c_str(), nullptr);

    // Ticks to seconds: 250 ticks at 100 per second give 2.5 s.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
} // namespace

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;

    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    // Even counts average the two middle values: {4, 1, 3, 2} gives 2.5.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string loadText()
{
    // Zeros stay if getloadavg fails, so the text then shows 0.00.
    double load[3] = { 0, 0, 0 };
    ::getloadavg(load, 3);
    char text[128];
    std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f on %ld processors", load[0], load[1], load[2],
                  ::sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

CpuSnapshot cpuSnapshot(pid_t pid)
{
    CpuSnapshot snapshot;
    snapshot.at = Clock::now();
    const auto processFolder = "/proc/" + std::to_string(pid);
    snapshot.processSeconds = statSeconds(readFirstLine(processFolder + "/stat"));

    // For this process the CPU-time clock replaces the tick-rounded stat figure.
    if (pid == ::getpid())
    {
        timespec now {};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        snapshot.processSeconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }

    const auto tasks = processFolder + "/task";
    DIR* folder = ::opendir(tasks.c_str());

    // Without a task folder, the snapshot keeps the process figure and no threads.
    if (folder == nullptr)
        return snapshot;

    const auto processName = readFirstLine(processFolder + "/comm");

    while (const auto* entry = ::readdir(folder))
    {
        // "." and ".." parse to 0 and are skipped.
        const int tid = std::atoi(entry->d_name);

        if (tid <= 0)
            continue;

        const auto taskFolder = tasks + "/" + entry->d_name;
        auto seconds = threadSeconds(taskFolder);

        if (seconds < 0)
            seconds = statSeconds(readFirstLine(taskFolder + "/stat"));

        // A thread whose name did not fit the kernel's 15 characters keeps the process's
        // (JUCE's "ThreadWithProgressWindow", the worker of a progress window).
        auto name = readFirstLine(taskFolder + "/comm");

        // The thread whose id equals the process id is the first thread.
        if (tid == pid)
            name = "main thread";
        else if (name == processName)
            name = "unnamed worker";

        snapshot.threads[tid] = { name, seconds };
    }

    ::closedir(folder);
    return snapshot;
}

CpuShare cpuShare(const CpuSnapshot& from, const CpuSnapshot& to)
{
    CpuShare share;
    share.wallSeconds = secondsBetween(from.at, to.at);

    // A zero or negative interval returns before any division, leaving process and threads empty.
    if (share.wallSeconds <= 0)
        return share;

    share.process = (to.processSeconds - from.processSeconds) / share.wallSeconds;
    double named = 0;

    // Only threads present in both snapshots are counted, and threads sharing a name are summed,
    // such as several unnamed workers.
    for (const auto& [tid, thread] : to.threads)
        if (const auto before = from.threads.find(tid); before != from.threads.end())
        {
            const double part = (thread.seconds - before->second.seconds) / share.wallSeconds;
            share.byThreadName[thread.name] += part;
            named += part;
        }

    // Whatever the listed threads miss, if it is above 0.05 % of a core, is put down to threads
    // that started or ended.
    if (share.process - named > 0.0005)
        share.byThreadName["(threads that came or went)"] += share.process - named;

    return share;
}

std::string cpuText(const CpuShare& share)
{
    char text[64];
    std::snprintf(text, sizeof text, "%5.1f %% of a core", 100 * share.process);
    std::string result = text;
    std::vector<std::pair<double, std::string>> threads;

    for (const auto& [name, part] : share.byThreadName)
        if (part >= 0.0005)
            threads.emplace_back(part, name);

    // Reverse iterators sort in descending order, largest share first.
    std::sort(threads.rbegin(), threads.rend());

    for (size_t i = 0; i < threads.size(); ++i)
    {
        // The first entry opens with " (" and later ones with ", "; the parenthesis is closed only
        // if one was opened.
        std::snprintf(text, sizeof text, "%s%s %.1f", i == 0 ? " (" : ", ", threads[i].second.c_str(),
                      100 * threads[i].first);
        result += text;
    }

    return threads.empty() ? result : result + ")";
}

std::vector<TraceTransaction> traceTransactions(const std::vector<SimTraceFrame>& trace)
{
    std::vector<TraceTransaction> transactions;
    std::size_t dropped = 0;

    for (const auto& frame : trace)
    {
        switch (frame.direction)
        {
            case SimTraceFrame::Direction::hostToDevice:
                // A request opens a transaction and takes along the dropped bytes counted since
                // the previous one.
                transactions.push_back({ frame.bytes, dropped, 0, false, false, frame.timeMs(), 0 });
                dropped = 0;
                break;
            case SimTraceFrame::Direction::dropped: dropped += frame.bytes.size(); break;
            case SimTraceFrame::Direction::deviceToHost:
                // Replies before any request are ignored.
                if (transactions.empty())
                    break;
                // Only the first burst sets acknowledged and replyMs, while all bursts add to
                // replyBytes. Both bits of 0xA0 must be set: 0xA3 counts, 0x83 does not.
                if (! transactions.back().answered)
                {
                    transactions.back().acknowledged = ! frame.bytes.empty() && (frame.bytes[0] & 0xA0) == 0xA0;
                    transactions.back().replyMs = frame.timeMs();
                }
                transactions.back().answered = true;
                transactions.back().replyBytes += frame.bytes.size();
                break;
            case SimTraceFrame::Direction::event: break;
        }
    }

    return transactions;
}

double wireSeconds(const std::vector<TraceTransaction>& transactions)
{
    double seconds = 0;

    for (const auto& transaction : transactions)
        seconds += transaction.wireSeconds();

    return seconds;
}

double libraryWaitAfter(const TraceTransaction& transaction)
{
    constexpr std::uint8_t controllerBusAddress = 1;
    const bool controller = transaction.busAddress() == controllerBusAddress;
    // Bit 0x40 clear marks a write; reads never wait.
    const bool writeRequest = (transaction.request[0] & 0x40) == 0;

    if (! writeRequest)
        return 0;

    // The LDR end waits whether or not it was acknowledged; a start stops at a refusal.
    if (transaction.subaddress() == 0x65)
        return 0.1;

    // Any other write waits only when acknowledged.
    if (! transaction.acknowledged)
        return 0;

    // For 0x60 to 0x63 the controller waits 0.01 s, and any other device 1, 2 or 4 s.
    switch (transaction.subaddress())
    {
        case 0x60: return controller ? 0.01 : 1.0;
        case 0x61:
        case 0x62: return controller ? 0.01 : 2.0;
        case 0x63: return controller ? 0.01 : 4.0;
        case 0x5A:
        case 0xDA: return 0.1;
        case 0x5B:
        case 0xDB: return 1.0;
        default: break;
    }

    // The power-supply start waits after its first guard byte, which follows the setup of
    // the part's start command.
    const bool powerSupplyStartSetup = transaction.subaddress() == 0x71 && transaction.request.size() >= 5
                                    && transaction.request[3] == 6
                                    && (transaction.request[4] == 0x08 || transaction.request[4] == 0x0C
                                        || transaction.request[4] == 0x10 || transaction.request[4] == 0x14);
    // For example, a request with subaddress 0x71, byte 3 equal to 6 and byte 4 equal to 0x0C
    // waits 0.1 s.
    return powerSupplyStartSetup ? 0.1 : 0;
}

double ptyHopMicroseconds()
{
    int master = -1, slave = -1;

    // A result of -1 means no pseudo-terminal could be opened.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;

    // Raw mode lets a single byte pass without line buffering or echo.
    termios settings {};
    ::tcgetattr(slave, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slave, TCSANOW, &settings);

    std::vector<double> hops;

    // One byte each way per round: the other thread waits in poll() as the reader threads do.
    for (int round = 0; round < 200; ++round)
        for (const auto& [from, to] : { std::pair { master, slave }, std::pair { slave, master } })
        {
            // The writer waits for this flag, then 500 µs more, so the byte is written while the
            // reader is already in poll().
            std::atomic<bool> waiting { false };
            Clock::time_point arrived;
            std::thread reader([&, to = to] {
                pollfd wait { to, POLLIN, 0 };
                waiting = true;
                ::poll(&wait, 1, 1000);
                arrived = Clock::now();
                char byte = 0;
                (void) ::read(to, &byte, 1);
            });

            while (! waiting)
                std::this_thread::yield();

            std::this_thread::sleep_for(std::chrono::microseconds(500)); // let it settle in poll()
            const char byte = 'x';
            const auto sent = Clock::now();
            (void) ::write(from, &byte, 1);
            reader.join();
            // 200 rounds both ways give 400 hops, and their median is returned.
            hops.push_back(secondsBetween(sent, arrived) * 1e6);
        }

    ::close(master);
    ::close(slave);
    return median(hops);
}

} // namespace IxaBench
