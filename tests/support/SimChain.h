// Test fixture: one simulated chain (tools/ixa-sim) behind a pseudo-terminal.
//
//     SimChain sim(SimChain::scenarioFile("current-chain.json"));
//     // IXA_SERIAL_PORTS is now "SIM=<link>": the library lists exactly that port.
//     ... talk to the chain through the library ...
//     nlohmann::json finalState = sim.stop();
//
// A scenario is JSON text (schema in docs/simulated-chain.md); tests build small ones
// inline or load a ready one and change a field:
//
//     auto scenario = nlohmann::json::parse(SimChain::scenarioFile("current-chain.json"));
//     scenario["devices"][1]["dspApp"] = "5.3";
//     SimChain sim(scenario.dump());
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// One line of the simulator's trace: a frame in either direction, bytes it dropped, or an
// event (link served, hang-up, boot done, ...).
struct SimTraceFrame
{
    enum class Direction
    {
        hostToDevice, // a complete request frame as received ("RX")
        deviceToHost, // one burst written to the host ("TX"): a reply, a broadcast, a cut frame
        dropped,      // received bytes that formed no valid frame ("DROP")
        event         // no bytes; see `event`, e.g. "LINK /dev/pts/7", "HUP", "BOOT 1"
    };

    // Since the simulator started, exactly as the trace has it: a difference of two times in
    // decimal milliseconds may miss a bound by a hair.
    std::int64_t timeUs = 0;
    Direction direction = Direction::event;
    std::vector<std::uint8_t> bytes;
    std::string event;

    // The same time in milliseconds, for comparisons with a slack.
    double timeMs() const { return static_cast<double>(timeUs) / 1000.0; }
};

struct SimChainOptions
{
    int baud = 0;      // > 0: pace every byte at the wire rate (10 bits a byte)
    bool trace = true; // write the trace file that trace() reads
    bool setSerialPortsEnvironment = true; // setenv IXA_SERIAL_PORTS=SIM=<link>
};

class SimChain
{
public:
    using Options = SimChainOptions;

    // Starts IXA_SIM_PATH with the scenario in a fresh temporary folder and waits (up to
    // 5 s) for the link. Throws std::runtime_error, with the simulator's own message,
    // when it does not start (an invalid scenario, for instance), and leaves nothing
    // behind. The simulator is killed when the thread that started it ends, so construct
    // it on the thread that runs the test.
    explicit SimChain(const std::string& scenarioJson, Options options = {});
    SimChain(const SimChain&) = delete;
    SimChain& operator=(const SimChain&) = delete;
    // Stops a running simulator (SIGTERM, SIGKILL after 5 s) and removes the folder.
    ~SimChain();

    // Path of the symbolic link to the simulator's pseudo-terminal; stays the same when
    // the simulator serves a new terminal (controller upload, reconnecting hang-up).
    const std::string& linkPath() const { return link; }
    // The port entry for IXA_SERIAL_PORTS: "SIM=" + linkPath().
    std::string serialPortsEntry() const { return "SIM=" + link; }

    // Waits until the simulator has served at least `terminals` terminals in all and its
    // link is open: after a controller upload or a reconnecting hang-up pass 2 (then 3, ...)
    // to wait for the new terminal. False after timeoutMs.
    bool waitForLink(int timeoutMs, int terminals = 1);

    // The chain's state now (SIGUSR1, then the state file it writes). Throws when the
    // simulator is no longer running.
    nlohmann::json state();
    // Stops the simulator (SIGTERM, wait) and returns its final state; later calls return
    // the same state again.
    nlohmann::json stop();
    bool isRunning();
    // The simulator's process id while it runs, else -1.
    pid_t processId() const { return pid; }

    // The whole trace so far, parsed (empty when Options::trace is false).
    std::vector<SimTraceFrame> trace() const;
    // Only the frames of one direction, in order.
    std::vector<std::vector<std::uint8_t>> framesSent(SimTraceFrame::Direction direction) const;
    // What the simulator wrote to stderr so far.
    std::string errorOutput() const;

    // Text of IXA_SCENARIO_DIR/<fileName>; throws when it cannot be read.
    static std::string scenarioFile(const std::string& fileName);
    // The digest the state file gives for an accepted image ("digest" of an upload entry):
    // FNV-1a 64 of the bytes, as 16 lower-case hexadecimal digits.
    static std::string digestOf(const std::vector<std::uint8_t>& bytes);
    // The bus check byte as the simulator computes it (for building frames in tests).
    static std::uint8_t checkByte(const std::vector<std::uint8_t>& bytes);

private:
    void start(const std::string& scenarioJson, const Options& options);
    nlohmann::json readState() const;
    bool waitForExit(int timeoutMs);
    // SIGTERM, and SIGKILL when the simulator has not ended after 5 s.
    void terminate();
    void removeFolder() const;

    std::string folder;
    std::string link;
    std::string statePath;
    std::string tracePath;
    std::string stderrPath;
    pid_t pid = -1;
    nlohmann::json finalState;
    bool stopped = false;
};
