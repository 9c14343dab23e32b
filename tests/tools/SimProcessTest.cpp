// ixa-sim as a process: the frames it answers on its terminal, its faults as they show on
// the wire (read back from its trace), hang-ups, the controller's replug, pacing and state.
#include "BusFrames.h"
#include "ProcessInspection.h"
#include "SimChain.h"
#include "SimHostPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Bytes = std::vector<std::uint8_t>;
using Direction = SimTraceFrame::Direction;
using IxaTest::withCheckByte;

constexpr int replyTimeoutMs = 2000;
// The simulator times bytes to the microsecond, rounding each down.
constexpr double wireSlackMs = 0.01;

const char* const smallChain = R"({
    "bootTimeMs": 300,
    "devices": [ { "id": 5, "hardware": "0.1", "picApp": "2.4" },
                 { "id": 3, "picApp": "4.8", "dspApp": "5.2", "dspBoot": "1.2", "power": 0 } ] })";

std::string withFaults(const std::string& faults)
{
    auto json = nlohmann::json::parse(smallChain);
    json["faults"] = nlohmann::json::parse(faults);
    return json.dump();
}


TEST(SimProcess, AnswersTheDeviceCountRequestAndReportsItsState)
{
    SimChain sim(smallChain);
    SimHostPort host(sim.linkPath());
    host.write({ 0x41, 0x00, 0x01, 0x01, 0x05 });
    EXPECT_EQ(host.read(5, replyTimeoutMs), withCheckByte({ 0xA1, 0x00, 0x01, 0x05 }));

    const auto state = sim.state();
    EXPECT_EQ(state["framesReceived"], 1);
    EXPECT_EQ(state["framesSent"], 1);
    EXPECT_EQ(state["devices"][0]["reads"]["0x00"], 1);
    EXPECT_EQ(std::string(getenv("IXA_SERIAL_PORTS")), "SIM=" + sim.linkPath());

    const auto finalState = sim.stop();
    EXPECT_FALSE(sim.isRunning());
    EXPECT_EQ(finalState["framesReceived"], 1);
    EXPECT_GT(finalState["writeCount"].get<int>(), state["writeCount"].get<int>());
    EXPECT_EQ(::access(sim.linkPath().c_str(), F_OK), -1); // the link goes with the simulator
}

struct WireCase
{
    const char* name;
    const char* fault;
    std::vector<Bytes> sent; // what the trace shows the simulator sent for the request
    int minimumDelayMs;
};

class SimProcessFaults : public testing::TestWithParam<WireCase>
{
};

// Speaker 1's power status with no fault: A2 20 01 00 + check byte.
const Bytes powerReply = withCheckByte({ 0xA2, 0x20, 0x01, 0x00 });

TEST_P(SimProcessFaults, ShowOnTheWireAsTheScenarioSays)
{
    SimChain sim(withFaults(std::string("[") + GetParam().fault + "]"));
    SimHostPort host(sim.linkPath());
    const Bytes request = IxaTest::frameOf(0x42, 0x20, { 0x01 });
    host.write(request);

    std::size_t expectedBytes = 0;
    for (const auto& burst : GetParam().sent)
        expectedBytes += burst.size();
    const auto received = host.read(expectedBytes, replyTimeoutMs);
    Bytes expectedStream;
    for (const auto& burst : GetParam().sent)
        expectedStream.insert(expectedStream.end(), burst.begin(), burst.end());
    EXPECT_EQ(received, expectedStream);
    EXPECT_TRUE(host.read(1, 100).empty()) << "nothing more arrives";

    sim.stop();
    const auto trace = sim.trace();
    std::vector<SimTraceFrame> received_, sent;
    for (const auto& line : trace)
    {
        if (line.direction == Direction::hostToDevice)
            received_.push_back(line);
        if (line.direction == Direction::deviceToHost)
            sent.push_back(line);
    }
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].bytes, request);
    ASSERT_EQ(sent.size(), GetParam().sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ(sent[i].bytes, GetParam().sent[i]) << "burst " << i;
        EXPECT_GE(sent[i].timeUs - received_[0].timeUs, GetParam().minimumDelayMs * 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SimProcessFaults,
    testing::Values(
        WireCase { "noFault", R"({ "kind": "noReply", "device": 0 })", { powerReply }, 0 },
        WireCase { "noReply", R"({ "kind": "noReply", "device": 1, "subaddress": "0x20" })", {}, 0 },
        WireCase { "nak", R"({ "kind": "nak", "device": 1 })", { withCheckByte({ 0x82, 0x20, 0x01, 0x00 }) }, 0 },
        WireCase { "badCheck", R"({ "kind": "badCheck", "device": 1 })",
                   { [] { auto b = powerReply; b.back() ^= 0xFF; return b; }() }, 0 },
        WireCase { "shortData", R"({ "kind": "shortData", "bytes": 0 })", { withCheckByte({ 0xA2, 0x20, 0x00 }) }, 0 },
        WireCase { "cutFrame", R"({ "kind": "cutFrame", "bytes": 2 })", { { 0xA2, 0x20 } }, 0 },
        WireCase { "broadcastBefore", R"({ "kind": "broadcastBefore", "request": "read" })",
                   { withCheckByte({ 0x00, 0x20, 0x01, 0x00 }), powerReply }, 0 },
        WireCase { "extraBytes", R"({ "kind": "extraBytes", "data": [ 7 ] })",
                   { [] { auto b = powerReply; b.push_back(7); return b; }() }, 0 },
        WireCase { "delay", R"({ "kind": "delay", "ms": 400 })", { powerReply }, 400 },
        WireCase { "replaceData", R"({ "kind": "replaceData", "data": "de ad" })",
                   { withCheckByte({ 0xA2, 0x20, 0x02, 0xDE, 0xAD }) }, 0 }),
    [](const testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

TEST(SimProcess, SurvivesGarbageAndAnswersTheNextCleanFrame)
{
    SimChain sim(smallChain);
    SimHostPort host(sim.linkPath());
    Bytes garbage;
    for (int i = 0; i < 3000; ++i)
        garbage.push_back(static_cast<std::uint8_t>((i * 151 + 7) & 0xFF));
    host.write(garbage);
    host.read(100000, 400); // whatever the garbage made it answer, and a gap
    host.write({ 0x41, 0x00, 0x01, 0x01, 0x05 });
    EXPECT_EQ(host.read(5, replyTimeoutMs), withCheckByte({ 0xA1, 0x00, 0x01, 0x05 }));
    const auto state = sim.stop();
    EXPECT_GT(state["droppedBytes"].get<int>(), 0);
}

TEST(SimProcess, DropsAFrameWithAWrongCheckByteUnanswered)
{
    SimChain sim(smallChain);
    SimHostPort host(sim.linkPath());
    host.write({ 0x41, 0x00, 0x01, 0x01, 0x06 });
    EXPECT_TRUE(host.read(1, 300).empty());
    host.write({ 0x41, 0x00, 0x01, 0x01, 0x05 });
    EXPECT_EQ(host.read(5, replyTimeoutMs).size(), 5u);
    const auto state = sim.stop();
    EXPECT_EQ(state["badChecks"], 1);
    EXPECT_EQ(sim.framesSent(Direction::dropped), (std::vector<Bytes> { { 0x41, 0x00, 0x01, 0x01, 0x06 } }));
}

TEST(SimProcess, HangsUpAfterTheGivenFramesAndComesBackWhenAsked)
{
    SimChain sim(withFaults(R"([ { "kind": "hangUp", "afterFrames": 1, "reconnectMs": 300 } ])"));
    {
        SimHostPort host(sim.linkPath());
        host.write({ 0x41, 0x00, 0x01, 0x01, 0x05 });
        EXPECT_EQ(host.read(5, replyTimeoutMs).size(), 5u);
        host.write({ 0x41, 0x00, 0x01, 0x01, 0x05 });
        EXPECT_TRUE(host.waitForHangUp(replyTimeoutMs));
    }
    ASSERT_TRUE(sim.waitForLink(3000, 2));
    SimHostPort again(sim.linkPath());
    again.write({ 0x41, 0x00, 0x01, 0x01, 0x05 });
    EXPECT_EQ(again.read(5, replyTimeoutMs).size(), 5u);
    const auto state = sim.stop();
    EXPECT_EQ(state["hangUps"], 1);
    EXPECT_EQ(state["links"], 2);
}

TEST(SimProcess, HangUpWithoutReconnectLeavesNoLink)
{
    SimChain sim(withFaults(R"([ { "kind": "hangUp", "afterFrames": 0 } ])"));
    SimHostPort host(sim.linkPath());
    host.write({ 0x41, 0x00, 0x01, 0x01, 0x05 });
    EXPECT_TRUE(host.waitForHangUp(replyTimeoutMs));
    EXPECT_FALSE(sim.waitForLink(500, 2));
    EXPECT_EQ(::access(sim.linkPath().c_str(), F_OK), -1);
    EXPECT_EQ(sim.state()["linkOpen"], false);
}

Bytes le32(std::uint32_t value)
{
    return { std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24) };
}

// One acknowledged write; returns the reply's address byte (0 when none came).
std::uint8_t command(SimHostPort& host, std::uint8_t address, std::uint8_t subaddress, const Bytes& data = {})
{
    host.write(IxaTest::frameOf(address, subaddress, data));
    const auto header = host.read(3, replyTimeoutMs);
    if (header.size() < 3)
        return 0;
    host.read(header[2] + 1u, replyTimeoutMs);
    return header[0];
}

TEST(SimProcess, ControllerUploadReplugsTheControllerBehindTheSameLink)
{
    // The controller is back 300 ms after the upload's end and has booted 2 s after it: the
    // request between the two must reach it in that time also on a loaded machine, where
    // finding the new terminal alone may take a few hundred milliseconds.
    auto scenario = nlohmann::json::parse(smallChain);
    scenario["devices"][0]["bootTimeMs"] = 2000;
    scenario["devices"][0]["replugMs"] = 300;
    SimChain sim(scenario.dump());

    Bytes image(192, 0x11);
    const Bytes record { 'I', 'X', 'A', 'V', 0x26 };
    std::copy(record.begin(), record.end(), image.begin() + 70);
    {
        SimHostPort host(sim.linkPath());
        EXPECT_EQ(command(host, 0x01, 0x60), 0xA1);
        EXPECT_EQ(command(host, 0x01, 0x61), 0xA1);
        EXPECT_EQ(command(host, 0x01, 0x62, le32(192)), 0xA1);
        EXPECT_EQ(command(host, 0x01, 0x63, le32(0x10000)), 0xA1);
        for (std::size_t at = 0; at < image.size(); at += 64)
            EXPECT_EQ(command(host, 0x01, 0x64, Bytes(image.begin() + at, image.begin() + at + 64)), 0xA1);
        EXPECT_EQ(command(host, 0x01, 0x65), 0xA1);
        EXPECT_TRUE(host.waitForHangUp(2000));
    }
    ASSERT_TRUE(sim.waitForLink(3000, 2));
    SimHostPort host(sim.linkPath());
    // Back on the bus before its boot time is over, the controller reads application 0.0 ...
    host.write({ 0x41, 0x00, 0x01, 0x0B, SimChain::checkByte({ 0x41, 0x00, 0x01, 0x0B }) });
    auto reply = host.read(15, replyTimeoutMs);
    ASSERT_EQ(reply.size(), 15u);
    EXPECT_EQ(reply[3 + 2], 0x00);
    // ... and the image's version once it has booted.
    ASSERT_TRUE(IxaTest::waitUntil([&] {
        for (const auto& line : sim.trace())
            if (line.direction == Direction::event && line.event.rfind("BOOT 0 ", 0) == 0)
                return true;
        return false;
    }, 5000)) << "the controller never booted its new image";
    host.write({ 0x41, 0x00, 0x01, 0x0B, SimChain::checkByte({ 0x41, 0x00, 0x01, 0x0B }) });
    reply = host.read(15, replyTimeoutMs);
    ASSERT_EQ(reply.size(), 15u);
    EXPECT_EQ(reply[3 + 2], 0x26);

    const auto state = sim.stop();
    ASSERT_EQ(state["devices"][0]["uploads"].size(), 1u);
    EXPECT_EQ(state["devices"][0]["uploads"][0]["digest"], SimChain::digestOf(image));
    EXPECT_EQ(state["devices"][0]["uploads"][0]["version"], "2.6");
    EXPECT_EQ(state["devices"][0]["picApp"], "2.6");
}

// Every byte sent reaches the host when its time on the wire is over, also across the
// bursts of back-to-back frames, and no reply lags far behind the wire.
struct PacingCase
{
    const char* name;
    int baud;
    const char* faults;
    Bytes request;
    std::size_t replyBytes;
};

class SimProcessPacing : public testing::TestWithParam<PacingCase>
{
};

TEST_P(SimProcessPacing, KeepsTheWireRate)
{
    const auto& c = GetParam();
    SimChain sim(withFaults(c.faults), SimChain::Options { c.baud });
    SimHostPort host(sim.linkPath());
    // The request's bytes and the reply's at 10 bits a byte.
    const double wireMs = (c.request.size() + c.replyBytes) * 10 * 1000.0 / c.baud;
    std::vector<double> elapsed;

    for (int transaction = 0; transaction < 5; ++transaction)
    {
        const auto start = std::chrono::steady_clock::now();
        host.write(c.request);
        const auto reply = host.read(c.replyBytes, replyTimeoutMs);
        elapsed.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ASSERT_EQ(reply.size(), c.replyBytes) << "transaction " << transaction;
        EXPECT_GE(elapsed.back(), wireMs - wireSlackMs) << "transaction " << transaction;
    }

    // A loaded machine may hold any one transaction back; a lag of the simulator's own
    // shows in the quickest as well.
    EXPECT_LT(*std::min_element(elapsed.begin(), elapsed.end()), wireMs + 500);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SimProcessPacing,
    testing::Values(
        // 21 base-register bytes of speaker 1: 5 bytes out, 25 back, 31 ms at least.
        PacingCase { "oneReply", 9600, "[]", IxaTest::frameOf(0x42, 0x00, { 21 }), 25 },
        // A broadcast frame before the reply: two bursts back to back.
        PacingCase { "broadcastThenReply", 2400, R"([ { "kind": "broadcastBefore", "device": 1 } ])",
                     IxaTest::frameOf(0x42, 0x20, { 0x01 }), 10 }),
    [](const testing::TestParamInfo<PacingCase>& info) { return std::string(info.param.name); });

TEST(SimProcess, RepliesFollowTheWireTimeToTheMicrosecond)
{
    // At 115200 bit/s a transaction takes a millisecond or two: timed to the millisecond, a
    // reply would come a large part of the whole too late (or too soon).
    constexpr int baud = 115200;
    SimChain sim(smallChain, SimChain::Options { baud });
    SimHostPort host(sim.linkPath());
    // An LDR part outside an upload: refused, but answered like any other. 12 bytes on the
    // wire, 1.04 ms; the reply of 4 bytes, 0.35 ms.
    const Bytes request = IxaTest::frameOf(0x02, 0x64, Bytes(8, 0x11));
    const double wireMs = (request.size() + 4) * 10 * 1000.0 / baud;
    std::vector<double> elapsed;

    for (int transaction = 0; transaction < 40; ++transaction)
    {
        const auto start = std::chrono::steady_clock::now();
        host.write(request);
        const auto reply = host.read(4, replyTimeoutMs);
        elapsed.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ASSERT_EQ(reply.size(), 4u);
        EXPECT_GE(elapsed.back(), wireMs - wireSlackMs) << "transaction " << transaction;
    }

    // Timed in whole milliseconds the reply would wait for the next millisecond but one,
    // 0.6 ms later than the wire allows at best. The quickest transaction shows it, whatever
    // else loads the machine.
    EXPECT_LT(*std::min_element(elapsed.begin(), elapsed.end()), wireMs + 0.3);
}

bool processGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (! std::getline(stat, line))
        return true;
    const auto afterName = line.rfind(')');
    return afterName != std::string::npos && line.compare(afterName, 4, ") Z ") == 0; // a zombie no one reaped
}

TEST(SimProcess, DiesWithTheTestProcessThatStartedIt)
{
    // A test killed on its time-out never reaches the fixture's destructor.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0)
    {
        // The child never returns into the test runner.
        ::close(pipeEnds[0]);
        try
        {
            SimChain sim(smallChain);
            const pid_t simulator = sim.processId();
            if (::write(pipeEnds[1], &simulator, sizeof simulator) == static_cast<ssize_t>(sizeof simulator))
                ::raise(SIGKILL);
        }
        catch (...)
        {
        }
        ::_exit(1);
    }
    ::close(pipeEnds[1]);
    pid_t simulator = -1;
    const bool told = ::read(pipeEnds[0], &simulator, sizeof simulator) == static_cast<ssize_t>(sizeof simulator);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(test, &status, 0);
    ASSERT_TRUE(told);
    ASSERT_GT(simulator, 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (! processGone(simulator) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool gone = processGone(simulator);
    if (! gone)
        ::kill(simulator, SIGKILL);
    EXPECT_TRUE(gone);
}

// Runs ixa-sim with the arguments and returns its exit status (-1 when it did not end
// within two seconds; it is then killed).
int exitStatusOf(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), IXA_SIM_PATH);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
    {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDERR_FILENO);
        ::execv(IXA_SIM_PATH, argv.data());
        ::_exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::waitpid(child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimProcess, RefusesABadCommandLineWithStatusTwo)
{
    const std::string scenario = std::string(IXA_SCENARIO_DIR) + "/current-chain.json";
    const std::string link = "/tmp/ixa-sim-never-" + std::to_string(::getpid());
    const std::vector<std::vector<std::string>> commandLines {
        {},
        { "--scenario", scenario },
        { "--link", link },
        { "--scenario", scenario, "--link" },
        { "--scenario", scenario, "--link", link, "--colour", "red" },
        { "--scenario", scenario, "--link", link, "--baud", "0" },
        { "--scenario", scenario, "--link", link, "--baud", "fast" },
        { "--scenario", scenario, "--link", link, "--baud", "9600x" },
        { "--scenario", scenario, "--link", link, "--baud", "99999999999" },
        { "--scenario", "/nonexistent/scenario.json", "--link", link },
    };
    for (const auto& commandLine : commandLines)
    {
        std::string text;
        for (const auto& argument : commandLine)
            text += argument + " ";
        EXPECT_EQ(exitStatusOf(commandLine), 2) << text;
    }
    EXPECT_EQ(::access(link.c_str(), F_OK), -1);
}

TEST(SimProcess, RefusesABadScenarioWithItsReason)
{
    try
    {
        SimChain sim(R"({ "devices": [ { "id": 5, "picApp": "two" } ] })");
        FAIL() << "started";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_NE(std::string(error.what()).find("devices[0].picApp"), std::string::npos) << error.what();
    }
}

TEST(SimProcess, TheReadyScenariosStartAndAnswer)
{
    for (const char* name : { "current-chain.json", "outdated-chain.json", "faulty-chain.json" })
    {
        SimChain sim(SimChain::scenarioFile(name));
        SimHostPort host(sim.linkPath());
        host.write({ 0x41, 0x00, 0x01, 0x01, 0x05 });
        const auto reply = host.read(5, replyTimeoutMs);
        ASSERT_EQ(reply.size(), 5u) << name;
        EXPECT_EQ(reply[0] & 0x0F, 2) << name << ": three devices";
    }
}

} // namespace
