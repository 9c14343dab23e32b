// The whole automatic update of the outdated simulated chain, paced at 115200 bit/s, run by
// the program's own main component with its real progress windows (on a private X server)
// and its real waits: Update pressed, OK answered, to the outcome box.
//
//     build/bench/ixa-update-bench
//
// Its time is held against a bound: the waits the program and the library prescribe plus the
// stop-and-wait wire time of every frame (every request byte out, every reply byte back, 10
// bits a byte). The chain's boot times are the simulated devices' own: they are reported on
// their own, and so are any waits the program made because a device was still booting. The
// CPU of this process is measured while the progress windows wait: on the wire, in the
// library's fixed waits, and in the reboot waits.
#include "AppLogger.h"
#include "AppTestSupport.h"
#include "BenchSupport.h"
#include "TestSeams.h"
#include "UserInterface.h"
#include "XWindowProbe.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unistd.h>

using namespace IxaBench;

namespace
{

constexpr int rebootStepMs = 100;
constexpr int rebootSteps = 100;

// What happened in the run, in order, each with the CPU of the process at that moment where
// it marks the edge of a phase.
struct Event
{
    enum class Kind
    {
        log,
        waitStart,
        waitEnd,
        rebootStart, // the first of the reboot wait's steps
        rebootEnd    // the end of its last
    };

    Kind kind;
    std::string text;
    int ms = 0;
    CpuSnapshot cpu;
};

class Timeline
{
public:
    void add(Event::Kind kind, std::string text = {}, int ms = 0)
    {
        auto snapshot = cpuSnapshot(::getpid());
        const std::lock_guard<std::mutex> lock(mutex);
        events.push_back({ kind, std::move(text), ms, std::move(snapshot) });
    }

    std::vector<Event> take()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::move(events);
    }

private:
    std::mutex mutex;
    std::vector<Event> events;
};

// The program's log, each line also on the timeline.
class TimelineLogger : public AppLogger
{
public:
    TimelineLogger(const juce::File& file, Timeline& timeline) : AppLogger(file, "Benchmark"), timeline(timeline) {}

    void logMessage(const juce::String& message) override
    {
        timeline.add(Event::Kind::log, message.toStdString());
        AppLogger::logMessage(message);
    }

private:
    Timeline& timeline;
};

// The real waits, on the timeline; of a reboot wait only its start and its end, so that
// looking at the CPU does not weigh on what it measures.
class TimelineWaits : public Waits
{
public:
    explicit TimelineWaits(Timeline& timeline) : timeline(timeline) {}

    void waitMs(int ms) const override
    {
        if (ms != rebootStepMs)
        {
            rebootStepsSeen = 0;
            timeline.add(Event::Kind::waitStart, {}, ms);
            clock.waitMs(ms);
            timeline.add(Event::Kind::waitEnd, {}, ms);
            return;
        }

        if (rebootStepsSeen == 0)
            timeline.add(Event::Kind::rebootStart, {}, ms);

        clock.waitMs(ms);

        if (++rebootStepsSeen == rebootSteps)
        {
            rebootStepsSeen = 0;
            timeline.add(Event::Kind::rebootEnd, {}, ms);
        }
    }

private:
    Timeline& timeline;
    ClockWaits clock;
    mutable int rebootStepsSeen = 0; // one waiting thread at a time
};

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "ixa-update-bench: %s\n", why.c_str());
    std::exit(1);
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// CPU over several stretches of the run, added up.
struct CpuTotal
{
    double wallSeconds = 0;
    double cpuSeconds = 0;
    std::map<std::string, double> threadSeconds;
    int stretches = 0;

    void add(const CpuSnapshot& from, const CpuSnapshot& to)
    {
        const auto share = cpuShare(from, to);
        wallSeconds += share.wallSeconds;
        cpuSeconds += share.process * share.wallSeconds;

        for (const auto& [name, part] : share.byThreadName)
            threadSeconds[name] += part * share.wallSeconds;

        ++stretches;
    }

    CpuShare share() const
    {
        CpuShare result;
        result.wallSeconds = wallSeconds;
        result.process = wallSeconds > 0 ? cpuSeconds / wallSeconds : 0;

        for (const auto& [name, seconds] : threadSeconds)
            result.byThreadName[name] = wallSeconds > 0 ? seconds / wallSeconds : 0;

        return result;
    }
};

// The stretches of the run in which a progress window waits, from the timeline.
struct Phases
{
    CpuTotal ldrTransfer, hexTransfer, libraryStartWaits, programUploadWaits, reboots;
    std::vector<double> ldrTransferSeconds, hexTransferSeconds; // in the order of the uploads
};

Phases phasesOf(const std::vector<Event>& events)
{
    Phases phases;
    const Event* uploadStart = nullptr;   // the log line before the library's start call
    const Event* transferStart = nullptr; // the end of the program's wait before the first part
    bool ldr = false;
    const Event* rebootStart = nullptr;
    const Event* programWaitStart = nullptr;

    for (const auto& event : events)
    {
        switch (event.kind)
        {
            case Event::Kind::log:
                if (contains(event.text, "IxaAudio_UploadLDRStart") && ! contains(event.text, "retry"))
                {
                    uploadStart = &event;
                    ldr = true;
                }
                else if (contains(event.text, "Hex Upload Starting"))
                {
                    uploadStart = &event;
                    ldr = false;
                }
                else if (transferStart != nullptr
                         && contains(event.text, ldr ? "IxaAudio_UploadLDREnd" : "Hex Upload End"))
                {
                    (ldr ? phases.ldrTransfer : phases.hexTransfer).add(transferStart->cpu, event.cpu);
                    (ldr ? phases.ldrTransferSeconds : phases.hexTransferSeconds)
                        .push_back(secondsBetween(transferStart->cpu.at, event.cpu.at));
                    transferStart = nullptr;
                }
                break;

            case Event::Kind::waitStart:
                // The LDR start's own waits lie between the start line and the program's first wait.
                if (uploadStart != nullptr && ldr)
                    phases.libraryStartWaits.add(uploadStart->cpu, event.cpu);
                if (uploadStart != nullptr)
                    programWaitStart = &event;
                uploadStart = nullptr;
                break;

            case Event::Kind::waitEnd:
                if (programWaitStart != nullptr)
                {
                    phases.programUploadWaits.add(programWaitStart->cpu, event.cpu);
                    transferStart = &event;
                }
                programWaitStart = nullptr;
                break;

            case Event::Kind::rebootStart: rebootStart = &event; break;

            case Event::Kind::rebootEnd:
                if (rebootStart != nullptr)
                    phases.reboots.add(rebootStart->cpu, event.cpu);
                rebootStart = nullptr;
                break;
        }
    }

    return phases;
}

// The program's waits of the run, split into those it always makes and those it made
// because a device still booted (a wait followed by a "still booting" line).
struct ProgramWaits
{
    double fixedSeconds = 0;
    double bootingSeconds = 0;
    int bootingWaits = 0;
};

ProgramWaits programWaitsOf(const std::vector<Event>& events)
{
    ProgramWaits waits;
    int pendingMs = 0;            // the last wait, until a log line tells what it was for
    bool nextWaitBooting = false; // the DSP retry says so before its wait

    const auto settle = [&](bool booting) {
        (booting ? waits.bootingSeconds : waits.fixedSeconds) += pendingMs / 1000.0;
        waits.bootingWaits += booting && pendingMs > 0 ? 1 : 0;
        pendingMs = 0;
    };

    for (const auto& event : events)
    {
        if (event.kind == Event::Kind::waitStart)
        {
            settle(false);
            pendingMs = event.ms;

            if (nextWaitBooting)
                settle(true);

            nextWaitBooting = false;
        }
        else if (event.kind == Event::Kind::rebootStart)
        {
            settle(false);
            waits.fixedSeconds += rebootSteps * rebootStepMs / 1000.0;
        }
        else if (event.kind == Event::Kind::log)
        {
            // The booting attempts log after their wait, the DSP retry before it.
            if (contains(event.text, "was still booting"))
                nextWaitBooting = true;
            else if (pendingMs > 0)
                settle(contains(event.text, "Still booting"));
        }
    }

    settle(false);
    return waits;
}

juce::Button* findButton(juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return dynamic_cast<juce::Button*>(child);

    return nullptr;
}

bool isUploadEnd(const TraceTransaction& t)
{
    return t.subaddress() == 0x65 || t.subaddress() == 0x5D || t.subaddress() == 0xDD;
}

bool isPart(const TraceTransaction& t)
{
    return t.subaddress() == 0x64 || t.subaddress() == 0x5C || t.subaddress() == 0xDC;
}

void printCpu(const char* what, const CpuTotal& total)
{
    std::printf("  %-44s %s over %.1f s\n", what, cpuText(total.share()).c_str(), total.wallSeconds);
}

} // namespace

int main()
{
    IxaAppTest::TemporaryFolder home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (home.path() + "/xdg").c_str(), 1);
    IxaAppTest::XvfbServer xvfb;
    IxaAppTest::XWindowProbe().announceWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI juce;

    std::printf("Automatic update of the outdated chain against ixa-sim at %d bit/s (%s)\n\n", lineRate,
                loadText().c_str());

    SimChain sim(SimChain::scenarioFile("outdated-chain.json"), SimChain::Options { lineRate, true, true });
    Timeline timeline;
    TimelineLogger logger(juce::File(home.path() + "/log.txt"), timeline);
    auto prompts = std::make_unique<IxaAppTest::AnsweringPrompts>();
    auto* answers = prompts.get();
    UserInterface ui(std::move(prompts), std::make_unique<TimelineWaits>(timeline));
    auto* updateButton = findButton(ui, "updateButton");

    if (updateButton == nullptr || ! updateButton->isEnabled())
        fail("the program did not find the chain");

    const auto transactionsBefore = traceTransactions(sim.trace()).size();
    timeline.take();
    const auto runFrom = cpuSnapshot(::getpid());
    ui.buttonClicked(updateButton);
    const auto runTo = cpuSnapshot(::getpid());
    const double runSeconds = secondsBetween(runFrom.at, runTo.at);

    if (answers->boxes.empty() || answers->boxes.back().text.rfind("Update finished !", 0) != 0
        || answers->boxes.back().icon != juce::MessageBoxIconType::InfoIcon)
        fail("the update did not end with the success box:\n"
             + (answers->boxes.empty() ? std::string("(no box)") : answers->boxes.back().text));

    const auto trace = sim.trace();
    const auto finalState = sim.stop();
    int accepted = 0;

    for (const auto& device : finalState["devices"])
        for (const auto& upload : device["uploads"])
            accepted += upload["accepted"] == true ? 1 : 0;

    const auto allTransactions = traceTransactions(trace);
    const std::vector<TraceTransaction> run(allTransactions.begin() + static_cast<long>(transactionsBefore),
                                            allTransactions.end());
    const auto events = timeline.take();

    // The bound.
    const auto programWaits = programWaitsOf(events);
    double libraryWaits = 0;
    double wire = 0;
    double insideTransactions = 0; // from the request taken to the reply's last byte, beyond its wire time
    int unanswered = 0;

    for (const auto& t : run)
    {
        libraryWaits += libraryWaitAfter(t);
        wire += t.wireSeconds();

        if (t.answered)
            insideTransactions += (t.replyMs - t.requestMs) / 1e3
                                + static_cast<double>(t.replyBytes) * secondsPerByte
                                - (t.wireSeconds() - static_cast<double>(t.droppedBefore) * secondsPerByte);
        else
            ++unanswered;
    }

    const double bound = programWaits.fixedSeconds + libraryWaits + wire;
    const double boundWithBooting = bound + programWaits.bootingSeconds;
    const double excess = runSeconds - boundWithBooting;

    std::printf("%zu transactions, %d uploads accepted by the chain, %d requests left unanswered\n", run.size(),
                accepted, unanswered);
    std::printf("Whole update: %.2f s\n", runSeconds);
    std::printf("  bound %.2f s = program's waits %.2f s + library's waits %.2f s + wire %.2f s\n", bound,
                programWaits.fixedSeconds, libraryWaits, wire);
    std::printf("  ratio to the bound: %.4f (+%.2f s)\n", runSeconds / bound, runSeconds - bound);
    std::printf("  waits because a device still booted: %d, %.1f s; ratio with them in the bound: %.4f\n",
                programWaits.bootingWaits, programWaits.bootingSeconds, runSeconds / boundWithBooting);
    // Back to back: from one reply's last byte to the next request, with no wait between.
    std::vector<double> turnaroundsMs;

    for (size_t i = 0; i + 1 < run.size(); ++i)
        if (const double gapMs = run[i + 1].requestMs - run[i].replyEndMs(); run[i].answered && gapMs < 5)
            turnaroundsMs.push_back(gapMs);

    double turnaroundSeconds = 0;

    for (const auto gapMs : turnaroundsMs)
        turnaroundSeconds += gapMs / 1e3;

    std::printf("  the time beyond the bound: %.2f s inside transactions (the chain's replies beyond their wire "
                "time), %.2f s between them:\n", insideTransactions, excess - insideTransactions);
    std::printf("    %.2f s in %zu back-to-back turnarounds (median %.0f us: the host, the terminal both ways, the "
                "chain's wake-up),\n", turnaroundSeconds, turnaroundsMs.size(), 1e3 * median(turnaroundsMs));
    std::printf("    %.2f s around the waits and windows (a window closes on its 100 ms timer, the port search, "
                "the worker's log lines through the message thread)\n",
                excess - insideTransactions - turnaroundSeconds);

    // The chain's boots: from the acknowledged end of an upload to the new image running.
    std::printf("\nThe chain's boot times (the simulated devices' own time, within the prescribed reboot wait of "
                "%d s):\n", rebootSteps * rebootStepMs / 1000);
    std::optional<double> lastEndMs;
    size_t transactionIndex = transactionsBefore;
    bool bootsCovered = true;

    for (const auto& frame : trace)
    {
        if (frame.direction == SimTraceFrame::Direction::hostToDevice)
        {
            if (transactionIndex < allTransactions.size() && isUploadEnd(allTransactions[transactionIndex]))
                lastEndMs = allTransactions[transactionIndex].replyMs;
            ++transactionIndex;
        }
        else if (frame.direction == SimTraceFrame::Direction::event && frame.event.rfind("BOOT", 0) == 0 && lastEndMs)
        {
            const double bootSeconds = (frame.timeMs() - *lastEndMs) / 1e3;
            bootsCovered = bootsCovered && bootSeconds < rebootSteps * rebootStepMs / 1000.0;
            std::printf("  %-12s %.2f s after the end command\n", frame.event.c_str(), bootSeconds);
        }
    }

    std::printf("  %s\n", bootsCovered ? "all within the reboot waits: they add nothing to the update's time"
                                       : "NOT all within the reboot waits");

    const auto phases = phasesOf(events);
    std::printf("\nTransfer phases inside the update (from the wait before the first part to the line after the last):\n");
    {
        // The runs of part transactions, in order, against the phases measured on the host.
        std::vector<std::pair<std::uint8_t, std::vector<TraceTransaction>>> partRuns;

        for (size_t i = 0; i < run.size(); ++i)
        {
            if (! isPart(run[i]))
                continue;
            if (i == 0 || run[i - 1].subaddress() != run[i].subaddress())
                partRuns.push_back({ run[i].subaddress(), {} });
            partRuns.back().second.push_back(run[i]);
        }

        size_t ldrIndex = 0, hexIndex = 0;

        for (const auto& [subaddress, parts] : partRuns)
        {
            const bool ldr = subaddress == 0x64;
            const auto& seconds = ldr ? phases.ldrTransferSeconds : phases.hexTransferSeconds;
            auto& index = ldr ? ldrIndex : hexIndex;

            if (index >= seconds.size())
                continue;

            const double partBound = wireSeconds(parts);
            std::printf("  %s to bus address %d: %5zu parts, %6.2f s, bound %6.2f s, ratio %.4f\n",
                        ldr ? "LDR" : (subaddress == 0xDC ? "ZQT" : "PIC"), parts.front().busAddress(), parts.size(),
                        seconds[index], partBound, seconds[index] / partBound);
            ++index;
        }
    }

    std::printf("\nCPU of the program (this process, a share of one core):\n");
    printCpu("progress window, LDR parts on the wire", phases.ldrTransfer);
    printCpu("progress window, PIC and ZQT parts on the wire", phases.hexTransfer);
    printCpu("progress window, the LDR start's fixed waits", phases.libraryStartWaits);
    printCpu("progress window, the program's waits", phases.programUploadWaits);
    printCpu("reboot wait window", phases.reboots);
    std::printf("  %-44s %s over %.1f s\n", "the whole update", cpuText(cpuShare(runFrom, runTo)).c_str(), runSeconds);
    std::printf("\n(%s at the end)\n", loadText().c_str());
    return 0;
}
