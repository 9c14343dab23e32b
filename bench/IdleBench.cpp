// The CPU that the real IxaUpdateTool uses while it sits idle with the simulated chain's
// port open: the program runs in a window on a private X server, and its threads' CPU time
// is read from /proc.
//
//     build/bench/ixa-idle-bench [seconds to measure, default 20]
#include "AppTestSupport.h"
#include "BenchSupport.h"
#include "XWindowProbe.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace IxaBench;

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::printf("The idle program with the chain's port open, measured over %d s (%s)\n\n", seconds,
                loadText().c_str());

    IxaAppTest::XvfbServer xvfb;
    IxaAppTest::XWindowProbe probe;
    probe.announceWindowManagerAtoms();
    IxaAppTest::TemporaryFolder home;
    SimChain sim(SimChain::scenarioFile("outdated-chain.json"), SimChain::Options { lineRate, true, false });

    auto environment = IxaAppTest::homeEnvironment(home.path());
    environment["IXA_SERIAL_PORTS"] = sim.serialPortsEntry();
    IxaAppTest::RunningProgram program({ IXA_UPDATE_TOOL_PATH }, environment, home.path() + "/output.txt");
    const auto log = home.path() + "/.config/IxaAudio/Ixa Update Tool/IxaAudio-log.txt";

    // Ready once its port search has counted the chain and its window is on the screen.
    const bool ready = IxaAppTest::waitUntil(
        [&] {
            return IxaAppTest::readFile(log).find("numDevices found on COM port: 3") != std::string::npos
                && probe.findWindow("Ixa Update Tool") != 0;
        },
        30000);

    if (! ready)
    {
        std::fprintf(stderr, "ixa-idle-bench: the program did not find the chain:\n%s\n%s\n",
                     IxaAppTest::readFile(log).c_str(), IxaAppTest::readFile(home.path() + "/output.txt").c_str());
        return 1;
    }

    std::this_thread::sleep_for(std::chrono::seconds(2)); // the start-up's last paints
    const auto requestsBefore = sim.framesSent(SimTraceFrame::Direction::hostToDevice).size();
    const auto from = cpuSnapshot(program.processId());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto to = cpuSnapshot(program.processId());
    const auto requests = sim.framesSent(SimTraceFrame::Direction::hostToDevice).size() - requestsBefore;

    std::printf("IxaUpdateTool idle, port open: %s over %.1f s; %zu requests on the bus meanwhile\n",
                cpuText(cpuShare(from, to)).c_str(), secondsBetween(from.at, to.at), requests);
    std::printf("\n(%s at the end)\n", loadText().c_str());
    return 0;
}
