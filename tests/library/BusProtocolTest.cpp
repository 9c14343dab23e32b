// Bus transactions against the simulated chain (and, where the chain cannot misbehave in
// the needed way, against a pseudo-terminal played by the test).
#include "ChainSession.h"
#include "CheckByte.h"
#include "Pty.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace
{

using IxaTest::Bytes;
using IxaTest::ChainSession;
using IxaTest::block;
using IxaTest::bytesOf;
using IxaTest::takeErrors;
using nlohmann::json;

constexpr uint8_t speakerRead = 0x42; // device index 1, read bit set
constexpr uint8_t idSubaddress = 0x00;
constexpr uint8_t powerSubaddress = 0x20;
constexpr uint8_t speakerId = 0x03;

// A controller and one speaker; the faults apply to the speaker's ID and power requests.
std::string chainWith(const json& faults = json::array())
{
    return json {
        { "devices", json::array({ { { "id", 5 }, { "picApp", "2.6" } },
                                   { { "id", speakerId }, { "picApp", "4.8" } } }) },
        { "faults", faults }
    }.dump();
}

json speakerFault(const char* kind, uint8_t subaddress, json extra = json::object())
{
    extra["kind"] = kind;
    extra["device"] = 1;
    extra["subaddress"] = subaddress;
    return extra;
}

Bytes withCheckByte(Bytes frame)
{
    frame.push_back(IxaAudio::checkByte(frame.data(), frame.size()));
    return frame;
}

std::string hex(uint8_t value)
{
    return juce::String::toHexString(static_cast<int>(value)).toStdString();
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

TEST(BusProtocol, ReplyIsCheckedAndAppendedToReplyData)
{
    ChainSession chain(chainWith());

    Exchange exchange;
    exchange.replyData = block({ 0xAA, 0xBB });
    exchange.result = chain.ixa.ExchangeData(speakerRead, idSubaddress, 2000, block({ 1 }), exchange.replyAddress,
                                             exchange.replySubaddress, exchange.replyData);

    EXPECT_EQ(exchange.result, 2);
    EXPECT_EQ(exchange.replyAddress, 0xA2); // reply and acknowledge bits on bus address 2
    EXPECT_EQ(exchange.replySubaddress, idSubaddress);
    EXPECT_EQ(bytesOf(exchange.replyData), (Bytes { 0xAA, 0xBB, speakerId }));
    EXPECT_EQ(takeErrors(chain.ixa), "");
}

TEST(BusProtocol, ReplyWithoutDataLeavesReplyDataEmpty)
{
    ChainSession chain(chainWith(json::array({ speakerFault("shortData", idSubaddress, { { "bytes", 0 } }) })));

    const auto exchange = readFromSpeaker(chain.ixa, idSubaddress, 1);

    EXPECT_EQ(exchange.result, 2);
    EXPECT_EQ(exchange.replyAddress, 0xA2);
    EXPECT_EQ(exchange.replyData.getSize(), 0u);
    EXPECT_EQ(takeErrors(chain.ixa), "");
}

TEST(BusProtocol, BroadcastBeforeTheReplyIsSkipped)
{
    ChainSession chain(chainWith(json::array({ speakerFault("broadcastBefore", idSubaddress) })));

    const auto exchange = readFromSpeaker(chain.ixa, idSubaddress, 1);

    EXPECT_EQ(exchange.result, 2);
    EXPECT_EQ(exchange.replyAddress, 0xA2);
    EXPECT_EQ(bytesOf(exchange.replyData), (Bytes { speakerId }));
    EXPECT_EQ(takeErrors(chain.ixa), "Broadcast message received, ignoring\n");
}

TEST(BusProtocol, WrongCheckByteGivesBothLinesInHex)
{
    ChainSession chain(chainWith(json::array({ speakerFault("badCheck", idSubaddress) })));

    const auto exchange = readFromSpeaker(chain.ixa, idSubaddress, 1);

    const uint8_t correct = IxaAudio::checkByte(Bytes { 0xA2, 0x00, 0x01, speakerId }.data(), 4);
    const uint8_t sent = static_cast<uint8_t>(~correct);
    EXPECT_EQ(exchange.result, 1);
    EXPECT_EQ(takeErrors(chain.ixa), "CRC failed: " + hex(sent) + " != " + hex(correct) + "\nCRC failed\n");
    EXPECT_EQ(exchange.replyAddress, 0x11);
    EXPECT_EQ(exchange.replySubaddress, 0x22);
    EXPECT_EQ(exchange.replyData.getSize(), 0u);
}

// Keeps the calling thread, and every thread it starts, on one processor while it lives.
class OneProcessor
{
public:
    OneProcessor()
    {
        sched_getaffinity(0, sizeof(previous), &previous);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof(one), &one);
    }

    ~OneProcessor() { sched_setaffinity(0, sizeof(previous), &previous); }

private:
    cpu_set_t previous;
};

TEST(BusProtocol, ExtraBytesBehindAReplyFailTheCheck)
{
    // The extra byte 0x05 arrives in the same burst as the reply. On a busy machine the
    // reader has taken the whole burst before the waiting transaction looks again; one
    // processor shared by both threads makes that so here. The check then weighs the
    // extra byte against the whole frame before it, check byte included.
    SimChain sim(chainWith(json::array({ speakerFault("extraBytes", idSubaddress, { { "data", "05" } }) })));
    OneProcessor oneProcessor;
    IxaAudio::IxaInterface ixa;
    ASSERT_TRUE(ixa.SetSerialPortIndex(0));

    const auto exchange = readFromSpeaker(ixa, idSubaddress, 1);

    const Bytes reply = withCheckByte({ 0xA2, 0x00, 0x01, speakerId });
    const uint8_t computed = IxaAudio::checkByte(reply.data(), reply.size());
    EXPECT_EQ(exchange.result, 1);
    EXPECT_EQ(takeErrors(ixa), "CRC failed: 5 != " + hex(computed) + "\nCRC failed\n");
    EXPECT_EQ(exchange.replyData.getSize(), 0u);
}

TEST(BusProtocol, TimeOutListsEveryReceivedByte)
{
    // Only address, subaddress and length of the reply arrive: a2 00 01.
    ChainSession chain(chainWith(json::array({ speakerFault("cutFrame", idSubaddress, { { "bytes", 3 } }) })));

    const auto started = std::chrono::steady_clock::now();
    const auto exchange = readFromSpeaker(chain.ixa, idSubaddress, 1, 300);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(exchange.result, 0);
    EXPECT_EQ(takeErrors(chain.ixa), "Timeout, 3 bytes received\na2 \n0 \n1 \n");
    EXPECT_EQ(exchange.replyAddress, 0x11);
    EXPECT_EQ(exchange.replyData.getSize(), 0u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
}

TEST(BusProtocol, TimeOutWithNothingReceived)
{
    ChainSession chain(chainWith(json::array({ speakerFault("noReply", idSubaddress) })));

    const auto exchange = readFromSpeaker(chain.ixa, idSubaddress, 1, 200);

    EXPECT_EQ(exchange.result, 0);
    EXPECT_EQ(takeErrors(chain.ixa), "Timeout, 0 bytes received\n");
}

TEST(BusProtocol, LateReplyIsFlushedByTheNextTransaction)
{
    // The first ID reply comes 400 ms late, after its 100 ms wait ended.
    ChainSession chain(chainWith(json::array({ speakerFault("delay", idSubaddress, { { "ms", 400 }, { "nth", 1 } }) })));

    EXPECT_EQ(readFromSpeaker(chain.ixa, idSubaddress, 1, 100).result, 0);
    EXPECT_EQ(takeErrors(chain.ixa), "Timeout, 0 bytes received\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    const auto exchange = readFromSpeaker(chain.ixa, powerSubaddress, 1);

    EXPECT_EQ(exchange.result, 2);
    EXPECT_EQ(exchange.replySubaddress, powerSubaddress);
    EXPECT_EQ(bytesOf(exchange.replyData), (Bytes { 1 }));
    EXPECT_EQ(takeErrors(chain.ixa), "Flushing input buffer with 5 bytes\n");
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

TEST(BusProtocol, PortClosingDuringTheWaitEndsItAtOnce)
{
    // The chain hangs up on the ID request instead of answering it.
    ChainSession chain(chainWith(json::array({ speakerFault("hangUp", idSubaddress, { { "afterFrames", 0 } }) })));

    const auto started = std::chrono::steady_clock::now();
    const auto exchange = readFromSpeaker(chain.ixa, idSubaddress, 1, 10000);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(exchange.result, 5);
    EXPECT_EQ(takeErrors(chain.ixa), "Port not open\n");
    EXPECT_EQ(exchange.replyData.getSize(), 0u);
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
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
                "CRC failed: " + hex(static_cast<uint8_t>(~IxaAudio::checkByte(Bytes { 0xA2, 0x20, 0x00 }.data(), 3)))
                    + " != " + hex(IxaAudio::checkByte(Bytes { 0xA2, 0x20, 0x00 }.data(), 3))
                    + "\nCRC failed\nWrite Error with result: 1\n" + noReplyLines }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BusProtocol, WriteWithoutPortGivesFour)
{
    IxaAudio::IxaInterface ixa;

    EXPECT_EQ(ixa.Write(0x02, powerSubaddress, 2000, block({ 1 })), 4);
    EXPECT_EQ(takeErrors(ixa), "Port not open\nWrite Error with result: 5\n" + noReplyLines);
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
