// Bus transactions against the simulated chain (and, where the chain cannot misbehave in
// the needed way, against a pseudo-terminal played by the test).
#include "ChainSession.h"
#include "ProcessInspection.h"
#include "Pty.h"
#include "PtyFlood.h"
#include "ScenarioJson.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace
{

using IxaTest::Bytes;
using IxaTest::ChainSession;
using IxaTest::block;
using IxaTest::bytesOf;
using IxaTest::hex;
using IxaTest::takeErrors;
using IxaTest::withCheckByte;
using nlohmann::json;

constexpr uint8_t speakerRead = 0x42; // device index 1, read bit set
constexpr uint8_t idSubaddress = 0x00;
constexpr uint8_t powerSubaddress = 0x20;
constexpr uint8_t speakerId = 0x03;

// A controller and one speaker; the faults apply to the speaker's ID and power requests.
std::string chainWith(const json& faults = json::array())
{
    return IxaTest::scenarioJson(json::array({ { { "id", 5 }, { "picApp", "2.6" } },
                                               { { "id", speakerId }, { "picApp", "4.8" } } }),
                                 faults);
}

json speakerFault(const char* kind, uint8_t subaddress, json extra = json::object())
{
    return IxaTest::deviceFault(kind, 1, subaddress, std::move(extra));
}

struct Exchange
{
    int result = -1;
    uint8_t replyAddress = 0x11; // values a transaction must not touch unless it succeeds
    uint8_t replySubaddress = 0x22;
    juce::MemoryBlock replyData;
};

Exchange readFromSpeaker(IxaAudio::IxaInterface& ixa, uint8_t subaddress, uint8_t count, int timeoutMs = 2000)
{
    Exchange exchange;
    exchange.result = ixa.ExchangeData(speakerRead, subaddress, timeoutMs, block({ count }),
                                       exchange.replyAddress, exchange.replySubaddress, exchange.replyData);
    return exchange;
}

TEST(BusProtocol, DeviceCountRequestLeavesWithItsCheckByte)
{
    ChainSession chain(chainWith());
    ASSERT_TRUE(chain.connected);

    int count = 0;
    ASSERT_EQ(chain.ixa.GetNumDevices(count), 0) << takeErrors(chain.ixa);
    EXPECT_EQ(count, 2);

    const auto requests = chain.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (Bytes { 0x41, 0x00, 0x01, 0x01, 0x05 }));
}

// -- one transaction: the ID request to the speaker, answered as the fault makes it --

struct ExchangeCase
{
    const char* name;
    json faults;
    int timeoutMs;
    Bytes replyDataBefore;
    int expectedResult;
    std::string expectedErrors;
    bool replyTaken; // reply address and subaddress set from the reply
    Bytes expectedReplyData;
    double minimumMs = 0; // bounds of the transaction's duration; 0: not checked
    double maximumMs = 0;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class SingleExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(SingleExchange, EndsAsTheReplyMakesIt)
{
    const auto& c = GetParam();
    SimChain sim(chainWith(c.faults));
    IxaAudio::IxaInterface ixa;
    ASSERT_TRUE(ixa.SetSerialPortIndex(0));

    Exchange exchange;
    exchange.replyData = block(c.replyDataBefore);
    const auto started = std::chrono::steady_clock::now();
    exchange.result = ixa.ExchangeData(speakerRead, idSubaddress, c.timeoutMs, block({ 1 }), exchange.replyAddress,
                                       exchange.replySubaddress, exchange.replyData);
    const auto elapsedMs = IxaTest::millisecondsSince(started);

    EXPECT_EQ(exchange.result, c.expectedResult);
    EXPECT_EQ(takeErrors(ixa), c.expectedErrors);
    EXPECT_EQ(exchange.replyAddress, c.replyTaken ? 0xA2 : 0x11); // reply and acknowledge bits on bus address 2
    EXPECT_EQ(exchange.replySubaddress, c.replyTaken ? idSubaddress : 0x22);
    EXPECT_EQ(bytesOf(exchange.replyData), c.expectedReplyData);
    if (c.minimumMs > 0)
        EXPECT_GE(elapsedMs, c.minimumMs);
    if (c.maximumMs > 0)
        EXPECT_LT(elapsedMs, c.maximumMs);
}

const Bytes idReply { 0xA2, 0x00, 0x01, speakerId };

INSTANTIATE_TEST_SUITE_P(BusProtocol, SingleExchange, ::testing::Values(
    ExchangeCase { "replyIsAppendedToReplyData", json::array(), 2000, { 0xAA, 0xBB }, 2, "", true,
                   { 0xAA, 0xBB, speakerId } },
    ExchangeCase { "replyWithoutData", json::array({ speakerFault("shortData", idSubaddress, { { "bytes", 0 } }) }),
                   2000, {}, 2, "", true, {} },
    ExchangeCase { "broadcastBeforeTheReplyIsSkipped", json::array({ speakerFault("broadcastBefore", idSubaddress) }),
                   2000, {}, 2, "Broadcast message received, ignoring\n", true, { speakerId } },
    ExchangeCase { "wrongCheckByteGivesBothLinesInHex", json::array({ speakerFault("badCheck", idSubaddress) }),
                   2000, {}, 1, IxaTest::crcFailedLines(idReply), false, {} },
    // The extra byte 0x05 arrives in the same burst as the reply, 20 ms late so that the
    // transaction sleeps by then: woken when the burst is in, it takes the byte too, and
    // the check weighs it against the whole frame before it, check byte included.
    ExchangeCase { "extraBytesBehindTheReplyFailTheCheck",
                   json::array({ speakerFault("extraBytes", idSubaddress, { { "data", "05" } }),
                                 speakerFault("delay", idSubaddress, { { "ms", 20 } }) }), 2000, {}, 1,
                   "CRC failed: 5 != " + hex(SimChain::checkByte(withCheckByte(idReply))) + "\nCRC failed\n", false, {} },
    // Only address, subaddress and length of the reply arrive: a2 00 01.
    ExchangeCase { "timeOutListsEveryReceivedByte",
                   json::array({ speakerFault("cutFrame", idSubaddress, { { "bytes", 3 } }) }), 300, {}, 0,
                   "Timeout, 3 bytes received\na2 \n0 \n1 \n", false, {}, 300, 1500 },
    ExchangeCase { "timeOutWithNothingReceived", json::array({ speakerFault("noReply", idSubaddress) }), 200, {}, 0,
                   "Timeout, 0 bytes received\n", false, {}, 200, 1500 },
    // The chain hangs up on the ID request instead of answering it.
    ExchangeCase { "portClosingDuringTheWaitEndsItAtOnce",
                   json::array({ speakerFault("hangUp", idSubaddress, { { "afterFrames", 0 } }) }), 10000, {}, 5,
                   "Port not open\n", false, {}, 0, 3000 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BusProtocol, LateReplyIsFlushedByTheNextTransaction)
{
    // The first ID reply comes 400 ms late, after its 100 ms wait ended.
    ChainSession chain(chainWith(json::array({ speakerFault("delay", idSubaddress, { { "ms", 400 }, { "nth", 1 } }) })));

    EXPECT_EQ(readFromSpeaker(chain.ixa, idSubaddress, 1, 100).result, 0);
    EXPECT_EQ(takeErrors(chain.ixa), "Timeout, 0 bytes received\n");
    ASSERT_TRUE(IxaTest::waitUntil([&] { return chain.ixa.inputStream->getTotalLength() == 5; }, 3000))
        << "the late reply never arrived";

    const auto exchange = readFromSpeaker(chain.ixa, powerSubaddress, 1);

    EXPECT_EQ(exchange.result, 2);
    EXPECT_EQ(exchange.replySubaddress, powerSubaddress);
    EXPECT_EQ(bytesOf(exchange.replyData), (Bytes { 1 }));
    EXPECT_EQ(takeErrors(chain.ixa), "Flushing input buffer with 5 bytes\n");
}

// When each reply wait of a transaction began; the test thread is the only caller.
std::vector<std::chrono::steady_clock::time_point> replyWaitStarts;

void recordedReplyWait(IxaAudio::SerialPortInputStream& input, int count,
                       std::chrono::steady_clock::time_point deadline)
{
    replyWaitStarts.push_back(std::chrono::steady_clock::now());
    input.waitForBytes(count, deadline);
}

TEST(BusProtocol, OverTheSlowLineATransactionSleepsAtOnce)
{
    // Over a fast link a transaction looks for 200 us before it sleeps. At 115200 bit/s no
    // reply comes that soon (an ID request and its reply take 0.9 ms on the wire): looking
    // would only keep the core busy, so after one slow reply the next transaction sleeps
    // from the start.
    SimChain sim(chainWith(), SimChain::Options { 115200 });
    IxaAudio::IxaInterface ixa;
    ASSERT_TRUE(ixa.SetSerialPortIndex(0));
    ixa.replyWait = recordedReplyWait;
    ASSERT_EQ(readFromSpeaker(ixa, idSubaddress, 1).result, 2);

    std::vector<double> microsecondsUntilSleep;

    for (int transaction = 0; transaction < 21; ++transaction)
    {
        replyWaitStarts.clear();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(readFromSpeaker(ixa, idSubaddress, 1).result, 2);
        ASSERT_FALSE(replyWaitStarts.empty()) << "the transaction never slept";
        microsecondsUntilSleep.push_back(
            std::chrono::duration<double, std::micro>(replyWaitStarts.front() - start).count());
    }

    std::sort(microsecondsUntilSleep.begin(), microsecondsUntilSleep.end());
    EXPECT_LT(microsecondsUntilSleep[microsecondsUntilSleep.size() / 2], 200.0);
}

TEST(BusProtocol, NoPortGivesResultFive)
{
    IxaAudio::IxaInterface ixa;

    Exchange exchange;
    exchange.replyData = block({ 0x01 });
    exchange.result = ixa.ExchangeData(speakerRead, idSubaddress, 2000, block({ 1 }), exchange.replyAddress,
                                       exchange.replySubaddress, exchange.replyData);

    EXPECT_EQ(exchange.result, 5);
    EXPECT_EQ(takeErrors(ixa), "Port not open\n");
    EXPECT_EQ(exchange.replyAddress, 0x11);
    EXPECT_EQ(bytesOf(exchange.replyData), (Bytes { 0x01 }));
}

// -- Write --

struct WriteCase
{
    const char* name;
    json faults;
    int timeoutMs;
    int expectedResult;
    std::string expectedErrors;
};

class BusWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(BusWrite, JudgesTheReply)
{
    const auto& testCase = GetParam();
    ChainSession chain(chainWith(testCase.faults));

    EXPECT_EQ(chain.ixa.Write(0x02, powerSubaddress, testCase.timeoutMs, block({ 1 })), testCase.expectedResult);
    EXPECT_EQ(takeErrors(chain.ixa), testCase.expectedErrors);
    EXPECT_EQ(chain.requests().back(), withCheckByte({ 0x02, powerSubaddress, 0x01, 0x01 }));
}

const std::string noReplyLines = "Write Error: No reply\nGot message for address 0 subaddress 0 Data: \n";

INSTANTIATE_TEST_SUITE_P(BusProtocol, BusWrite, ::testing::Values(
    WriteCase { "acknowledged", json::array(), 2000, 2, "" },
    WriteCase { "notAcknowledged", json::array({ speakerFault("nak", powerSubaddress) }), 2000, 3,
                "Write Error : NAK\n" },
    WriteCase { "timeOut", json::array({ speakerFault("noReply", powerSubaddress) }), 200, 4,
                "Timeout, 0 bytes received\nWrite Error: Timeout\n" + noReplyLines },
    WriteCase { "wrongCheckByte", json::array({ speakerFault("badCheck", powerSubaddress) }), 2000, 4,
                IxaTest::crcFailedLines({ 0xA2, 0x20, 0x00 }) + "Write Error with result: 1\n" + noReplyLines }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BusProtocol, WriteWithoutPortGivesFour)
{
    IxaAudio::IxaInterface ixa;

    EXPECT_EQ(ixa.Write(0x02, powerSubaddress, 2000, block({ 1 })), 4);
    EXPECT_EQ(takeErrors(ixa), IxaTest::noPortWriteLines);
}

TEST(BusProtocol, WriteShowsAFrameWithoutTheReplyBit)
{
    // The chain never answers like this, so the test plays the device itself.
    IxaTest::Pty device;
    setenv("IXA_SERIAL_PORTS", ("PEER=" + device.slavePath()).c_str(), 1);
    IxaAudio::IxaInterface ixa;
    ASSERT_TRUE(ixa.SetSerialPortIndex(0));

    auto write = std::async(std::launch::async, [&] { return ixa.Write(0x02, powerSubaddress, 2000, block({ 1 })); });
    const auto request = device.receive(5, 2000);
    ASSERT_EQ(request, withCheckByte({ 0x02, powerSubaddress, 0x01, 0x01 }));
    device.send(withCheckByte({ 0x02, powerSubaddress, 0x02, 0xAB, 0x0C }));

    EXPECT_EQ(write.get(), 4);
    EXPECT_EQ(takeErrors(ixa), "Write Error: No reply\nGot message for address 2 subaddress 32 Data: ab 0c\n");
}

// -- a line that never falls silent --

struct FloodCase
{
    const char* name;
    uint8_t value;            // sent over and over
    int bytesPerSecond;       // or unpaced
    std::vector<std::string> expectedLines; // one of them is in the first request's error text
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class FloodedLine : public ::testing::TestWithParam<FloodCase> {};

TEST_P(FloodedLine, CountRequestFailsInTimeWithBoundedErrorText)
{
    const auto& c = GetParam();

    // A reply that the line hands over at a lull must never pass its check.
    if (c.value != 0) // zeros are broadcasts, which are never taken as the reply
        for (size_t run = 1; run < 600; ++run)
            ASSERT_NE(SimChain::checkByte(Bytes(run, c.value)), c.value) << run;

    IxaTest::Pty device;
    setenv("IXA_SERIAL_PORTS", ("FLOOD=" + device.slavePath()).c_str(), 1);
    IxaAudio::IxaInterface ixa;
    ASSERT_TRUE(ixa.SetSerialPortIndex(0));
    IxaTest::PtyFlood flood(device, { c.value }, c.bytesPerSecond);

    // Fails within its 2 s time-out (and a margin), leaving a bounded text of whole lines.
    const auto countRequest = [&ixa](const char* which)
    {
        int count = -1;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_NE(ixa.GetNumDevices(count), 0) << which;
        EXPECT_LT(IxaTest::millisecondsSince(started), 3000.0) << which;

        const auto errors = takeErrors(ixa);
        EXPECT_LE(errors.size(), 65536u) << which;
        EXPECT_TRUE(IxaTest::endsWith(errors, "\n")) << which;
        return errors;
    };

    const auto first = countRequest("first");
    EXPECT_TRUE(std::any_of(c.expectedLines.begin(), c.expectedLines.end(),
                            [&first](const auto& line) { return first.find(line) != std::string::npos; }))
        << first.substr(0, 200);

    // What piles up meanwhile is flushed by the next request, against its deadline.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto second = countRequest("second");
    EXPECT_EQ(second.rfind("Flushing input buffer with ", 0), 0u) << second.substr(0, 200);

    flood.stop();
    EXPECT_GT(flood.bytesSent(), 10000u) << "the line was not flooded";
}

// Over a run of 0x8F bytes the check register alternates between 0xFF and 0x02: the frame
// that its length byte opens never closes. The reply that a lull of the line hands over
// fails its check; without a lull until the deadline, the time-out lists it.
constexpr uint8_t neverChecked = 0x8F;
const std::vector<std::string> openFrameLines { "CRC failed\n", " bytes received\n8f \n" };
const std::vector<std::string> broadcastLines { "Broadcast message received, ignoring\n" };
constexpr int lineRate = 11520; // 115200 bit/s, 8N1

INSTANTIATE_TEST_SUITE_P(BusProtocol, FloodedLine, ::testing::Values(
    FloodCase { "zerosUnpaced", 0x00, IxaTest::PtyFlood::unpaced, broadcastLines },
    FloodCase { "zerosAtLineRate", 0x00, lineRate, broadcastLines },
    FloodCase { "openFrameUnpaced", neverChecked, IxaTest::PtyFlood::unpaced, openFrameLines },
    FloodCase { "openFrameAtLineRate", neverChecked, lineRate, openFrameLines }),
    [](const auto& info) { return std::string(info.param.name); });

// -- SetExtDeviceSetup --

TEST(BusProtocol, ExtDeviceSetupSendsPartAndLowSixteenBitsOfValue)
{
    ChainSession chain(chainWith(json::array({ speakerFault("nak", 0x71) })));

    EXPECT_EQ(chain.ixa.SetExtDeviceSetup(0x102, 6, 0x123456), 1);
    EXPECT_EQ(takeErrors(chain.ixa), "Write Error : NAK\n");
    EXPECT_EQ(chain.requests().back(), withCheckByte({ 0x02, 0x71, 0x05, 0x06, 0x56, 0x34, 0x00, 0x00 }));
}

TEST(BusProtocol, ExtDeviceSetupAcknowledgedGivesZero)
{
    ChainSession chain(chainWith());

    EXPECT_EQ(chain.ixa.SetExtDeviceSetup(2, 1, 0), 0);
    EXPECT_EQ(takeErrors(chain.ixa), "");
    EXPECT_EQ(chain.requests().back(), withCheckByte({ 0x02, 0x71, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00 }));
}

} // namespace
