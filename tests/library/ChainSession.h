// A simulated chain with one library handle talking to it, for the bus and collection tests.
#pragma once

#include "BusFrames.h"
#include "IxaInterface.h"
#include "SimChain.h"

#include <cstdint>
#include <string>
#include <vector>

namespace IxaTest
{

// The error text so far; clears it, as the exported getter does.
inline std::string takeErrors(IxaAudio::IxaInterface& ixa)
{
    const auto text = ixa.errorLog.toString().toStdString();
    ixa.errorLog.clear();
    return text;
}

inline juce::MemoryBlock block(const Bytes& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

inline Bytes bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return Bytes(data, data + block.getSize());
}

// The handle is declared after the simulator, so it lets go of the port first.
struct ChainSession
{
    explicit ChainSession(const std::string& scenarioJson) : sim(scenarioJson)
    {
        connected = ixa.SetSerialPortIndex(0);
    }

    // Every request frame the chain received so far, in order.
    std::vector<Bytes> requests() const { return sim.framesSent(SimTraceFrame::Direction::hostToDevice); }

    SimChain sim;
    IxaAudio::IxaInterface ixa;
    bool connected = false;
};

} // namespace IxaTest
