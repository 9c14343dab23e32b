// The transfer phase of one LDR and one PIC upload, driven by the program's own upload work
// (no window) against the simulated chain paced at 115200 bit/s: its time as a ratio to the
// stop-and-wait wire bound of its parts (every request byte out, every reply byte back,
// 10 bits a byte), where the rest went, and the CPU of this process meanwhile.
//
//     build/bench/ixa-upload-bench [rounds, default 1]
//
// The LDR upload is the built-in DSP application to speaker 1 in 64-byte parts, the PIC
// upload the built-in speaker PIC application in 8-byte parts. A transfer phase runs from the
// end of the program's wait before the first part to the log line that follows the last part.
#include "BenchSupport.h"
#include "Cwrapper.h"
#include "FirmwareTarget.h"
#include "UploadWork.h"
#include "Waits.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace IxaBench;

namespace
{

struct Phase
{
    double seconds = 0;
    double boundSeconds = 0;
    std::size_t parts = 0;
    double medianPartMs = 0;
    double chainLateMs = 0; // median: the reply's last byte left the chain this much later than the wire allows
    double hostGapMs = 0;   // median: the chain took the next request this long after that byte left
    CpuShare cpu;
};

// The real waits; the end of the one that comes right before the first part starts the phase.
class MarkingWaits : public Waits
{
public:
    MarkingWaits(int markMs, CpuSnapshot& mark) : markMs(markMs), mark(mark) {}

    void waitMs(int ms) const override
    {
        clock.waitMs(ms);

        if (ms == markMs)
            mark = cpuSnapshot(::getpid());
    }

private:
    ClockWaits clock;
    int markMs;
    CpuSnapshot& mark;
};

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "ixa-upload-bench: %s\n", why.c_str());
    std::exit(1);
}

std::string takeError(void* handle)
{
    char buffer[8192];
    const int n = IxaAudio_GetError(handle, buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buffer))));
}

// One upload of a built-in image to speaker 1 of a fresh chain.
Phase measureTransfer(const BuiltInImage& builtIn, int beforePartsMs, const std::string& afterParts,
                      std::uint8_t partSubaddress)
{
    SimChain sim(SimChain::scenarioFile("current-chain.json"), SimChain::Options { lineRate, true, true });
    void* handle = IxaAudio_GetHandle();
    int devices = 0;

    if (! IxaAudio_SetSerialPortIndex(handle, 0) || IxaAudio_GetNumDevices(handle, &devices) != 0 || devices != 3
        || IxaAudio_RefreshData(handle, false) != 0)
        fail("the simulated chain cannot be reached:\n" + takeError(handle));

    takeError(handle);
    CpuSnapshot transferStart, transferEnd;
    const MarkingWaits waits(beforePartsMs, transferStart);
    std::vector<Clock::time_point> partsDone;
    juce::uint8 state = 0;
    juce::String refusal;

    const UploadContext context {
        handle,
        1,
        waits,
        [&](const juce::String& message) {
            if (message.contains(afterParts))
                transferEnd = cpuSnapshot(::getpid());
        },
        [&] { std::fprintf(stderr, "%s", takeError(handle).c_str()); },
        [&](double progress) {
            if (progress > 0 && progress < 1)
                partsDone.push_back(Clock::now());
        },
        state,
        refusal
    };

    const auto transactionsBefore = traceTransactions(sim.trace()).size();
    auto image = builtIn.copy();

    if (builtIn.target == FirmwareTarget::speakerPicApplication)
        uploadHexImage(context, image, static_cast<int>(builtIn.target));
    else
        uploadLdrImage(context, image, *ldrStartAddress(builtIn.target));

    if (state != UploadState::success)
        fail("the upload did not succeed (state " + std::to_string(state) + ")");

    IxaAudio_DeleteHandle(handle);
    const auto all = traceTransactions(sim.trace());

    Phase phase;
    phase.cpu = cpuShare(transferStart, transferEnd);
    phase.seconds = phase.cpu.wallSeconds;

    std::vector<TraceTransaction> parts;
    std::copy_if(all.begin() + static_cast<long>(transactionsBefore), all.end(), std::back_inserter(parts),
                 [&](const TraceTransaction& t) { return t.subaddress() == partSubaddress; });
    phase.parts = parts.size();
    phase.boundSeconds = wireSeconds(parts);

    std::vector<double> partMs, delays, gaps;

    for (size_t i = 1; i < partsDone.size(); ++i)
        partMs.push_back(secondsBetween(partsDone[i - 1], partsDone[i]) * 1e3);

    for (size_t i = 0; i < parts.size(); ++i)
    {
        delays.push_back(parts[i].chainLateMs());

        if (i + 1 < parts.size())
            gaps.push_back(parts[i + 1].requestMs - parts[i].replyEndMs());
    }

    phase.medianPartMs = median(partMs);
    phase.chainLateMs = median(delays);
    phase.hostGapMs = median(gaps);
    return phase;
}

void print(const char* name, const std::vector<Phase>& rounds, double ptyHopUs)
{
    for (const auto& phase : rounds)
    {
        const double boundMs = 1e3 * phase.boundSeconds / static_cast<double>(std::max<size_t>(phase.parts, 1));
        std::printf("%s: %zu parts in %.2f s, wire bound %.2f s: ratio %.3f\n", name, phase.parts, phase.seconds,
                    phase.boundSeconds, phase.seconds / phase.boundSeconds);
        std::printf("  per part (medians): %.3f ms against %.3f ms on the wire; the chain's reply ended %.3f ms late;\n"
                    "  from its last byte to the next request taken by the chain %.3f ms, of which two terminal hops "
                    "about %.3f ms\n",
                    phase.medianPartMs, boundMs, phase.chainLateMs, phase.hostGapMs, 2 * ptyHopUs / 1e3);
        std::printf("  CPU of this process meanwhile: %s\n", cpuText(phase.cpu).c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    std::printf("Upload transfer phases against ixa-sim at %d bit/s, speaker 1, %d round(s) (%s)\n\n", lineRate,
                rounds, loadText().c_str());

    std::vector<Phase> ldr, pic;

    for (int round = 0; round < rounds; ++round)
    {
        ldr.push_back(measureTransfer(BuiltInFirmware::dspApplication(), 1000, "IxaAudio_UploadLDREnd", 0x64));
        pic.push_back(measureTransfer(BuiltInFirmware::speakerPicApplication(), 4000, "Hex Upload End", 0x5C));
    }

    const double ptyHopUs = ptyHopMicroseconds();
    print("LDR transfer (DSP application)", ldr, ptyHopUs);
    print("PIC transfer (speaker PIC application)", pic, ptyHopUs);
    std::printf("\nOne byte through a pseudo-terminal to a thread waiting in poll(): %.0f us (median)\n", ptyHopUs);
    std::printf("\n(%s at the end)\n", loadText().c_str());
    return 0;
}
