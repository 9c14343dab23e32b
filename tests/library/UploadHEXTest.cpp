// Intel-HEX uploads against the simulated chain: the PIC path of the speaker and of its
// ZQT, the power-supply path through the extension channel, the range and size checks,
// the running check values and every failure line.
#include "ChainSession.h"
#include "Cwrapper.h"
#include "ProcessInspection.h"
#include "ScenarioJson.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace
{

using IxaTest::Bytes;
using IxaTest::ChainSession;
using IxaTest::dataOf;
using IxaTest::frameOf;
using IxaTest::millisecondsSince;
using IxaTest::takeErrors;
using IxaTest::waitSlackMs;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr uint8_t speaker = 0x02; // bus address of device index 1
// Sent with the single data byte 0x00 as the first request of a power-supply start; the supply is
// found switched off afterwards, as HexSmpsUpload checks.
constexpr uint8_t powerCmd = 0x20;
// Carries the five-byte frames built by setupFrame; the failure cases count these requests with
// nakSetup.
constexpr uint8_t setupCmd = 0x71;
// Carries the guard bytes, the image data and the checksum of the power-supply path; with 0x40
// added to the address it is that path's read request.
constexpr uint8_t extDataCmd = 0x72;
// Handed to the scenario as a setting; settledState waits on the simulator's booting flag rather
// than on this time.
constexpr int bootTimeMs = 300;

// The controller and one speaker with a ZQT, so that both PIC paths are there; `extra`
// speakers of the same kind follow.
std::string chainWith(const json& faults = json::array(), int extraSpeakers = 0)
{
    // Device index 0 is the controller, which has no ZQT; HexStartRefused expects an upload start
    // on it to be refused.
    auto devices = json::array({ { { "id", 5 }, { "hardware", "0.1" }, { "picApp", "2.6" } } });
    // Runs extraSpeakers + 1 times, so the default gives one speaker (two devices) and 1 gives two
    // speakers (three devices), which HexRefused needs for its shrinking chain.
    for (int i = 0; i <= extraSpeakers; ++i)
        devices.push_back({ { "id", 4 }, { "picApp", "4.8" }, { "dspApp", "5.2" }, { "power", 1 },
                            { "zqt", { { "app", "1.1" } } } });
    return IxaTest::scenarioJson(devices, faults, { { "bootTimeMs", bootTimeMs } });
}

// Every fault built here names device index 1, the speaker. subaddress is the command byte the
// fault matches, and extra carries matching options such as nth or request.
json fault(const char* kind, uint8_t subaddress, json extra = json::object())
{
    return IxaTest::deviceFault(kind, 1, subaddress, std::move(extra));
}

Bytes setupFrame(uint8_t value)
{
    // The value goes second, after the fixed byte 0x06, and three zero bytes pad the frame; each
    // 0x71 request of the power-supply path has this shape.
    return frameOf(speaker, setupCmd, { 0x06, value, 0x00, 0x00, 0x00 });
}

uint8_t checkByteOf(const Bytes& bytes)
{
    // Delegates to the simulator, so expected check bytes use the same calculation the simulated
    // PIC applies.
    return SimChain::checkByte(bytes);
}

// A session whose handle has counted the chain, with the requests sent so far forgotten.
struct HexSession : ChainSession
{
    // Counting in the constructor means every test starts from a counted chain; for the default
    // chain numDevices is then expected to be 2.
    explicit HexSession(const std::string& scenario) : ChainSession(scenario)
    {
        int count = 0;
        // counted is false when the session did not connect or GetNumDevices returned nonzero;
        // each test asserts it first.
        counted = connected && ixa.GetNumDevices(count) == 0;
        // Recorded after the count, so the offset skips exactly the counting requests;
        // uploadRequests and uploadRequestTimes both slice from here.
        alreadySent = requests().size();
    }

    // The requests since the count.
    std::vector<Bytes> uploadRequests() const
    {
        const auto all = requests();
        // Copies the whole list and drops the first alreadySent entries; with 3 counting requests
        // and a 9-request upload, the result holds those 9.
        return std::vector<Bytes>(all.begin() + static_cast<long>(alreadySent), all.end());
    }

    // Receive times (simulator clock, ms) of the requests since the count.
    std::vector<double> uploadRequestTimes() const
    {
        std::vector<double> times;
        for (const auto& line : sim.trace())
            if (line.direction == SimTraceFrame::Direction::hostToDevice)
                times.push_back(line.timeMs());
        // Uses the same alreadySent offset as uploadRequests, so index i here is the time of
        // uploadRequests()[i] as long as the trace's host-to-device lines match requests() one for
        // one.
        return std::vector<double>(times.begin() + static_cast<long>(alreadySent), times.end());
    }

    bool counted = false;
    size_t alreadySent = 0;
};

// An image that carries the version record the chain installs ("IXAV" and the version byte).
Bytes imageWithVersion(size_t size, uint8_t version, uint8_t seed)
{
    // Bytes run seed, seed+31, seed+62, and so on, wrapping at 256; with seed 0x10 the first three
    // are 0x10, 0x2F and 0x4E.
    Bytes image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(seed + i * 31);
    const Bytes record { 'I', 'X', 'A', 'V', version };
    // The record occupies offsets 16 to 20, so size must be at least 21; the images here are 24,
    // 41, 96 and 161 bytes. Writing the first 16 bytes, as the PIC test does, leaves the record
    // intact.
    std::copy(record.begin(), record.end(), image.begin() + 16);
    return image;
}

// Sends the image in parts of the given sizes, in order, with `part` as the target.
void sendParts(IxaAudio::IxaInterface& ixa, const Bytes& image, const std::vector<int>& sizes, int part)
{
    size_t offset = 0;
    for (const int size : sizes)
    {
        // A failing ASSERT here returns from this helper only; the message carries the offset of
        // the part and its error text.
        ASSERT_EQ(IxaAudio_UploadHEXPart(&ixa, image.data() + offset, size, part), 0)
            << "part at " << offset << ": " << takeErrors(ixa);
        offset += static_cast<size_t>(size);
    }
    // The sizes must add up to the image length, e.g. 8+8+8 for a 24-byte image, so no bytes are
    // left unsent.
    ASSERT_EQ(offset, image.size());
}

// The chain's state once speaker 1 holds `uploads` uploads and has booted the last one.
json settledState(SimChain& sim, size_t uploads)
{
    json state;
    // Polls the simulator with a limit of 5000 and keeps the last snapshot. It is returned even if
    // the condition never held, so callers check its contents themselves.
    IxaTest::waitUntil([&] {
        state = sim.state();
        const auto& device = state["devices"][1];
        // Device index 1 is the speaker; both the expected upload count and a finished boot are
        // required.
        return device["uploads"].size() == uploads && device["booting"] == false;
    }, 5000);
    return state;
}

// -- range checks --

struct RefusedStart
{
    const char* name;
    int deviceIndex;
    int part;
    const char* line;
};

class HexStartRefused : public ::testing::TestWithParam<RefusedStart> {};

// Each case returns 1, logs one line naming the requested index and puts no request on the bus;
// hexDeviceIndex stays at -1.
TEST_P(HexStartRefused, SendsNothingAndKeepsTheUploadsDevice)
{
    HexSession session(chainWith());
    ASSERT_TRUE(session.counted);
    // Controller plus one speaker, so index 2 equals the count and lies out of range.
    ASSERT_EQ(session.ixa.numDevices, 2);

    EXPECT_EQ(IxaAudio_UploadHEXStart(&session.ixa, GetParam().deviceIndex, GetParam().part), 1);

    EXPECT_EQ(takeErrors(session.ixa), GetParam().line);
    EXPECT_TRUE(session.uploadRequests().empty());
    EXPECT_EQ(session.ixa.hexDeviceIndex, -1);
}

// The accepted starts in this file use index 1 and parts 0 to 5: parts 0 and 1 are the PIC paths
// and 2 to 5 the power-supply ones.
INSTANTIATE_TEST_SUITE_P(UploadHEX, HexStartRefused, ::testing::Values(
    RefusedStart { "controller", 0, 0, "UploadHEXStart failed for device0\n" },
    RefusedStart { "negativeIndex", -1, 2, "UploadHEXStart failed for device-1\n" },
    RefusedStart { "indexOfTheCount", 2, 0, "UploadHEXStart failed for device2\n" },
    RefusedStart { "partSix", 1, 6, "UploadHEXStart failed for device1\n" },
    RefusedStart { "negativePart", 1, -1, "UploadHEXStart failed for device1\n" }),
    [](const auto& info) { return std::string(info.param.name); });

// -- refused parts and ends: nothing goes on the bus and the running values stay --

struct HexRefusal
{
    const char* name;
    int startedDevice; // -1: no start before the refused call
    int startedPart;
    bool chainShrinks; // recabled to a chain one speaker shorter after the start
    bool end;          // the refused call is the end, else a part of `size` bytes
    int part;
    int size;
    const char* line;
};

// Gives failure messages the case name instead of gtest's default print of the struct.
void PrintTo(const HexRefusal& c, std::ostream* os) { *os << c.name; }

class HexRefused : public ::testing::TestWithParam<HexRefusal> {};

TEST_P(HexRefused, SendsNothingAndKeepsTheRunningValues)
{
    const auto& c = GetParam();
    // Cases that shrink the chain start with two speakers, so device index 2 exists when the
    // upload starts.
    HexSession session(chainWith(json::array(), c.chainShrinks ? 1 : 0));
    ASSERT_TRUE(session.counted);
    if (c.startedDevice >= 0)
        ASSERT_EQ(IxaAudio_UploadHEXStart(&session.ixa, c.startedDevice, c.startedPart), 0) << takeErrors(session.ixa);

    // The speakers are recabled: a new count behind the same port name finds one less.
    std::unique_ptr<SimChain> smaller;
    // A second simulated chain with one speaker takes over behind port index 0; the recount finds
    // two devices, which leaves the started index 2 outside the count.
    if (c.chainShrinks)
    {
        smaller = std::make_unique<SimChain>(chainWith());
        ASSERT_TRUE(session.ixa.SetSerialPortIndex(0));
        int count = 0;
        ASSERT_EQ(session.ixa.GetNumDevices(count), 0) << takeErrors(session.ixa);
        ASSERT_EQ(count, 2);
    }
    // Traffic after the recount goes to the smaller chain, so the baseline and the later check
    // both read whichever chain is now connected.
    const SimChain& chain = smaller != nullptr ? *smaller : session.sim;
    const auto sent = chain.framesSent(SimTraceFrame::Direction::hostToDevice).size();
    // Snapshots of both running values; a refused call must leave them unchanged.
    const auto crc = session.ixa.hexCrc;
    const auto checksum = session.ixa.smpsChecksum;
    // Clears the lines logged so far, so only the refused call's output is compared.
    takeErrors(session.ixa);

    // 1000 bytes cover the largest size passed, so the buffer is long enough for every positive
    // size in the cases.
    const Bytes data(1000, 0x42);
    // An end call uses c.part alone; a part call passes c.size bytes of the buffer for c.part.
    EXPECT_EQ(c.end ? IxaAudio_UploadHEXEnd(&session.ixa, c.part)
                    : IxaAudio_UploadHEXPart(&session.ixa, data.data(), c.size, c.part), 1);

    EXPECT_EQ(takeErrors(session.ixa), c.line);
    EXPECT_EQ(chain.framesSent(SimTraceFrame::Direction::hostToDevice).size(), sent);
    EXPECT_EQ(session.ixa.hexCrc, crc);
    EXPECT_EQ(session.ixa.smpsChecksum, checksum);
}

constexpr const char* partDevice1 = "UploadHEXPart failed for device1\n";
constexpr const char* endDevice1 = "UploadHEXEnd failed for device1\n";
constexpr const char* sizeDevice1 = "UploadHEXPart failed for device1 dataSize error\n";

// Size limits follow the part passed to the call, not the part started: after a start of part 3, 9
// bytes are refused for parts 0 and 1, while the power-supply path takes 48 and 64. PIC paths
// accept 1 to 8 bytes and power-supply paths 1 to 64, as the upload tests show.
INSTANTIATE_TEST_SUITE_P(UploadHEX, HexRefused, ::testing::Values(
    HexRefusal { "partBeforeAnyStart", -1, 0, false, false, 0, 3, "UploadHEXPart failed for device-1\n" },
    HexRefusal { "endBeforeAnyStart", -1, 0, false, true, 2, 0, "UploadHEXEnd failed for device-1\n" },
    HexRefusal { "partOfProcessor6", 1, 2, false, false, 6, 3, partDevice1 },
    HexRefusal { "partOfProcessorMinus1", 1, 2, false, false, -1, 3, partDevice1 },
    HexRefusal { "partOfProcessor255", 1, 2, false, false, 255, 3, partDevice1 },
    HexRefusal { "endOfProcessor6", 1, 2, false, true, 6, 0, endDevice1 },
    HexRefusal { "endOfProcessorMinus1", 1, 2, false, true, -1, 0, endDevice1 },
    HexRefusal { "endOfProcessor255", 1, 2, false, true, 255, 0, endDevice1 },
    HexRefusal { "partAfterTheChainShrank", 2, 4, true, false, 4, 3, "UploadHEXPart failed for device2\n" },
    HexRefusal { "endAfterTheChainShrank", 2, 4, true, true, 4, 0, "UploadHEXEnd failed for device2\n" },
    HexRefusal { "picPartOfNoBytes", 1, 3, false, false, 0, 0, sizeDevice1 },
    HexRefusal { "picPartOf9Bytes", 1, 3, false, false, 0, 9, sizeDevice1 },
    HexRefusal { "picPartOfMinus1Bytes", 1, 3, false, false, 0, -1, sizeDevice1 },
    HexRefusal { "zqtPartOf9Bytes", 1, 3, false, false, 1, 9, sizeDevice1 },
    HexRefusal { "zqtPartOf64Bytes", 1, 3, false, false, 1, 64, sizeDevice1 },
    HexRefusal { "smpsPartOfNoBytes", 1, 3, false, false, 2, 0, sizeDevice1 },
    HexRefusal { "smpsPartOf65Bytes", 1, 3, false, false, 2, 65, sizeDevice1 },
    HexRefusal { "smpsPartOfMinus8Bytes", 1, 3, false, false, 3, -8, sizeDevice1 },
    HexRefusal { "smpsPartOf1000Bytes", 1, 3, false, false, 5, 1000, sizeDevice1 }),
    [](const auto& info) { return std::string(info.param.name); });

// -- PIC path --

struct PicPath
{
    int part;
    // The start command is followed by startCmd + 1, each part uses partCmd, and endCmd carries
    // the check byte.
    uint8_t startCmd, partCmd, endCmd;
    const char* kind;
};

class HexPicUpload : public ::testing::TestWithParam<PicPath> {};

TEST_P(HexPicUpload, CarriesTheImageToItsProcessor)
{
    const auto& path = GetParam();
    HexSession session(chainWith());
    ASSERT_TRUE(session.counted);

    // 41 bytes: five parts of 8 and one of 1; the first part is 01..08.
    auto image = imageWithVersion(41, 0x49, 0x10);
    // Bytes 0 to 7 become 01 to 08 so that the first part has the known check byte 0xB5; the
    // version record at offset 16 is untouched.
    std::copy_n(Bytes { 1, 2, 3, 4, 5, 6, 7, 8 }.begin(), 8, image.begin());

    const auto started = Clock::now();
    ASSERT_EQ(IxaAudio_UploadHEXStart(&session.ixa, 1, path.part), 0) << takeErrors(session.ixa);
    const auto startMs = millisecondsSince(started);
    // The start waits at least 100 ms after startCmd and 1000 ms after startCmd + 1 (the gaps
    // checked below), so 1100 ms is the floor and 2500 the ceiling allowed.
    EXPECT_GE(startMs, 1100.0);
    EXPECT_LT(startMs, 2500);
    EXPECT_EQ(session.ixa.hexDeviceIndex, 1);

    ASSERT_EQ(IxaAudio_UploadHEXPart(&session.ixa, image.data(), 8, path.part), 0) << takeErrors(session.ixa);
    // After one part, the running check byte covers only bytes 01 to 08.
    EXPECT_EQ(session.ixa.hexCrc, 0xB5);
    // The remaining 33 bytes go as four parts of 8 and one of 1, making six parts with the first.
    sendParts(session.ixa, Bytes(image.begin() + 8, image.end()), { 8, 8, 8, 8, 1 }, path.part);
    ASSERT_EQ(IxaAudio_UploadHEXEnd(&session.ixa, path.part), 0) << takeErrors(session.ixa);
    EXPECT_EQ(takeErrors(session.ixa), "");

    const auto requests = session.uploadRequests();
    // 2 start requests + 6 parts + 1 end = 9.
    ASSERT_EQ(requests.size(), 9u);
    EXPECT_EQ(requests[0], frameOf(speaker, path.startCmd));
    EXPECT_EQ(requests[1], frameOf(speaker, static_cast<uint8_t>(path.startCmd + 1)));
    for (size_t i = 2; i < 8; ++i)
        EXPECT_EQ(requests[i][1], path.partCmd) << "request " << i;
    EXPECT_EQ(dataOf(requests[2]), Bytes(image.begin(), image.begin() + 8));
    EXPECT_EQ(dataOf(requests[7]), Bytes { image.back() });
    // The end carries the check byte over the whole 41-byte image, so the running value spans
    // every part since the start.
    EXPECT_EQ(requests[8], frameOf(speaker, path.endCmd, { checkByteOf(image) }));

    const auto times = session.uploadRequestTimes();
    ASSERT_GE(times.size(), 3u);
    EXPECT_GE(times[1] - times[0], 100.0 - waitSlackMs);
    EXPECT_GE(times[2] - times[1], 1000.0 - waitSlackMs);

    // Waits until the upload is recorded and the boot has finished before the installed version is
    // read.
    const auto state = settledState(session.sim, 1);
    const auto& device = state["devices"][1];
    ASSERT_EQ(device["uploads"].size(), 1u) << device.dump();
    EXPECT_EQ(device["uploads"][0]["kind"], path.kind);
    EXPECT_EQ(device["uploads"][0]["accepted"], true);
    EXPECT_EQ(device["uploads"][0]["digest"], SimChain::digestOf(image));
    // Part 0 replaces the speaker's picApp (4.8 before) and part 1 the ZQT app (1.1 before); both
    // are expected to read 4.9 after the image with version byte 0x49.
    EXPECT_EQ(path.part == 0 ? device["picApp"] : device["zqt"]["app"], "4.9");
}

// The ZQT commands are the PIC ones with 0x80 set: 0x5A | 0x80 = 0xDA, and likewise 0xDC and 0xDD.
INSTANTIATE_TEST_SUITE_P(UploadHEX, HexPicUpload, ::testing::Values(
    PicPath { 0, 0x5A, 0x5C, 0x5D, "pic" },
    PicPath { 1, 0xDA, 0xDC, 0xDD, "zqt" }),
    [](const auto& info) { return std::string(info.param.kind); });

struct PicStartRefusal
{
    uint8_t refused;
    // Counts the requests up to and including the refused one.
    size_t requestsSent;
};

class HexPicStartRefused : public ::testing::TestWithParam<PicStartRefusal> {};

TEST_P(HexPicStartRefused, StopsAtTheRefusedCommand)
{
    HexSession session(chainWith(json::array({ fault("nak", GetParam().refused) })));
    ASSERT_TRUE(session.counted);

    // The NAK stops the start at once: refusing 0x5A sends one request and refusing 0x5B sends
    // two, and the NAK line comes before the start's own line.
    EXPECT_EQ(IxaAudio_UploadHEXStart(&session.ixa, 1, 0), 1);

    EXPECT_EQ(takeErrors(session.ixa), "Write Error : NAK\nUploadHEXStart failed for device1\n");
    EXPECT_EQ(session.uploadRequests().size(), GetParam().requestsSent);
}

INSTANTIATE_TEST_SUITE_P(UploadHEX, HexPicStartRefused, ::testing::Values(
    PicStartRefusal { 0x5A, 1 }, PicStartRefusal { 0x5B, 2 }),
    [](const auto& info) { return "refused0x" + juce::String::toHexString(info.param.refused).toStdString(); });

TEST(UploadHEX, PicPartAnsweredWithoutAcknowledgeStillSucceeds)
{
    // The first 0x5C request is NAKed, yet the part call returns 0 and logs nothing, so the part
    // path does not treat a NAK reply as a failure.
    HexSession session(chainWith(json::array({ fault("nak", 0x5C, { { "nth", 1 } }) })));
    ASSERT_TRUE(session.counted);
    ASSERT_EQ(IxaAudio_UploadHEXStart(&session.ixa, 1, 0), 0) << takeErrors(session.ixa);

    const Bytes data { 9, 8, 7, 6, 5, 4, 3, 2 };
    EXPECT_EQ(IxaAudio_UploadHEXPart(&session.ixa, data.data(), 8, 0), 0);
    EXPECT_EQ(takeErrors(session.ixa), "");
    // faultMatches shows that the NAK really fired, so the success above is not the fault going
    // unmatched.
    EXPECT_EQ(session.sim.state()["faultMatches"][0], 1); // the chain did answer without it
}

TEST(UploadHEX, PicPartSentAgainEntersTheCheckByteTwice)
{
    // The first reply to a part arrives damaged; the caller sends the part again. Both
    // copies reached the PIC, so its check byte matches the one that went into the end.
    HexSession session(chainWith(json::array({ fault("badCheck", 0x5C, { { "nth", 1 } }) })));
    ASSERT_TRUE(session.counted);
    ASSERT_EQ(IxaAudio_UploadHEXStart(&session.ixa, 1, 0), 0) << takeErrors(session.ixa);

    const Bytes data { 0x11, 0x22, 0x33, 0x44 };
    // The damaged reply makes this call return 1, logging the CRC lines for the received bytes and
    // then the part's failure line.
    EXPECT_EQ(IxaAudio_UploadHEXPart(&session.ixa, data.data(), 4, 0), 1);
    EXPECT_EQ(takeErrors(session.ixa),
              IxaTest::crcFailedLines({ 0xA2, 0x5C, 0x00 }) + "UploadHEXPart failed for device1\n");

    // The repeat succeeds, and hexCrc matches the check byte of eight bytes, so the failed call
    // had already folded its four bytes in.
    EXPECT_EQ(IxaAudio_UploadHEXPart(&session.ixa, data.data(), 4, 0), 0) << takeErrors(session.ixa);
    const Bytes both { 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44 };
    EXPECT_EQ(session.ixa.hexCrc, checkByteOf(both));

    EXPECT_EQ(IxaAudio_UploadHEXEnd(&session.ixa, 0), 0) << takeErrors(session.ixa);
    // The end frame carries that eight-byte check byte, which matches what the PIC received, so
    // the upload is accepted.
    EXPECT_EQ(session.uploadRequests().back(), frameOf(speaker, 0x5D, { checkByteOf(both) }));
    EXPECT_EQ(session.sim.state()["devices"][1]["uploads"][0]["accepted"], true);
}

TEST(UploadHEX, PicEndAnsweredWithDataIsACheckByteFailureAndARestartBeginsAnew)
{
    HexSession session(chainWith());
    ASSERT_TRUE(session.counted);
    ASSERT_EQ(IxaAudio_UploadHEXStart(&session.ixa, 1, 0), 0) << takeErrors(session.ixa);
    const auto image = imageWithVersion(24, 0x4A, 0x33);
    sendParts(session.ixa, image, { 8, 8, 8 }, 0);

    // A byte lost on its way would leave the two check bytes apart in the same way.
    session.ixa.hexCrc ^= 0x01;
    // The end returns 1 with a CRC line only; the upload is still recorded, as not accepted, and
    // picApp stays 4.8.
    EXPECT_EQ(IxaAudio_UploadHEXEnd(&session.ixa, 0), 1);

    EXPECT_EQ(takeErrors(session.ixa), "UploadHEXEnd CRC failed for device1\n");
    auto state = settledState(session.sim, 1);
    EXPECT_EQ(state["devices"][1]["uploads"][0]["accepted"], false);
    EXPECT_EQ(state["devices"][1]["picApp"], "4.8");

    // The caller tries again from the start, which begins a new check byte.
    ASSERT_EQ(IxaAudio_UploadHEXStart(&session.ixa, 1, 0), 0) << takeErrors(session.ixa);
    sendParts(session.ixa, image, { 8, 8, 8 }, 0);
    EXPECT_EQ(IxaAudio_UploadHEXEnd(&session.ixa, 0), 0) << takeErrors(session.ixa);
    state = settledState(session.sim, 2);
    EXPECT_EQ(state["devices"][1]["uploads"][1]["accepted"], true);
    EXPECT_EQ(state["devices"][1]["picApp"], "4.10");
}

TEST(UploadHEX, PicEndWithoutReplyHasTheBlankBeforeTheIndex)
{
    HexSession session(chainWith(json::array({ fault("noReply", 0x5D) })));
    ASSERT_TRUE(session.counted);
    ASSERT_EQ(IxaAudio_UploadHEXStart(&session.ixa, 1, 0), 0) << takeErrors(session.ixa);

    const auto started = Clock::now();
    EXPECT_EQ(IxaAudio_UploadHEXEnd(&session.ixa, 0), 1);
    // The end waits at least 10000 ms for a reply before giving up.
    EXPECT_GE(millisecondsSince(started), 10000.0);

    // Unlike the other end lines, this one puts a space between device and the index.
    EXPECT_EQ(takeErrors(session.ixa), "Timeout, 0 bytes received\nUploadHEXEnd failed for device 1\n");
    // A start alone leaves the running check byte at 0xFF, and the end sends that value.
    EXPECT_EQ(session.uploadRequests().back(), frameOf(speaker, 0x5D, { 0xFF })); // no part since the start
}

// -- power-supply path --

struct SmpsPath
{
    int part;
    // Parts 2 and 3 use selector 0x39 and parts 4 and 5 use 0x31. Start commands step by 4 from
    // 0x08, with partCmd = startCmd + 2 and endCmd = startCmd + 3.
    uint8_t selector, startCmd, partCmd, endCmd;
    const char* name;
};

class HexSmpsUpload : public ::testing::TestWithParam<SmpsPath> {};

TEST_P(HexSmpsUpload, OpensTheSupplyAndCarriesTheImage)
{
    const auto& path = GetParam();
    HexSession session(chainWith());
    ASSERT_TRUE(session.counted);

    // Parts as the program cuts them (48 bytes) and the limits of the path (1 and 64).
    Bytes image { 1, 2, 3 };
    // 3 + 161 = 164 bytes in all; the 161-byte tail goes as 48, 48, 64 and 1, and the last two are
    // the largest and smallest parts the path takes.
    const auto rest = imageWithVersion(48 + 48 + 64 + 1, 0x21, 0x77);
    image.insert(image.end(), rest.begin(), rest.end());

    const auto started = Clock::now();
    ASSERT_EQ(IxaAudio_UploadHEXStart(&session.ixa, 1, path.part), 0) << takeErrors(session.ixa);
    const auto startMs = millisecondsSince(started);
    // The start includes a wait of at least 100 ms after the first guard byte, checked below, and
    // stays under 1000 ms.
    EXPECT_GE(startMs, 100.0);
    EXPECT_LT(startMs, 1000);

    ASSERT_EQ(IxaAudio_UploadHEXPart(&session.ixa, image.data(), 3, path.part), 0) << takeErrors(session.ixa);
    // The checksum subtracts each byte from 0 modulo 256: 0 - 1 - 2 - 3 = -6 = 0xFA.
    EXPECT_EQ(session.ixa.smpsChecksum, 0xFA);
    sendParts(session.ixa, rest, { 48, 48, 64, 1 }, path.part);
    ASSERT_EQ(IxaAudio_UploadHEXEnd(&session.ixa, path.part), 0) << takeErrors(session.ixa);
    EXPECT_EQ(takeErrors(session.ixa), "");

    // Recomputed the same way over all 164 bytes, so the image's byte sum plus this value is 0
    // modulo 256.
    uint8_t checksum = 0;
    for (const auto byte : image)
        checksum = static_cast<uint8_t>(checksum - byte);

    const auto requests = session.uploadRequests();
    // Power off, selector, read (address with 0x40 set), start command and guard 0x55, start + 1
    // and guard 0xAA, then the part command that precedes the data.
    const std::vector<Bytes> opening {
        frameOf(speaker, powerCmd, { 0x00 }),
        setupFrame(path.selector),
        frameOf(static_cast<uint8_t>(speaker | 0x40), extDataCmd, { 0x01 }),
        setupFrame(path.startCmd),
        frameOf(speaker, extDataCmd, { 0x55 }),
        setupFrame(static_cast<uint8_t>(path.startCmd + 1)),
        frameOf(speaker, extDataCmd, { 0xAA }),
        setupFrame(path.partCmd),
    };
    // 8 opening requests, 5 data requests (3, 48, 48, 64 and 1 bytes), then the end command and
    // the checksum.
    ASSERT_EQ(requests.size(), opening.size() + 5 + 2);
    EXPECT_EQ(std::vector<Bytes>(requests.begin(), requests.begin() + 8), opening);
    EXPECT_EQ(requests[8], frameOf(speaker, extDataCmd, { 1, 2, 3 }));
    for (size_t i = 9; i < 13; ++i)
        EXPECT_EQ(requests[i][1], extDataCmd) << "request " << i;
    // Request 11 is the 64-byte part, and its byte 2 reads 64.
    EXPECT_EQ(requests[11][2], 64);
    EXPECT_EQ(requests[13], setupFrame(path.endCmd));
    EXPECT_EQ(requests[14], frameOf(speaker, extDataCmd, { checksum }));

    const auto times = session.uploadRequestTimes();
    // Index 4 is the 0x55 guard and index 5 the setup of start + 1.
    EXPECT_GE(times[5] - times[4], 100.0 - waitSlackMs); // the wait after the first guard byte

    // Read without settledState, so the upload is expected to be recorded by the time the end call
    // has returned.
    const auto state = session.sim.state();
    const auto& device = state["devices"][1];
    ASSERT_EQ(device["uploads"].size(), 1u) << device.dump();
    EXPECT_EQ(device["uploads"][0]["kind"], "smps");
    EXPECT_EQ(device["uploads"][0]["target"], path.part);
    EXPECT_EQ(device["uploads"][0]["accepted"], true);
    EXPECT_EQ(device["uploads"][0]["digest"], SimChain::digestOf(image));
    EXPECT_EQ(device["power"], 0); // left switched off
}

INSTANTIATE_TEST_SUITE_P(UploadHEX, HexSmpsUpload, ::testing::Values(
    SmpsPath { 2, 0x39, 0x08, 0x0A, 0x0B, "primaryApplication" },
    SmpsPath { 3, 0x39, 0x0C, 0x0E, 0x0F, "primaryBootLoader" },
    SmpsPath { 4, 0x31, 0x10, 0x12, 0x13, "secondaryApplication" },
    SmpsPath { 5, 0x31, 0x14, 0x16, 0x17, "secondaryBootLoader" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UploadHEX, SmpsRestartBeginsANewChecksum)
{
    HexSession session(chainWith());
    ASSERT_TRUE(session.counted);
    const Bytes abandoned { 0x40, 0x41, 0x42 };
    ASSERT_EQ(IxaAudio_UploadHEXStart(&session.ixa, 1, 4), 0) << takeErrors(session.ixa);
    ASSERT_EQ(IxaAudio_UploadHEXPart(&session.ixa, abandoned.data(), 3, 4), 0) << takeErrors(session.ixa);

    const auto image = imageWithVersion(96, 0x12, 0x05);
    // The second start drops the abandoned bytes from the checksum; had it not, the end's checksum
    // would also cover 0x40 to 0x42, and the single recorded upload could not be accepted with
    // this image's digest.
    ASSERT_EQ(IxaAudio_UploadHEXStart(&session.ixa, 1, 4), 0) << takeErrors(session.ixa);
    sendParts(session.ixa, image, { 48, 48 }, 4);
    EXPECT_EQ(IxaAudio_UploadHEXEnd(&session.ixa, 4), 0) << takeErrors(session.ixa);

    const auto uploads = session.sim.state()["devices"][1]["uploads"];
    ASSERT_EQ(uploads.size(), 1u) << uploads.dump();
    EXPECT_EQ(uploads[0]["accepted"], true);
    EXPECT_EQ(uploads[0]["digest"], SimChain::digestOf(image));
}

TEST(UploadHEX, SmpsStartStopsWhenThePowerCommandIsRefused)
{
    HexSession session(chainWith(json::array({ fault("nak", powerCmd, { { "request", "write" } }) })));
    ASSERT_TRUE(session.counted);

    // The refused power command ends the start with 1 right after its NAK, and no 0x71 or 0x72
    // request follows.
    EXPECT_EQ(IxaAudio_UploadHEXStart(&session.ixa, 1, 2), 1);

    EXPECT_EQ(takeErrors(session.ixa), "Write Error : NAK\n"); // no line of its own
    EXPECT_EQ(session.uploadRequests(), (std::vector<Bytes> { frameOf(speaker, powerCmd, { 0x00 }) }));
}

// Where a power-supply upload of part 2 goes wrong, and what it then reports. Requests of
// the path, in order: 0x71 selector, 0x72 read, 0x71 start, 0x72 guard, 0x71 start + 1,
// 0x72 guard, 0x71 part command, 0x72 data, 0x71 end command, 0x72 checksum.
struct SmpsFailure
{
    const char* name;
    json faults;
    int failingCall; // 0 start, 1 part, 2 end, -1 none
    // The errors must end with this line.
    const char* lastLine;
};

class HexSmpsFailure : public ::testing::TestWithParam<SmpsFailure> {};

TEST_P(HexSmpsFailure, IsReportedByTheCallThatMetIt)
{
    const auto& testCase = GetParam();
    HexSession session(chainWith(testCase.faults));
    ASSERT_TRUE(session.counted);
    const Bytes data { 0x10, 0x20, 0x30 };

    // Elements of a braced list are evaluated left to right, so start, part and end run in that
    // order; calls after the failing one are skipped and hold -1.
    const int results[] = {
        IxaAudio_UploadHEXStart(&session.ixa, 1, 2),
        testCase.failingCall == 0 ? -1 : IxaAudio_UploadHEXPart(&session.ixa, data.data(), 3, 2),
        testCase.failingCall == 0 || testCase.failingCall == 1 ? -1 : IxaAudio_UploadHEXEnd(&session.ixa, 2),
    };

    for (int call = 0; call < 3; ++call)
    {
        // Calls before the failing one, or all three when none fails, must return 0; calls after
        // it are not checked. With failingCall -1 the start still returns 0 although its lines
        // show a NAK or a CRC failure.
        if (call < testCase.failingCall || testCase.failingCall < 0)
            EXPECT_EQ(results[call], 0) << "call " << call;
        else if (call == testCase.failingCall)
            EXPECT_EQ(results[call], 1) << "call " << call;
    }

    const auto errors = takeErrors(session.ixa);
    const std::string lastLine = testCase.lastLine;
    // The first occurrence of UploadHEX must begin the last line, so no earlier call logged a line
    // of its own; with no failing call the text holds no UploadHEX at all.
    ASSERT_GE(errors.size(), lastLine.size()) << errors;
    EXPECT_EQ(errors.substr(errors.size() - lastLine.size()), lastLine) << errors;
    EXPECT_EQ(errors.find("UploadHEX"), testCase.failingCall < 0 ? std::string::npos
                                                                  : errors.size() - lastLine.size());
}

// nth counts the 0x71 requests of the path: 1 selector, 2 start, 3 start + 1, 4 part command, 5
// end command.
const auto nakSetup = [](int nth) { return fault("nak", setupCmd, { { "nth", nth } }); };
// Only 0x72 writes are counted, not the read: 1 first guard, 2 second guard, 3 data, 4 checksum.
const auto nakData = [](int nth) { return fault("nak", extDataCmd, { { "request", "write" }, { "nth", nth } }); };

// Start-phase failures name the SMPS device in their line while part and end failures do not; a
// refused selector or a damaged read leaves only the low-level line.
INSTANTIATE_TEST_SUITE_P(UploadHEX, HexSmpsFailure, ::testing::Values(
    SmpsFailure { "selectorRefused", json::array({ nakSetup(1) }), -1, "Write Error : NAK\n" },
    SmpsFailure { "entryReadDamaged", json::array({ fault("badCheck", extDataCmd, { { "request", "read" } }) }), -1,
                  "CRC failed\n" },
    SmpsFailure { "startCommandRefused", json::array({ nakSetup(2) }), 0,
                  "UploadHEXStart SetExtDeviceSetup failed for SMPS device1\n" },
    SmpsFailure { "secondStartCommandRefused", json::array({ nakSetup(3) }), 0,
                  "UploadHEXStart SetExtDeviceSetup failed for SMPS device1\n" },
    SmpsFailure { "partCommandRefused", json::array({ nakSetup(4) }), 0,
                  "UploadHEXStart SetExtDeviceSetup failed for SMPS device1\n" },
    SmpsFailure { "firstGuardRefused", json::array({ nakData(1) }), 0,
                  "UploadHEXStart SetExtDeviceData failed for SMPS device1\n" },
    SmpsFailure { "secondGuardRefused", json::array({ nakData(2) }), 0,
                  "UploadHEXStart SetExtDeviceData failed for SMPS device1\n" },
    SmpsFailure { "dataRefused", json::array({ nakData(3) }), 1, "UploadHEXPart SetExtDeviceData failed for device1\n" },
    SmpsFailure { "endCommandRefused", json::array({ nakSetup(5) }), 2,
                  "UploadHEXEnd SetExtDeviceSetup failed for device1\n" },
    SmpsFailure { "checksumRefused", json::array({ nakData(4) }), 2,
                  "UploadHEXEnd SetExtDeviceData failed for device1\n" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
