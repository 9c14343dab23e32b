// Deadlines and fixed waits keep to the monotonic clock: setting the time of day does not
// move them, and a wait that spans the wrap of a 32-bit millisecond counter (every 49.7
// days of uptime) still lasts its length.
#include "ChainSession.h"
#include "Cwrapper.h"
#include "Pty.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// While not 0, this program's time of day reads that many seconds earlier.
std::atomic<long> wallClockShiftSeconds { 0 };

bool isWallClock(clockid_t clock)
{
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}
} // namespace

// Every reading of the time of day in this program, the library's included, passes here.
extern "C" int clock_gettime(clockid_t clock, struct timespec* time) noexcept
{
    const int result = static_cast<int>(::syscall(SYS_clock_gettime, clock, time));
    if (result == 0 && isWallClock(clock))
        time->tv_sec -= wallClockShiftSeconds.load();
    return result;
}

extern "C" int gettimeofday(struct timeval* __restrict time, void* __restrict zone) noexcept
{
    const int result = static_cast<int>(::syscall(SYS_gettimeofday, time, zone));
    if (result == 0 && time != nullptr)
        time->tv_sec -= wallClockShiftSeconds.load();
    return result;
}

namespace
{

using IxaTest::block;
using IxaTest::millisecondsSince;
using IxaTest::takeErrors;

constexpr long hourSeconds = 3600;

TEST(Clock, SettingTheTimeOfDayBackDoesNotStretchATransaction)
{
    // A device that never answers: the request waits out its 400 ms.
    IxaTest::Pty device;
    ::setenv("IXA_SERIAL_PORTS", ("PEER=" + device.slavePath()).c_str(), 1);
    IxaAudio::IxaInterface ixa;
    ASSERT_TRUE(ixa.SetSerialPortIndex(0));

    // 100 ms into the wait the clock goes back an hour; it comes forward again after 3 s,
    // so that a transaction that followed it would still end.
    std::atomic<bool> transactionDone { false };
    std::atomic<long> shiftSeenMs { 0 };
    std::thread clockSetter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto before = juce::Time::currentTimeMillis();
        wallClockShiftSeconds = hourSeconds;
        shiftSeenMs = static_cast<long>(before - juce::Time::currentTimeMillis());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (! transactionDone && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        wallClockShiftSeconds = 0;
    });

    uint8_t replyAddress = 0, replySubaddress = 0;
    juce::MemoryBlock replyData;
    const auto started = std::chrono::steady_clock::now();
    const int result = ixa.ExchangeData(0x42, 0x00, 400, block({ 1 }), replyAddress, replySubaddress, replyData);
    const auto elapsedMs = millisecondsSince(started);
    transactionDone = true;
    clockSetter.join();

    EXPECT_NEAR(static_cast<double>(shiftSeenMs.load()), hourSeconds * 1000.0, 1000.0)
        << "the time of day was not set back";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(takeErrors(ixa), "Timeout, 0 bytes received\n");
    EXPECT_GE(elapsedMs, 400.0);
    EXPECT_LT(elapsedMs, 1500.0);
}

// The monotonic clock's reading in milliseconds.
double monotonicMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

constexpr double counterWrapMs = 4294967296.0; // 2^32 milliseconds

enum ProbeExit { waitedInFull = 0, waitCutShort = 1, probeTooLate = 2, noTimeNamespace = 3 };

// In a child process whose monotonic clock is set close to the counter's wrap, ends an
// upload 40 ms before the wrap; the end's fixed 100 ms wait spans it.
int waitAcrossTheWrap()
{
    void* handle = IxaAudio_GetHandle();
    IxaAudio_UploadLDRStart(handle, 1, 64, 0); // no port: fails at once, but selects device 1

    const double waitFromMs = counterWrapMs - 40.0;
    if (monotonicMs() > waitFromMs - 20.0)
        return probeTooLate;
    const double pauseMs = waitFromMs - monotonicMs();
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(pauseMs * 1000.0)));

    const double before = monotonicMs();
    IxaAudio_UploadLDREnd(handle);
    const double waitedMs = monotonicMs() - before;

    IxaAudio_DeleteHandle(handle);
    return waitedMs >= 100.0 ? waitedInFull : waitCutShort;
}

// Runs `probe` in a grandchild that lives in a new time namespace whose monotonic clock
// reads `offsetSeconds` more; gives the probe's exit status, or -1.
int runInTimeNamespace(long offsetSeconds, int (*probe)())
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        // Children created from now on get the new namespace and its offset.
        if (::unshare(CLONE_NEWTIME) != 0)
            ::_exit(noTimeNamespace);
        FILE* offsets = std::fopen("/proc/self/timens_offsets", "w");
        if (offsets == nullptr || std::fprintf(offsets, "monotonic %ld 0\n", offsetSeconds) < 0
            || std::fclose(offsets) != 0)
            ::_exit(noTimeNamespace);

        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            ::_exit(probe());
        int status = 0;
        ::waitpid(grandchild, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
    }

    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || ! WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(Clock, FixedWaitLastsItsLengthAcrossTheMillisecondCounterWrap)
{
    // The probe starts about two seconds before the wrap.
    const auto offsetSeconds = static_cast<long>((counterWrapMs - monotonicMs()) / 1000.0) - 2;

    const int outcome = runInTimeNamespace(offsetSeconds, waitAcrossTheWrap);

    ASSERT_NE(outcome, noTimeNamespace) << "no time namespace (the tests run as root on Linux 5.6 or later)";
    ASSERT_NE(outcome, probeTooLate) << "the probe started too late to wait before the wrap";
    EXPECT_EQ(outcome, waitedInFull) << "the 100 ms wait across the wrap was cut short";
}

} // namespace
