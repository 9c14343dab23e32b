// Loader-stream uploads against the simulated chain: the four start commands with their
// fixed waits, the chunks and the end, and how each failure is reported.
#include "Bus.h"
#include "ChainSession.h"
#include "Cwrapper.h"
#include "ProcessInspection.h"
#include "ScenarioJson.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>

namespace
{

using IxaTest::Bytes;
using IxaTest::ChainSession;
using IxaTest::dataOf;
using IxaTest::millisecondsSince;
using IxaTest::noPortWriteLines;
using IxaTest::takeErrors;
using IxaTest::waitSlackMs;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Subaddresses of the loader commands: the four start commands run from 0x60 to 0x63 in the order
// they are sent, which startCommandTimes relies on by taking that closed range.
constexpr uint8_t startLoad1 = 0x60;
constexpr uint8_t startLoad2 = 0x61;
constexpr uint8_t recordLengthCmd = 0x62;
constexpr uint8_t recordOffsetCmd = 0x63;
constexpr uint8_t dataCmd = 0x64;
constexpr uint8_t endCmd = 0x65;
// Offset sent with the controller's start; little-endian on the wire it reads 00 00 01 00.
constexpr int controllerApplicationOffset = 0x10000;
// Handed to the simulated chain as its boot time; the speaker upload polls its state until booting
// is false.
constexpr int bootTimeMs = 300;

// A controller and one speaker; the faults are added as given.
std::string chainWith(const json& faults = json::array())
{
    return IxaTest::scenarioJson(
        json::array({ { { "id", 5 }, { "hardware", "0.1" }, { "picApp", "2.6" } },
                      { { "id", 3 }, { "picApp", "4.8" }, { "dspBoot", "1.2" }, { "dspApp", "5.2" } } }),
        faults, { { "bootTimeMs", bootTimeMs } });
}

// A fault that makes the simulated device at this index refuse writes to this subaddress, which
// the library reports as "Write Error : NAK".
json nakOn(int device, uint8_t subaddress)
{
    return IxaTest::deviceFault("nak", device, subaddress);
}

// Least significant byte first, so 0x10000 gives { 0x00, 0x00, 0x01, 0x00 }.
Bytes littleEndian(uint32_t value)
{
    return { static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
             static_cast<uint8_t>(value >> 24) };
}

// Keeps the requests in the order sent; four bytes is the shortest whole frame (address,
// subaddress, length, check byte), so shorter frames are skipped before byte 1 is read.
std::vector<Bytes> requestsTo(const ChainSession& chain, uint8_t subaddress)
{
    std::vector<Bytes> found;
    for (const auto& frame : chain.requests())
        if (frame.size() >= 4 && frame[1] == subaddress)
            found.push_back(frame);
    return found;
}

// Byte 1 of each frame; callers pass only whole frames, so no size check is made here.
Bytes subaddressesOf(const std::vector<Bytes>& frames)
{
    Bytes subaddresses;
    for (const auto& frame : frames)
        subaddresses.push_back(frame[1]);
    return subaddresses;
}

// Times (simulator clock, ms) at which the chain received each start command, in order.
std::vector<double> startCommandTimes(const ChainSession& chain)
{
    std::vector<double> times;
    for (const auto& frame : chain.sim.trace())
        if (frame.direction == SimTraceFrame::Direction::hostToDevice && frame.bytes.size() >= 4
            && frame.bytes[1] >= startLoad1 && frame.bytes[1] <= recordOffsetCmd)
            times.push_back(frame.timeMs());
    return times;
}

// -- record length and offset --

struct LengthCase
{
    // The length handed to the start call, signed so that negative inputs can be tried.
    int recordLength;
    // The 32-bit value that must arrive in the RecordLength frame.
    uint32_t onTheWire;
};

class LdrRecordLength : public ::testing::TestWithParam<LengthCase> {};

// Only the length frame is checked; the start may fail later or earlier without changing what this
// test expects, as long as exactly one length frame went out.
TEST_P(LdrRecordLength, IsRoundedUpToWholeRecords)
{
    ChainSession chain(chainWith());
    ASSERT_TRUE(chain.connected);

    IxaAudio_UploadLDRStart(&chain.ixa, 0, GetParam().recordLength, controllerApplicationOffset);

    const auto frames = requestsTo(chain, recordLengthCmd);
    ASSERT_EQ(frames.size(), 1u) << takeErrors(chain.ixa);
    EXPECT_EQ(frames[0][0], 0x01); // the controller's bus address, no read bit
    EXPECT_EQ(dataOf(frames[0]), littleEndian(GetParam().onTheWire));
}

// The expected values round up to a multiple of 64 in 32 bits: 65 becomes 128 and 100000 becomes
// 100032. -1 and -63 become 0, and -64 stays -64, which reads as 0xFFFFFFC0 unsigned.
INSTANTIATE_TEST_SUITE_P(UploadLDR, LdrRecordLength, ::testing::Values(
    LengthCase { 0, 0 }, LengthCase { 1, 64 }, LengthCase { 63, 64 }, LengthCase { 64, 64 }, LengthCase { 65, 128 },
    LengthCase { 100000, 100032 }, LengthCase { -1, 0 }, LengthCase { -63, 0 }, LengthCase { -64, 0xFFFFFFC0u }),
    [](const auto& info) {
        const auto length = info.param.recordLength;
        // Test names may not contain '-', so a negative length is named with "minus" and its
        // magnitude, for example minus64.
        return (length < 0 ? "minus" : "") + std::to_string(length < 0 ? -length : length);
    });

// The controller gets about 10 ms after each of the four commands. The elapsed time of at least 40
// ms therefore also covers the wait after the last command, which the chain's trace cannot see.
TEST(UploadLDR, ControllerStartSendsFourCommandsWithShortWaits)
{
    ChainSession chain(chainWith());
    ASSERT_TRUE(chain.connected);

    const auto started = Clock::now();
    EXPECT_EQ(IxaAudio_UploadLDRStart(&chain.ixa, 0, 128, controllerApplicationOffset), 0) << takeErrors(chain.ixa);
    const auto elapsed = millisecondsSince(started);

    const auto requests = chain.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(subaddressesOf(requests), (Bytes { startLoad1, startLoad2, recordLengthCmd, recordOffsetCmd }));
    EXPECT_EQ(requests[0][2], 0); // the two start commands carry no data
    EXPECT_EQ(requests[1][2], 0);
    // The RecordOffset frame carries controllerApplicationOffset as four little-endian bytes.
    EXPECT_EQ(dataOf(requests[3]), (Bytes { 0x00, 0x00, 0x01, 0x00 }));
    EXPECT_EQ(chain.ixa.ldrDeviceIndex, 0);
    EXPECT_EQ(takeErrors(chain.ixa), "");

    const auto times = startCommandTimes(chain);
    ASSERT_EQ(times.size(), 4u);
    // The gaps are taken from the simulator's clock, so host scheduling delays can only lengthen
    // them; the upper bound of 500 ms catches a speaker-sized wait used by mistake.
    for (size_t i = 1; i < times.size(); ++i)
    {
        EXPECT_GE(times[i] - times[i - 1], 10.0 - waitSlackMs) << "after command " << i;
        EXPECT_LT(times[i] - times[i - 1], 500.0) << "after command " << i;
    }
    EXPECT_GE(elapsed, 40.0);
    EXPECT_LT(elapsed, 1500);
}

// -- the speaker's long waits, and a whole upload --

TEST(UploadLDR, SpeakerStartWaitsNineSecondsThenTakesTheImage)
{
    // Index 1 is the speaker, so its bus address is 2. It gets waits of 1000, 2000 and 2000 ms
    // between the start commands and 4000 ms after the last, 9000 ms in all.
    ChainSession chain(chainWith());
    ASSERT_TRUE(chain.connected);

    // A DSP application image of 100 bytes that carries the version 5.3, padded by the
    // caller to two whole chunks.
    Bytes image(128, 0x00);
    for (size_t i = 0; i < 100; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    const Bytes versionRecord { 'I', 'X', 'A', 'V', 0x53 };
    std::copy(versionRecord.begin(), versionRecord.end(), image.begin() + 40);

    const auto started = Clock::now();
    // The record length 100 is rounded up to 128 on the wire, which is why the image is padded to
    // two 64-byte parts.
    ASSERT_EQ(IxaAudio_UploadLDRStart(&chain.ixa, 1, 100, 0x10000), 0) << takeErrors(chain.ixa);
    const auto startMs = millisecondsSince(started);

    const auto times = startCommandTimes(chain);
    ASSERT_EQ(times.size(), 4u);
    const double waits[] = { 1000.0, 2000.0, 2000.0 };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_GE(times[i + 1] - times[i], waits[i] - waitSlackMs) << "after command " << i + 1;
        EXPECT_LT(times[i + 1] - times[i], waits[i] + 400.0) << "after command " << i + 1;
    }
    // The wait after the last command: what the call took beyond the chain's view of it.
    EXPECT_GE(startMs - (times[3] - times[0]), 4000.0 - waitSlackMs);
    // 1000 + 2000 + 2000 + 4000 = 9000 ms; the upper bound leaves 1500 ms for bus traffic and
    // scheduling.
    EXPECT_GE(startMs, 9000.0);
    EXPECT_LT(startMs, 10500);

    EXPECT_EQ(IxaAudio_UploadLDRPart(&chain.ixa, image.data(), 64), 0) << takeErrors(chain.ixa);
    EXPECT_EQ(IxaAudio_UploadLDRPart(&chain.ixa, image.data() + 64, 64), 0) << takeErrors(chain.ixa);
    EXPECT_EQ(IxaAudio_UploadLDREnd(&chain.ixa), 0) << takeErrors(chain.ixa);
    // A successful end clears the selected device, so later parts or ends are refused until a new
    // start.
    EXPECT_EQ(chain.ixa.ldrDeviceIndex, -1);
    EXPECT_EQ(takeErrors(chain.ixa), "");

    const auto parts = requestsTo(chain, dataCmd);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0][0], 0x02);
    EXPECT_EQ(dataOf(parts[0]), Bytes(image.begin(), image.begin() + 64));
    EXPECT_EQ(dataOf(parts[1]), Bytes(image.begin() + 64, image.end()));

    json speaker;
    // The simulator's state is polled, for up to 5000 ms, until it has recorded the one upload and
    // the speaker has finished booting; only then are the recorded digest and the speaker's
    // reported version compared.
    ASSERT_TRUE(IxaTest::waitUntil([&] {
        speaker = chain.sim.state()["devices"][1];
        return speaker["uploads"].size() == 1 && speaker["booting"] == false;
    }, 5000)) << speaker.dump();
    EXPECT_EQ(speaker["uploads"][0]["kind"], "ldr");
    EXPECT_EQ(speaker["uploads"][0]["offset"], 0x10000);
    EXPECT_EQ(speaker["uploads"][0]["accepted"], true);
    EXPECT_EQ(speaker["uploads"][0]["digest"], SimChain::digestOf(image));
    EXPECT_EQ(speaker["dspApp"], "5.3");
}

TEST(UploadLDR, SpeakerStartFailingAtTheLengthHasWaitedOnlyBeforeIt)
{
    ChainSession chain(chainWith(json::array({ nakOn(1, recordLengthCmd) })));
    ASSERT_TRUE(chain.connected);

    const auto started = Clock::now();
    // The refused length frame makes the start return 1.
    EXPECT_EQ(IxaAudio_UploadLDRStart(&chain.ixa, 1, 64, 0), 1);
    const auto elapsed = millisecondsSince(started);

    // Only the 1000 and 2000 ms waits before the length frame are spent, 3000 ms, so the total
    // stays well below the 9000 ms of a full start.
    EXPECT_GE(elapsed, 3000.0);
    EXPECT_LT(elapsed, 4500); // no wait after the refused command
    EXPECT_EQ(subaddressesOf(chain.requests()), (Bytes { startLoad1, startLoad2, recordLengthCmd }));
    EXPECT_EQ(takeErrors(chain.ixa), "Write Error : NAK\nUploadLDRStart RecordLength_i failed for device1\n");
}

// -- failures of the start --

struct StartFailureCase
{
    uint8_t refused;
    const char* line;
};

class LdrStartFailure : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(LdrStartFailure, StopsAtTheRefusedCommandAndNamesIt)
{
    const auto& testCase = GetParam();
    ChainSession chain(chainWith(json::array({ nakOn(0, testCase.refused) })));
    ASSERT_TRUE(chain.connected);

    EXPECT_EQ(IxaAudio_UploadLDRStart(&chain.ixa, 0, 64, controllerApplicationOffset), 1);

    Bytes expectedCommands;
    // Every start command up to and including the refused one is expected on the bus, and none
    // after it. The refused values stay at or below 0x63, so the uint8_t loop ends.
    for (uint8_t command = startLoad1; command <= testCase.refused; ++command)
        expectedCommands.push_back(command);
    EXPECT_EQ(subaddressesOf(chain.requests()), expectedCommands);
    EXPECT_EQ(takeErrors(chain.ixa), std::string("Write Error : NAK\n") + testCase.line);
    // A failed start still leaves the index selected.
    EXPECT_EQ(chain.ixa.ldrDeviceIndex, 0); // kept for the caller's retry
}

INSTANTIATE_TEST_SUITE_P(UploadLDR, LdrStartFailure, ::testing::Values(
    StartFailureCase { startLoad1, "UploadLDRStart StartDSPCodeLoad1_i failed for device0\n" },
    StartFailureCase { startLoad2, "UploadLDRStart StartDSPCodeLoad2_i failed for device0\n" },
    StartFailureCase { recordLengthCmd, "UploadLDRStart RecordLength_i failed for device0\n" },
    StartFailureCase { recordOffsetCmd, "UploadLDRStart RecordOffset_i failed for device0\n" }),
    [](const auto& info) { return "refused0x" + juce::String::toHexString(info.param.refused).toStdString(); });

TEST(UploadLDR, WithoutPortStartFailsAtOnceAndEndStillWaits)
{
    // 20 has no device behind it; the largest index taken (its bus address is 255) must
    // not overflow on its way to the address.
    const Bytes chunk(64, 0x33);

    // Without a connected chain, every write fails with noPortWriteLines. The failed start returns
    // at once but keeps the index; the failed part reports it; the end still spends at least 100
    // ms and then clears the index.
    for (const int deviceIndex : { 20, std::numeric_limits<int>::max() - 1 })
    {
        const std::string device = "device" + std::to_string(deviceIndex) + "\n";
        IxaAudio::IxaInterface ixa;

        auto started = Clock::now();
        // The bus address for INT_MAX - 1 is 255, so this start is not refused up front and
        // reaches the write.
        EXPECT_EQ(IxaAudio_UploadLDRStart(&ixa, deviceIndex, 64, 0), 1);
        EXPECT_LT(millisecondsSince(started), 500); // no wait after a refused command
        EXPECT_EQ(ixa.ldrDeviceIndex, deviceIndex);
        EXPECT_EQ(takeErrors(ixa), noPortWriteLines + "UploadLDRStart StartDSPCodeLoad1_i failed for " + device);

        EXPECT_EQ(IxaAudio_UploadLDRPart(&ixa, chunk.data(), 64), 1);
        EXPECT_EQ(takeErrors(ixa), noPortWriteLines + "UploadLDRPart failed for " + device);

        started = Clock::now();
        EXPECT_EQ(IxaAudio_UploadLDREnd(&ixa), 1);
        EXPECT_GE(millisecondsSince(started), 100.0);
        EXPECT_EQ(ixa.ldrDeviceIndex, -1);
        EXPECT_EQ(takeErrors(ixa), noPortWriteLines + "UploadLDREnd failed for " + device);
    }
}

// Any index is taken whose bus address, modulo 256, is not 0.
TEST(UploadLDR, BusAddressIsTheIndexPlusOneModulo256)
{
    // A worked case: index 254 + 1 = 255. Index 255 wraps to 0, and INT_MAX - 1 gives 0x7FFFFFFF,
    // whose low byte is 255.
    EXPECT_EQ(IxaAudio::busAddressOf(20), 21);
    EXPECT_EQ(IxaAudio::busAddressOf(254), 255);
    // Address 0 is what makes a start refuse an index, as the refusal cases for 255, 511, INT_MAX
    // and -1 show.
    EXPECT_EQ(IxaAudio::busAddressOf(255), 0);
    EXPECT_EQ(IxaAudio::busAddressOf(256), 1);
    EXPECT_EQ(IxaAudio::busAddressOf(std::numeric_limits<int>::max() - 1), 255);
    EXPECT_EQ(IxaAudio::busAddressOf(std::numeric_limits<int>::max()), 0);
    EXPECT_EQ(IxaAudio::busAddressOf(-1), 0);
}

// -- refused calls: nothing goes on the bus --

// What leads up to the refused call, on a handle connected to the chain.
void startControllerUpload(IxaAudio::IxaInterface& ixa)
{
    // ASSERT inside a helper only returns from the helper; LdrRefused checks HasFatalFailure
    // afterwards so that a failed setup stops the test.
    ASSERT_EQ(IxaAudio_UploadLDRStart(&ixa, 0, 128, controllerApplicationOffset), 0) << takeErrors(ixa);
}

// A whole upload whose end the chain refuses (no part arrived): the end forgets the device.
void endedUpload(IxaAudio::IxaInterface& ixa)
{
    startControllerUpload(ixa);
    ASSERT_EQ(IxaAudio_UploadLDREnd(&ixa), 1);
    ASSERT_EQ(ixa.ldrDeviceIndex, -1);
}

// The second start targets index 255, whose bus address is 0, so it is refused after the first one
// succeeded.
void refusedStartAfterAStartedUpload(IxaAudio::IxaInterface& ixa)
{
    startControllerUpload(ixa);
    ASSERT_EQ(IxaAudio_UploadLDRStart(&ixa, 255, 128, controllerApplicationOffset), 1);
}

// Setup for cases that need no upload under way.
void nothingBefore(IxaAudio::IxaInterface&) {}

const Bytes partData(65, 0x5A); // room for the largest size tried

// Sizes outside 1..64 are refused before any bytes are read from partData.
int partOf(IxaAudio::IxaInterface& ixa, int size)
{
    return IxaAudio_UploadLDRPart(&ixa, partData.data(), size);
}

// One refused-call case: the setup to run first, the call itself, the exact error text it must
// leave, and the ldrDeviceIndex expected afterwards.
struct LdrRefusal
{
    const char* name;
    void (*before)(IxaAudio::IxaInterface&);
    std::function<int(IxaAudio::IxaInterface&)> call;
    std::string line;
    int ldrDeviceIndexAfter;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes, which include a
// std::function.
void PrintTo(const LdrRefusal& c, std::ostream* os) { *os << c.name; }

class LdrRefused : public ::testing::TestWithParam<LdrRefusal> {};

TEST_P(LdrRefused, SendsNothingAndSaysWhy)
{
    const auto& c = GetParam();
    ChainSession chain(chainWith());
    ASSERT_TRUE(chain.connected);
    c.before(chain.ixa);
    // Stops here if an ASSERT in the setup helper failed, since that failure did not end the test
    // itself.
    ASSERT_FALSE(HasFatalFailure());
    // Called here so that the error text compared below begins after the setup.
    takeErrors(chain.ixa);
    const auto sent = chain.requests().size();

    const auto started = Clock::now();
    EXPECT_EQ(c.call(chain.ixa), 1);
    // 50 ms is far below the 10 ms command waits times four, and below the 100 ms end wait, so any
    // bus activity or wait would show.
    EXPECT_LT(millisecondsSince(started), 50.0) << "a refused call waits for nothing";

    EXPECT_EQ(takeErrors(chain.ixa), c.line);
    EXPECT_EQ(chain.requests().size(), sent);
    EXPECT_EQ(chain.ixa.ldrDeviceIndex, c.ldrDeviceIndexAfter);
}

// Uses the controller's record length and offset; only the index varies between the start
// refusals.
int startAt(IxaAudio::IxaInterface& ixa, int deviceIndex)
{
    return IxaAudio_UploadLDRStart(&ixa, deviceIndex, 128, controllerApplicationOffset);
}

// Sizes 0, 65, -1 and -64 keep the controller selected (index 0). Calls with nothing selected, or
// after an end or a refused start, leave it at -1.
INSTANTIATE_TEST_SUITE_P(UploadLDR, LdrRefused, ::testing::Values(
    LdrRefusal { "partOfNoBytes", startControllerUpload, [](auto& ixa) { return partOf(ixa, 0); },
                 "UploadLDRPart: size 0 outside 1..64\n", 0 },
    LdrRefusal { "partOf65Bytes", startControllerUpload, [](auto& ixa) { return partOf(ixa, 65); },
                 "UploadLDRPart: size 65 outside 1..64\n", 0 },
    LdrRefusal { "partOfMinusOneBytes", startControllerUpload, [](auto& ixa) { return partOf(ixa, -1); },
                 "UploadLDRPart: size -1 outside 1..64\n", 0 },
    LdrRefusal { "partOfMinus64Bytes", startControllerUpload, [](auto& ixa) { return partOf(ixa, -64); },
                 "UploadLDRPart: size -64 outside 1..64\n", 0 },
    LdrRefusal { "partBeforeAnyStart", nothingBefore, [](auto& ixa) { return partOf(ixa, 64); },
                 "UploadLDRPart: no device selected\n", -1 },
    LdrRefusal { "endBeforeAnyStart", nothingBefore, [](auto& ixa) { return IxaAudio_UploadLDREnd(&ixa); },
                 "UploadLDREnd: no device selected\n", -1 },
    LdrRefusal { "partAfterTheEnd", endedUpload, [](auto& ixa) { return partOf(ixa, 64); },
                 "UploadLDRPart: no device selected\n", -1 },
    LdrRefusal { "endAfterTheEnd", endedUpload, [](auto& ixa) { return IxaAudio_UploadLDREnd(&ixa); },
                 "UploadLDREnd: no device selected\n", -1 },
    LdrRefusal { "startAtIndexMinusOne", nothingBefore, [](auto& ixa) { return startAt(ixa, -1); },
                 "UploadLDRStart: no device selected\n", -1 },
    LdrRefusal { "startAtIndex255", nothingBefore, [](auto& ixa) { return startAt(ixa, 255); },
                 "UploadLDRStart: no device selected\n", -1 },
    LdrRefusal { "startAtIndex511", nothingBefore, [](auto& ixa) { return startAt(ixa, 511); },
                 "UploadLDRStart: no device selected\n", -1 },
    LdrRefusal { "startAtTheLargestIndex", nothingBefore,
                 [](auto& ixa) { return startAt(ixa, std::numeric_limits<int>::max()); },
                 "UploadLDRStart: no device selected\n", -1 },
    // The refused start ends the upload that was under way: its parts reach no device.
    LdrRefusal { "startRefusedDuringAnUpload", startControllerUpload, [](auto& ixa) { return startAt(ixa, 255); },
                 "UploadLDRStart: no device selected\n", -1 },
    LdrRefusal { "partAfterARefusedStart", refusedStartAfterAStartedUpload, [](auto& ixa) { return partOf(ixa, 64); },
                 "UploadLDRPart: no device selected\n", -1 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UploadLDR, PartsOfOneAndSixtyFourBytesTravelWhole)
{
    ChainSession chain(chainWith());
    ASSERT_TRUE(chain.connected);
    // A record length of 65 rounds up to 128 on the wire; the chunks below send 64 and 1 bytes,
    // the two ends of the allowed range.
    ASSERT_EQ(IxaAudio_UploadLDRStart(&chain.ixa, 0, 65, controllerApplicationOffset), 0) << takeErrors(chain.ixa);

    Bytes chunk(64);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<uint8_t>(0xC0 ^ i);
    const Bytes single { 0x7E };

    EXPECT_EQ(IxaAudio_UploadLDRPart(&chain.ixa, chunk.data(), 64), 0) << takeErrors(chain.ixa);
    EXPECT_EQ(IxaAudio_UploadLDRPart(&chain.ixa, single.data(), 1), 0) << takeErrors(chain.ixa);

    const auto parts = requestsTo(chain, dataCmd);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0][0], 0x01);
    EXPECT_EQ(dataOf(parts[0]), chunk);
    EXPECT_EQ(dataOf(parts[1]), single);
}

// The start succeeds because only the data subaddress carries the fault.
TEST(UploadLDR, RefusedPartNamesTheDevice)
{
    ChainSession chain(chainWith(json::array({ nakOn(0, dataCmd) })));
    ASSERT_TRUE(chain.connected);
    ASSERT_EQ(IxaAudio_UploadLDRStart(&chain.ixa, 0, 64, controllerApplicationOffset), 0) << takeErrors(chain.ixa);

    const Bytes chunk(64, 0x11);
    EXPECT_EQ(IxaAudio_UploadLDRPart(&chain.ixa, chunk.data(), 64), 1);
    EXPECT_EQ(takeErrors(chain.ixa), "Write Error : NAK\nUploadLDRPart failed for device0\n");
}

// -- end --

TEST(UploadLDR, ControllerUploadIsTakenWhole)
{
    // 192 bytes go out as three full 64-byte parts, matching the announced length exactly, so the
    // chain accepts the end.
    ChainSession chain(chainWith());
    ASSERT_TRUE(chain.connected);

    Bytes image(192);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 13);

    ASSERT_EQ(IxaAudio_UploadLDRStart(&chain.ixa, 0, 192, controllerApplicationOffset), 0) << takeErrors(chain.ixa);
    for (size_t offset = 0; offset < image.size(); offset += 64)
        ASSERT_EQ(IxaAudio_UploadLDRPart(&chain.ixa, image.data() + offset, 64), 0) << takeErrors(chain.ixa);

    const auto started = Clock::now();
    EXPECT_EQ(IxaAudio_UploadLDREnd(&chain.ixa), 0) << takeErrors(chain.ixa);
    // The end waits at least 100 ms after its command, whether the chain accepts it or not.
    EXPECT_GE(millisecondsSince(started), 100.0);
    EXPECT_EQ(chain.ixa.ldrDeviceIndex, -1);

    const auto ends = requestsTo(chain, endCmd);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0][0], 0x01);
    EXPECT_EQ(ends[0][2], 0);

    // Stopping the simulator returns its final state, so the controller's recorded upload can be
    // compared by digest with the image sent.
    const auto uploads = chain.sim.stop()["devices"][0]["uploads"];
    ASSERT_EQ(uploads.size(), 1u) << uploads.dump();
    EXPECT_EQ(uploads[0]["digest"], SimChain::digestOf(image));
}

TEST(UploadLDR, RefusedEndStillWaitsAndForgetsTheDevice)
{
    // Only half of the announced image arrives, so the chain refuses the end.
    ChainSession chain(chainWith());
    ASSERT_TRUE(chain.connected);
    // 128 bytes are announced but only one 64-byte part follows.
    ASSERT_EQ(IxaAudio_UploadLDRStart(&chain.ixa, 0, 128, controllerApplicationOffset), 0) << takeErrors(chain.ixa);
    const Bytes chunk(64, 0x22);
    ASSERT_EQ(IxaAudio_UploadLDRPart(&chain.ixa, chunk.data(), 64), 0) << takeErrors(chain.ixa);

    const auto started = Clock::now();
    EXPECT_EQ(IxaAudio_UploadLDREnd(&chain.ixa), 1);
    // The refused end still spends the same 100 ms as an accepted one.
    EXPECT_GE(millisecondsSince(started), 100.0);

    EXPECT_EQ(chain.ixa.ldrDeviceIndex, -1);
    EXPECT_EQ(takeErrors(chain.ixa), "Write Error : NAK\nUploadLDREnd failed for device0\n");
}

} // namespace
