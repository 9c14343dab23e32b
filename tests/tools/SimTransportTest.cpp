// The library's serial transport against the simulated chain: the port list offers the
// simulator's link, and frames written with SerialPortOutputStream get the simulator's
// replies through SerialPortInputStream.
#include "BusFrames.h"
#include "SerialPort.h"
#include "SerialPortInputStream.h"
#include "SerialPortOutputStream.h"
#include "SerialStreams.h"
#include "SimChain.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using IxaTest::Bytes;
using IxaTest::withCheckByte;
using namespace IxaAudio;

struct Exchange
{
    const char* what;
    Bytes request; // without its check byte
    Bytes reply;   // without its check byte
};

TEST(SimTransport, RequestsWrittenWithTheOutputStreamGetTheChainsReplies)
{
    SimChain sim(SimChain::scenarioFile("current-chain.json"));

    const auto ports = SerialPort::getSerialPortPaths();
    ASSERT_EQ(ports.size(), 1);
    EXPECT_EQ(ports.getAllKeys()[0], "SIM");
    ASSERT_EQ(ports["SIM"], juce::String(sim.linkPath()));

    auto port = std::make_unique<SerialPort>();
    port->open(ports["SIM"]);
    port->setConfig();
    ASSERT_TRUE(port->isOpen());
    auto output = std::make_unique<SerialPortOutputStream>(port.get());
    auto input = std::make_unique<SerialPortInputStream>(port.get());

    const std::vector<Exchange> exchanges {
        { "device count", { 0x41, 0x00, 0x01, 0x01 }, { 0xA2, 0x00, 0x01, 0x05 } },
        { "ID of speaker 2", { 0x43, 0x00, 0x01, 0x01 }, { 0xA3, 0x00, 0x01, 0x04 } },
        { "power status of speaker 1", { 0x42, 0x20, 0x01, 0x01 }, { 0xA2, 0x20, 0x01, 0x01 } },
        { "volume", { 0x01, 0x21, 0x01, 0x30 }, { 0xA1, 0x21, 0x00 } },
    };
    std::vector<Bytes> replies;
    for (const auto& exchange : exchanges)
    {
        const auto request = withCheckByte(exchange.request);
        ASSERT_TRUE(output->write(request.data(), request.size())) << exchange.what;
        replies.push_back(withCheckByte(exchange.reply));
        EXPECT_EQ(IxaTest::collectBytes(*input, replies.back().size(), 2000), replies.back()) << exchange.what;
    }
    // The chain sent nothing but these replies, and every byte of them was taken.
    EXPECT_EQ(sim.framesSent(SimTraceFrame::Direction::deviceToHost), replies);
    EXPECT_TRUE(input->isExhausted()) << "no byte beyond the replies";
    EXPECT_EQ(withCheckByte({ 0x41, 0x00, 0x01, 0x01 }), (Bytes { 0x41, 0x00, 0x01, 0x01, 0x05 }));

    input.reset();
    output.reset();
    port.reset();
    const auto state = sim.stop();
    EXPECT_EQ(state["framesReceived"], static_cast<int>(exchanges.size()));
    EXPECT_EQ(state["devices"][0]["volume"], 0x30);
}

} // namespace
