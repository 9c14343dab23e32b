/*
 * Tests the simulator's chain model directly, with no terminal in between. Each test builds an
 * IxaSim::Chain from scenario JSON, hands it request frames with an explicit time in milliseconds,
 * and checks the reply bursts, their due times and the state JSON. Because time is passed in, a
 * boot ends only when finishBoots is called with a later time, which makes boot windows exact.
 * onlyReply checks the framing of a single burst (address, subaddress, length, data, check byte)
 * before decoding it, so the other tests compare only fields.
 */
#include "Chain.h"
#include "CheckByte.h"
#include "Image.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using Bytes = std::vector<std::uint8_t>;
// Requests default to this time; later moments are offsets from it, such as startMs + 500 for the
// end of the 500 ms boot.
constexpr std::int64_t startMs = 1000000;

// This describes a controller with id 5 at index 0 (bus address 1) and two speakers with ids 3 and
// 4 at indexes 1 and 2 (bus addresses 2 and 3). Only index 1 has nCore amplifiers and an eeprom,
// and only index 2 has a ZQT and Purifi amplifiers; bootTimeMs is what the upload tests wait for.
const char* const twoSpeakers = R"({
    "bootTimeMs": 500,
    "devices": [
        { "id": 5, "hardware": "0.1", "picApp": "2.6", "picBoot": "1.0", "serial": "0x030201" },
        { "id": 3, "hardware": "1.1", "picApp": "4.8", "picBoot": "1.1", "dspApp": "5.2", "dspBoot": "1.2",
          "coefFormat": "2.0", "serial": 197121, "tweeterSerial": "0x060504", "midSerial": "0x090807",
          "operatingMinutes": 600000, "crcErrors": 9, "power": 0, "sampleRate": 44100, "lockRate": 48000,
          "amplifier": { "kind": "ncore", "ncore": [ "00 04 01 3c 3c 8c 28 00 00 64 64", "01 02 03 04 05 06 07 08 09 0a 0b" ] },
          "eeprom": "ee 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ef" },
        { "id": 4, "picApp": "4.8", "dspApp": "5.2",
          "zqt": { "hardware": "1.0", "app": "0.8", "boot": "0.3", "serial": 66051, "operatingMinutes": 70000, "errors": 4 },
          "amplifier": { "kind": "purifi", "purifi": [
              "11 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16",
              "21 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
              "31 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
              "41 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" ] },
          "zqtAmplifiers": [
              "51 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
              "61 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
              "71 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
              "81 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 07" ] }
    ] })";

IxaSim::Chain makeChain(const std::string& text)
{
    return IxaSim::Chain(IxaSim::parseScenarioText(text), startMs);
}

// The chain with faults added to the two-speaker scenario.
IxaSim::Chain chainWithFaults(const std::string& faultsJson)
{
    auto json = nlohmann::json::parse(twoSpeakers);
    // The faults array of the base scenario is replaced as a whole, so each chain carries only the
    // faults given here.
    json["faults"] = nlohmann::json::parse(faultsJson);
    return makeChain(json.dump());
}

IxaSim::Frame read(int deviceIndex, std::uint8_t subaddress, std::uint8_t wanted)
{
    // This takes a device index, not a bus address: index 0 becomes 0x41, which is bus address 1
    // with the read flag 0x40; the single data byte is the number of bytes wanted.
    return { static_cast<std::uint8_t>((deviceIndex + 1) | 0x40), subaddress, { wanted } };
}

IxaSim::Frame write(int busAddress, std::uint8_t subaddress, Bytes data = {})
{
    // Unlike read, this takes the bus address itself, so write(2, ...) reaches index 1, and 0 is
    // the broadcast address.
    return { static_cast<std::uint8_t>(busAddress), subaddress, std::move(data) };
}

// The one reply burst, decoded; fails the test when there is not exactly one valid frame.
IxaSim::Frame onlyReply(const IxaSim::Chain::Response& response)
{
    EXPECT_EQ(response.bursts.size(), 1u);
    // After a failed expectation the test goes on with an empty frame, so its later checks fail
    // too, but the test does not crash.
    if (response.bursts.size() != 1)
        return {};
    const auto& bytes = response.bursts[0].bytes;
    EXPECT_GE(bytes.size(), 4u);
    // The third byte counts the data bytes alone; powerReply, for example, is A2 20 01 00 plus its
    // check byte, that is 1 + 4 = 5 bytes.
    EXPECT_EQ(bytes.size(), bytes[2] + 4u);
    EXPECT_EQ(IxaSim::checkByte(Bytes(bytes.begin(), bytes.end() - 1)), bytes.back());
    return { bytes[0], bytes[1], Bytes(bytes.begin() + 3, bytes.end() - 1) };
}

IxaSim::Frame ask(IxaSim::Chain& chain, const IxaSim::Frame& request, std::int64_t nowMs = startMs)
{
    return onlyReply(chain.handle(request, nowMs));
}

TEST(SimChainModel, CountReplyCarriesCountMinusOneInTheLowNibble)
{
    auto chain = makeChain(twoSpeakers);
    // With three devices the low nibble holds 3 - 1 = 2, giving 0xA2; with reportedCount 16 it
    // holds 15, giving 0xAF.
    const auto reply = ask(chain, read(0, 0x00, 1));
    EXPECT_EQ(reply.address, 0xA2);
    EXPECT_EQ(reply.subaddress, 0x00);
    EXPECT_EQ(reply.data, Bytes { 0x05 });

    auto json = nlohmann::json::parse(twoSpeakers);
    json["reportedCount"] = 16;
    auto sixteen = makeChain(json.dump());
    EXPECT_EQ(ask(sixteen, read(0, 0x00, 1)).address, 0xAF);
}

TEST(SimChainModel, BaseRegistersOfASpeaker)
{
    auto chain = makeChain(twoSpeakers);
    // Versions pack major and minor into the two nibbles ("4.8" gives 0x48). Serials take three
    // bytes, least significant first ("0x060504" gives 04 05 06). 600000 minutes, which is
    // 0x0927C0, gives C0 27 09, and crcErrors 9 ends the block.
    const auto reply = ask(chain, read(1, 0x00, 21));
    EXPECT_EQ(reply.address, 0xA2); // reply bit, acknowledge bit, bus address 2
    EXPECT_EQ(reply.data, (Bytes { 0x03, 0x11, 0x48, 0x11, 0x52, 0x12, 0x20, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                   0x06, 0x07, 0x08, 0x09, 0xC0, 0x27, 0x09, 0x09 }));
    // A request for one byte returns only the first base register, the id.
    EXPECT_EQ(ask(chain, read(1, 0x00, 1)).data, Bytes { 0x03 });
    // A speaker never sends more than its 21 bytes, however many are asked.
    EXPECT_EQ(ask(chain, read(1, 0x00, 64)).data.size(), 21u);
}

TEST(SimChainModel, BaseRegistersOfTheControllerAreElevenBytes)
{
    auto chain = makeChain(twoSpeakers);
    const auto reply = ask(chain, read(0, 0x00, 11));
    // The controller's versions pack into nibbles the same way ("2.6" gives 0x26), and its serial
    // 0x030201 comes last as 01 02 03.
    EXPECT_EQ(reply.data, (Bytes { 0x05, 0x01, 0x26, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03 }));
    EXPECT_EQ(ask(chain, read(0, 0x00, 21)).data.size(), 11u);
}

struct ReadCase
{
    int device;
    std::uint8_t subaddress;
    std::uint8_t wanted;
    // A non-zero value is sent first as the first byte of a 0x71 write, which picks the block that
    // the following 0x72 read returns.
    int setupPart;  // 0: no 0x71 setup first
    Bytes expected; // empty with acknowledged false: refused
    bool acknowledged;
};

class SimChainReads : public testing::TestWithParam<ReadCase>
{
};

TEST_P(SimChainReads, AnswerWithTheScenarioBlocks)
{
    auto chain = makeChain(twoSpeakers);
    const auto& param = GetParam();
    if (param.setupPart != 0)
        ASSERT_EQ(ask(chain, write(param.device + 1, 0x71, { static_cast<std::uint8_t>(param.setupPart), 0, 0, 0, 0 })).address & 0x20, 0x20);
    const auto reply = ask(chain, read(param.device, param.subaddress, param.wanted));
    EXPECT_EQ((reply.address & 0x20) != 0, param.acknowledged);
    if (param.acknowledged)
        EXPECT_EQ(reply.data, param.expected);
}

Bytes floats(float a, float b)
{
    // The bytes are copied in the machine's own byte order, as the sample-rate register 0x2F
    // returns them.
    Bytes bytes(8);
    std::memcpy(bytes.data(), &a, 4);
    std::memcpy(bytes.data() + 4, &b, 4);
    return bytes;
}

Bytes block23(std::uint8_t first, std::uint8_t last = 0)
{
    Bytes bytes(23, 0);
    bytes[0] = first;
    bytes[22] = last;
    return bytes;
}

// With part 1 the 0x72 read returns the eeprom (ee ... ef) cut to the size asked for. Part 2
// returns the first amplifier block, also cut to size, and on index 2 parts 2 to 5 walk the four
// Purifi strings, so part 5 gives the block starting 0x41. 0xD0 to 0xD3 return the four
// zqtAmplifiers strings, and 0x80 returns the ZQT's own registers.
INSTANTIATE_TEST_SUITE_P(
    Registers, SimChainReads,
    testing::Values(
        ReadCase { 1, 0x20, 1, 0, { 0x00 }, true },
        ReadCase { 1, 0x2F, 8, 0, floats(44100.0f, 48000.0f), true },
        ReadCase { 1, 0x50, 11, 0, { 0x00, 0x04, 0x01, 0x3c, 0x3c, 0x8c, 0x28, 0x00, 0x00, 0x64, 0x64 }, true },
        ReadCase { 1, 0x51, 11, 0, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, true },
        ReadCase { 1, 0x72, 11, 2, { 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0 }, true }, // nCore probe
        ReadCase { 1, 0x72, 64, 1, [] { Bytes e(64, 0); e[0] = 0xEE; e[63] = 0xEF; return e; }(), true },
        ReadCase { 1, 0x72, 16, 1, [] { Bytes e(16, 0); e[0] = 0xEE; return e; }(), true },
        ReadCase { 2, 0x72, 11, 2, { 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, true }, // Purifi probe
        ReadCase { 2, 0x72, 23, 2, [] { Bytes e(23); for (int i = 0; i < 23; ++i) e[i] = i; e[0] = 0x11; return e; }(), true },
        ReadCase { 2, 0x72, 23, 5, block23(0x41), true },
        ReadCase { 2, 0x80, 21, 0, { 0x04, 0x10, 0x08, 0x03, 0, 0, 0, 0, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0x70, 0x11, 0x01, 0x04 }, true },
        ReadCase { 2, 0xD0, 23, 0, block23(0x51), true },
        ReadCase { 2, 0xD3, 23, 0, block23(0x81, 0x07), true },
        ReadCase { 1, 0x80, 21, 0, {}, false },   // no ZQT on a type-3 speaker
        ReadCase { 1, 0xD0, 23, 0, {}, false },
        ReadCase { 2, 0x50, 11, 0, {}, false },   // no nCore amplifiers on a Purifi speaker
        ReadCase { 1, 0x72, 11, 0, {}, false },   // nothing selected yet
        ReadCase { 0, 0x2F, 8, 0, {}, false },    // the controller has no sample rates
        ReadCase { 1, 0x33, 1, 0, {}, false }));  // an unknown register

TEST(SimChainModel, AReadWithoutExactlyOneDataByteIsRefused)
{
    auto chain = makeChain(twoSpeakers);
    // 0x82 has the reply bit with no acknowledge bit: bus address 2 refuses a read whose data is
    // not exactly one byte.
    EXPECT_EQ(ask(chain, { 0x42, 0x20, {} }).address, 0x82);
    EXPECT_EQ(ask(chain, { 0x42, 0x20, { 1, 1 } }).address, 0x82);
}

TEST(SimChainModel, BroadcastPowerSwitchesEverySpeakerWithOneReply)
{
    auto chain = makeChain(twoSpeakers);
    // The broadcast reply is addressed 0xA0 with no data, and state() counts broadcast writes
    // under their subaddress as hexadecimal text.
    const auto reply = ask(chain, write(0, 0x20, { 1 }));
    EXPECT_EQ(reply.address, 0xA0);
    EXPECT_EQ(reply.subaddress, 0x20);
    EXPECT_TRUE(reply.data.empty());
    EXPECT_EQ(ask(chain, read(1, 0x20, 1)).data, Bytes { 1 });
    EXPECT_EQ(ask(chain, read(2, 0x20, 1)).data, Bytes { 1 });
    EXPECT_EQ(chain.state(startMs)["broadcastWrites"]["0x20"], 1);

    // Bus address 3 is index 2, so only that speaker switches off, and index 1 keeps the 1 from
    // the broadcast.
    EXPECT_EQ(ask(chain, write(3, 0x20, { 0 })).address, 0xA3); // one speaker alone
    EXPECT_EQ(ask(chain, read(2, 0x20, 1)).data, Bytes { 0 });
    EXPECT_EQ(ask(chain, read(1, 0x20, 1)).data, Bytes { 1 });
}

TEST(SimChainModel, StaysSilentForWhatNoDeviceAnswers)
{
    auto chain = makeChain(twoSpeakers);
    // Every case yields no burst at all, not a refusal.
    EXPECT_TRUE(chain.handle(read(3, 0x00, 1), startMs).bursts.empty()); // bus address 4: no such device
    EXPECT_TRUE(chain.handle({ 0x40, 0x00, { 1 } }, startMs).bursts.empty()); // a read to everybody
    EXPECT_TRUE(chain.handle({ 0x00, 0x21, { 1 } }, startMs).bursts.empty()); // broadcast other than power
    EXPECT_TRUE(chain.handle({ 0xA2, 0x00, { 1 } }, startMs).bursts.empty()); // a reply frame echoed
}

TEST(SimChainModel, VolumeGoesToTheControllerOnly)
{
    auto chain = makeChain(twoSpeakers);
    // The controller at bus address 1 acknowledges the volume, and the speaker at bus address 2
    // refuses it with 0x82.
    EXPECT_EQ(ask(chain, write(1, 0x21, { 42 })).address, 0xA1);
    EXPECT_EQ(ask(chain, write(2, 0x21, { 42 })).address, 0x82);
    EXPECT_EQ(chain.state(startMs)["devices"][0]["volume"], 42);
}

struct FaultCase
{
    const char* name;
    const char* fault;
    std::vector<Bytes> bursts; // the bursts sent for a power-status read of speaker 1
    // This is added to startMs to give the dueMs that every burst of the response must carry.
    std::int64_t delayMs;
};

class SimChainFaults : public testing::TestWithParam<FaultCase>
{
};

Bytes withCheck(Bytes bytes)
{
    bytes.push_back(IxaSim::checkByte(bytes));
    return bytes;
}

TEST_P(SimChainFaults, ChangeTheReplyOnTheWire)
{
    auto chain = chainWithFaults(std::string("[") + GetParam().fault + "]");
    // Every case uses the same request, a read of the power register 0x20 at index 1, so each
    // fault either matches it or shows that it does not.
    const auto response = chain.handle(read(1, 0x20, 1), startMs);
    ASSERT_EQ(response.bursts.size(), GetParam().bursts.size());
    for (std::size_t i = 0; i < response.bursts.size(); ++i)
    {
        EXPECT_EQ(response.bursts[i].bytes, GetParam().bursts[i]) << "burst " << i;
        EXPECT_EQ(response.bursts[i].dueMs, startMs + GetParam().delayMs);
    }
}

// This is the undisturbed answer: bus address 2 with reply and acknowledge bits, subaddress 0x20,
// one data byte, and power 0 from the scenario.
const Bytes powerReply = withCheck({ 0xA2, 0x20, 0x01, 0x00 });

// "none" aims its fault at subaddress 0x00, so the power read is untouched. shortData with 0 bytes
// keeps a length of 0. cutFrame with 3 keeps only the first three bytes, with no check byte.
// replaceData recomputes the length and the check byte, while extraBytes and badCheck alter the
// finished frame. readsOnly gives the subaddress as the number 32, which equals the string "0x20"
// used elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimChainFaults,
    testing::Values(
        FaultCase { "none", R"({ "kind": "noReply", "subaddress": "0x00" })", { powerReply }, 0 },
        FaultCase { "noReply", R"({ "kind": "noReply" })", {}, 0 },
        FaultCase { "nak", R"({ "kind": "nak", "device": 1 })", { withCheck({ 0x82, 0x20, 0x01, 0x00 }) }, 0 },
        FaultCase { "badCheck", R"({ "kind": "badCheck" })",
                    { [] { auto b = powerReply; b.back() ^= 0xFF; return b; }() }, 0 },
        FaultCase { "shortData", R"({ "kind": "shortData", "bytes": 0 })", { withCheck({ 0xA2, 0x20, 0x00 }) }, 0 },
        FaultCase { "cutFrame", R"({ "kind": "cutFrame", "bytes": 3 })", { { 0xA2, 0x20, 0x01 } }, 0 },
        FaultCase { "broadcastBefore", R"({ "kind": "broadcastBefore" })",
                    { withCheck({ 0x00, 0x20, 0x01, 0x00 }), powerReply }, 0 },
        FaultCase { "extraBytes", R"({ "kind": "extraBytes", "data": "55 66" })",
                    { [] { auto b = powerReply; b.push_back(0x55); b.push_back(0x66); return b; }() }, 0 },
        FaultCase { "delay", R"({ "kind": "delay", "ms": 300 })", { powerReply }, 300 },
        FaultCase { "replaceData", R"({ "kind": "replaceData", "data": [1, 2] })",
                    { withCheck({ 0xA2, 0x20, 0x02, 0x01, 0x02 }) }, 0 },
        FaultCase { "otherDevice", R"({ "kind": "noReply", "device": 2 })", { powerReply }, 0 },
        FaultCase { "writesOnly", R"({ "kind": "noReply", "request": "write" })", { powerReply }, 0 },
        FaultCase { "readsOnly", R"({ "kind": "noReply", "request": "read", "subaddress": 32 })", {}, 0 }),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(SimChainModel, NthCountsMatchingRequestsOnly)
{
    // The fault counts only requests that match its device and subaddress, so the second and third
    // matching reads stay silent and the fourth gets its reply again.
    auto chain = chainWithFaults(R"([ { "kind": "noReply", "device": 1, "subaddress": "0x20", "nth": [2, 3] } ])");
    const auto replies = [&] { return chain.handle(read(1, 0x20, 1), startMs).bursts.size(); };
    EXPECT_EQ(replies(), 1u);
    EXPECT_EQ(chain.handle(read(2, 0x20, 1), startMs).bursts.size(), 1u); // another device: not counted
    EXPECT_EQ(replies(), 0u);
    EXPECT_EQ(replies(), 0u);
    EXPECT_EQ(replies(), 1u);
}

TEST(SimChainModel, HangUpComesAfterTheGivenNumberOfFramesAndOnlyOnce)
{
    // With afterFrames 2, the first two requests are answered and the third brings the hang-up,
    // with reconnectMs from the fault; the fourth shows that the fault fires only once.
    auto chain = chainWithFaults(R"([ { "kind": "hangUp", "afterFrames": 2, "reconnectMs": 300 } ])");
    for (int i = 0; i < 2; ++i)
    {
        const auto response = chain.handle(read(1, 0x20, 1), startMs);
        EXPECT_FALSE(response.hangUp);
        EXPECT_EQ(response.bursts.size(), 1u);
    }
    const auto third = chain.handle(read(1, 0x20, 1), startMs);
    EXPECT_TRUE(third.hangUp);
    EXPECT_EQ(third.reconnectMs, 300);
    EXPECT_TRUE(third.bursts.empty());
    EXPECT_FALSE(chain.handle(read(1, 0x20, 1), startMs).hangUp);
}

// Runs an LDR upload of `image` at `offset` to the device at bus address `busAddress`;
// returns the end command's response.
IxaSim::Chain::Response uploadLdr(IxaSim::Chain& chain, int busAddress, std::uint32_t offset, const Bytes& image,
                                  std::int64_t nowMs, std::uint32_t announced)
{
    const auto le32 = [](std::uint32_t v) {
        return Bytes { std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24) };
    };
    // The sequence is 0x60 and 0x61, then 0x62 with the announced size and 0x63 with the offset,
    // both little-endian, then 0x64 data in chunks of 64 bytes (the last may be shorter), and
    // finally 0x65. Only the end command's response goes unchecked.
    EXPECT_EQ(ask(chain, write(busAddress, 0x60), nowMs).address & 0x20, 0x20);
    EXPECT_EQ(ask(chain, write(busAddress, 0x61), nowMs).address & 0x20, 0x20);
    EXPECT_EQ(ask(chain, write(busAddress, 0x62, le32(announced)), nowMs).address & 0x20, 0x20);
    EXPECT_EQ(ask(chain, write(busAddress, 0x63, le32(offset)), nowMs).address & 0x20, 0x20);
    for (std::size_t at = 0; at < image.size(); at += 64)
        EXPECT_EQ(ask(chain, write(busAddress, 0x64, Bytes(image.begin() + at, image.begin() + std::min(at + 64, image.size()))), nowMs).address & 0x20, 0x20);
    return chain.handle(write(busAddress, 0x65), nowMs);
}

Bytes imageWithVersion(std::size_t size, std::uint8_t version)
{
    // The filler is 0x5A with an "IXAV" record and the version byte at offset 100, so size must be
    // at least 105.
    Bytes image(size, 0x5A);
    const Bytes record { 'I', 'X', 'A', 'V', version };
    std::copy(record.begin(), record.end(), image.begin() + 100);
    return image;
}

TEST(SimChainModel, DspUploadBootsThenReportsTheImagesVersion)
{
    auto chain = makeChain(twoSpeakers);
    const auto image = imageWithVersion(256, 0x53);
    // Offset 0x10000 carries the DSP application; the test further on shows that offset 0 carries
    // the DSP boot loader.
    const auto end = uploadLdr(chain, 2, 0x10000, image, startMs, 256);
    EXPECT_EQ(onlyReply(end).address, 0xA2);
    EXPECT_FALSE(end.controllerRestart);

    // While the DSP boots both its versions read major 14.
    auto base = ask(chain, read(1, 0x00, 21), startMs + 499);
    // Bytes 4 and 5 are the DSP application and boot versions; while booting both read 0xE0, and
    // afterwards byte 4 takes the image's 0x53, which state() reports as "5.3".
    EXPECT_EQ(base.data[4], 0xE0);
    EXPECT_EQ(base.data[5], 0xE0);
    EXPECT_EQ(chain.nextBootMs(), startMs + 500);
    EXPECT_EQ(chain.finishBoots(startMs + 500).size(), 1u);
    base = ask(chain, read(1, 0x00, 21), startMs + 500);
    EXPECT_EQ(base.data[4], 0x53);
    EXPECT_EQ(base.data[5], 0x12);

    const auto state = chain.state(startMs + 500)["devices"][1];
    EXPECT_EQ(state["dspApp"], "5.3");
    ASSERT_EQ(state["uploads"].size(), 1u);
    EXPECT_EQ(state["uploads"][0]["kind"], "ldr");
    EXPECT_EQ(state["uploads"][0]["offset"], 0x10000);
    EXPECT_EQ(state["uploads"][0]["size"], 256);
    EXPECT_EQ(state["uploads"][0]["accepted"], true);
    EXPECT_EQ(state["uploads"][0]["digest"], IxaSim::digestOf(image));
}

TEST(SimChainModel, RefusedDspUploadKeepsTheOldVersionAndFlagsTheDsp)
{
    auto chain = makeChain(twoSpeakers);
    const auto end = uploadLdr(chain, 2, 0x0, imageWithVersion(128, 0x19), startMs, 192);
    // 128 bytes announced as 192 are refused with 0x82; the 0x40 flag then set on the id byte is
    // what the later read shows.
    EXPECT_EQ(onlyReply(end).address, 0x82);
    chain.finishBoots(startMs + 10000);
    const auto base = ask(chain, read(1, 0x00, 21), startMs + 10000);
    EXPECT_EQ(base.data[0], 0x43); // no valid DSP image
    EXPECT_EQ(base.data[5], 0x12);
}

TEST(SimChainModel, ControllerUploadRestartsTheController)
{
    auto json = nlohmann::json::parse(twoSpeakers);
    json["devices"][0]["id"] = "0x85";
    json["devices"][0]["replugMs"] = 250;
    auto chain = makeChain(json.dump());
    // The controller is bus address 1, so this upload goes to it; the unpadded image is refused
    // and no restart is reported.
    const auto end = uploadLdr(chain, 1, 0x10000, imageWithVersion(300, 0x38), startMs, 320);
    // 300 bytes announced as 320: the host pads to 64, this test does not, so it is refused.
    EXPECT_FALSE(end.controllerRestart);

    const auto padded = imageWithVersion(320, 0x38);
    const auto good = uploadLdr(chain, 1, 0x10000, padded, startMs, 320);
    EXPECT_TRUE(good.controllerRestart);
    EXPECT_EQ(good.replugMs, 250);
    // While the controller boots, its application version reads 0x00, and after the boot it reads
    // the image's 0x38.
    EXPECT_EQ(ask(chain, read(0, 0x00, 11), startMs + 100).data[2], 0x00); // booting
    chain.finishBoots(startMs + 500);
    const auto base = ask(chain, read(0, 0x00, 11), startMs + 500);
    EXPECT_EQ(base.data[0], 0x05);
    EXPECT_EQ(base.data[2], 0x38);
}

TEST(SimChainModel, PicUploadFlagsTheSpeakerUntilAVerifiedEnd)
{
    auto chain = makeChain(twoSpeakers);
    // 0x5A and 0x5B start a PIC upload, after which the id byte reads 0x83 until an end command is
    // accepted.
    ask(chain, write(2, 0x5A));
    ask(chain, write(2, 0x5B));
    EXPECT_EQ(ask(chain, read(1, 0x00, 1)).data[0], 0x83);
    const auto image = imageWithVersion(128, 0x49);
    for (std::size_t at = 0; at < image.size(); at += 8)
        ask(chain, write(2, 0x5C, Bytes(image.begin() + at, image.begin() + at + 8)));

    // A wrong check byte: the reply carries the device's own, the old version stays.
    IxaSim::Chain copy = chain;
    const auto refused = ask(copy, write(2, 0x5D, { 0x00 }));
    EXPECT_EQ(refused.data, Bytes { IxaSim::checkByte(image) });
    copy.finishBoots(startMs + 10000);
    EXPECT_EQ(ask(copy, read(1, 0x00, 3), startMs + 10000).data, (Bytes { 0x83, 0x11, 0x48 }));

    const auto accepted = ask(chain, write(2, 0x5D, { IxaSim::checkByte(image) }));
    EXPECT_EQ(accepted.address, 0xA2);
    EXPECT_TRUE(accepted.data.empty());
    // The flag clears as soon as the end is accepted, while the version stays 0x48 until the boot
    // ends 500 ms later and then reads the image's 0x49.
    EXPECT_EQ(ask(chain, read(1, 0x00, 3), startMs + 100).data, (Bytes { 0x03, 0x11, 0x48 }));
    chain.finishBoots(startMs + 500);
    EXPECT_EQ(ask(chain, read(1, 0x00, 3), startMs + 500).data, (Bytes { 0x03, 0x11, 0x49 }));
}

TEST(SimChainModel, PicReportsTheDspBootLoaderItSawUntilANewPicImageRuns)
{
    auto json = nlohmann::json::parse(twoSpeakers);
    json["devices"][1]["dspBootSeenByPic"] = "1.0";
    auto chain = makeChain(json.dump());
    const auto reportedDspBoot = [&](std::int64_t nowMs) { return ask(chain, read(1, 0x00, 21), nowMs).data[5]; };
    // The PIC reports dspBootSeenByPic "1.0" as 0x10, even though the scenario's DSP boot loader
    // is 1.2.
    EXPECT_EQ(reportedDspBoot(startMs), 0x10);

    // A new DSP boot loader does not change what the running PIC application reports.
    uploadLdr(chain, 2, 0x0, imageWithVersion(128, 0x13), startMs, 128);
    chain.finishBoots(startMs + 500);
    EXPECT_EQ(reportedDspBoot(startMs + 500), 0x10);
    // state() already shows the new boot loader, which the LDR upload at offset 0 set to "1.3".
    EXPECT_EQ(chain.state(startMs + 500)["devices"][1]["dspBoot"], "1.3");

    // A new PIC application reads it afresh once it runs.
    const auto image = imageWithVersion(128, 0x49);
    ask(chain, write(2, 0x5A), startMs + 500);
    ask(chain, write(2, 0x5B), startMs + 500);
    for (std::size_t at = 0; at < image.size(); at += 8)
        ask(chain, write(2, 0x5C, Bytes(image.begin() + at, image.begin() + at + 8)), startMs + 500);
    EXPECT_EQ(ask(chain, write(2, 0x5D, { IxaSim::checkByte(image) }), startMs + 500).address, 0xA2);
    // The new PIC image boots 500 ms after its end command at startMs + 500, so the old report
    // holds until startMs + 1000.
    EXPECT_EQ(reportedDspBoot(startMs + 999), 0x10);
    chain.finishBoots(startMs + 1000);
    EXPECT_EQ(reportedDspBoot(startMs + 1000), 0x13);
}

TEST(SimChainModel, ZqtUploadOnlyOnASpeakerWithZqt)
{
    auto chain = makeChain(twoSpeakers);
    // Bus address 2 (index 1) has no ZQT and refuses 0xDA; bus address 3 (index 2) has one and
    // acknowledges it.
    EXPECT_EQ(ask(chain, write(2, 0xDA)).address, 0x82);
    EXPECT_EQ(ask(chain, write(3, 0xDA)).address, 0xA3);
}

TEST(SimChainModel, PowerSupplyUploadNeedsTheSpeakerSwitchedOff)
{
    auto chain = makeChain(twoSpeakers);
    // The setup selects part 6 with the given value at bus address 3, the speaker at index 2.
    const auto setup = [&](std::uint8_t value) { return ask(chain, write(3, 0x71, { 6, value, 0, 0, 0 })).address; };
    EXPECT_EQ(setup(0x39), 0xA3);
    EXPECT_EQ(ask(chain, read(2, 0x72, 1)).data, Bytes { 0x01 });
    // 0x08 is refused while the speaker is on, and the same request is acknowledged after the 0x20
    // write has switched it off.
    EXPECT_EQ(setup(0x08), 0x83); // speaker 2 is on
    EXPECT_EQ(ask(chain, write(3, 0x20, { 0 })).address, 0xA3);
    EXPECT_EQ(setup(0x08), 0xA3);
    EXPECT_EQ(ask(chain, write(3, 0x72, { 0x55 })).address, 0xA3);
}

} // namespace
