// The work of the upload and reboot windows, without a window, against simulated chains:
// what goes on the wire, the upload state each path leaves, the log lines and the progress.
#include "AppTestSupport.h"
#include "Cwrapper.h"
#include "SimChain.h"
#include "TestSeams.h"
#include "UploadImages.h"
#include "UploadWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using IxaAppTest::Bytes;

namespace
{
// A state value the upload work is not expected to write; connect stores it before each run, so a
// test that expects 0, 1, 3, 5 or 6 fails if the work never sets the state at all.
constexpr std::uint8_t notWritten = 0xEE;
// The same check for the refusal text: a run that writes nothing leaves this text, so an expected
// "" fails.
const juce::String refusalNotWritten = "(refusal not written)";

// A controller and two speakers, the second with a ZQT.
std::string chain()
{
    return SimChain::scenarioFile("current-chain.json");
}

std::string chainWithFault(const nlohmann::json& fault)
{
    // The scenario file is JSON text; this replaces its faults with the single fault given and
    // hands the text back for the SimChain constructor.
    auto scenario = nlohmann::json::parse(chain());
    scenario["faults"] = { fault };
    return scenario.dump();
}

// The request frames of one device (bus address = index + 1) at one subaddress.
struct Frame
{
    std::uint8_t subaddress;
    // The payload of the request: the bytes from offset 3, as many as the length byte at offset 2
    // gives (see framesTo).
    Bytes data;
};

Bytes bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*>(block.getData());
    return Bytes(data, data + block.getSize());
}

// Has no bounds check; offset + size must not pass the end of bytes.
Bytes slice(const Bytes& bytes, size_t offset, size_t size)
{
    return Bytes(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + size));
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

// Each test connects a fresh simulated chain, then calls the upload work with context(), whose
// callbacks and outputs land in the members below; the helpers then read back what the chain
// received.
class UploadWorkTest : public ::testing::Test
{
protected:
    // Runs disconnect so the library handle is deleted before the SimChain is destroyed, even when
    // a test fails early.
    void TearDown() override { disconnect(); }

    // Opens the chain through a library handle, counts and refreshes it, as the program has
    // done before an upload starts.
    void connect(const std::string& scenario)
    {
        // Tests that loop over cases call connect once per case, so the previous handle and chain
        // are released before the new chain starts.
        disconnect();
        sim = std::make_unique<SimChain>(scenario);
        handle = IxaAudio_GetHandle();
        ASSERT_TRUE(IxaAudio_SetSerialPortIndex(handle, 0));
        int devices = 0;
        ASSERT_EQ(IxaAudio_GetNumDevices(handle, &devices), 0);
        // The scenario holds three devices, a controller and two speakers, so device indexes 0 to
        // 2 are valid.
        ASSERT_EQ(devices, 3);
        ASSERT_EQ(IxaAudio_RefreshData(handle, false), 0);
        ASSERT_EQ(takeError(), "");
        // Counting and refreshing already send requests; remembering how many lets
        // requestsSinceConnect return only the requests of the upload under test.
        requestsBefore = sim->framesSent(SimTraceFrame::Direction::hostToDevice).size();
        logged.clear();
        progress.clear();
        uploadState = notWritten;
        refusal = refusalNotWritten;
        // A new recorder per connect, so waits() lists only the waits of the current run.
        waits = std::make_unique<IxaAppTest::RecordingWaits>();
    }

    // The handle lets go of the port before the chain stops.
    void disconnect()
    {
        if (handle != nullptr)
            IxaAudio_DeleteHandle(handle);

        handle = nullptr;
        // Destroys the chain after the handle has already been deleted above.
        sim = nullptr;
    }

    std::string takeError()
    {
        char buffer[4096];
        const int n = IxaAudio_GetError(handle, buffer, sizeof buffer);
        // n is clamped to 0..4096 before use: a negative result gives "", and a reported length
        // of, say, 5000 yields only the 4096 bytes the buffer holds.
        return std::string(buffer, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buffer))));
    }

    // waits must exist, so connect has to run before this; the work writes its state and refusal
    // into uploadState and refusal, which the tests read after the call.
    UploadContext context(int deviceIndex)
    {
        return { handle,
                 deviceIndex,
                 *waits,
                 [this](const juce::String& message) { logged.push_back(message.toStdString()); },
                 [this] {
                     // The library's error is logged only when it is not empty, with the prefix
                     // "DLL Error: " that the failure tests look for in the last logged line.
                     if (const auto text = takeError(); ! text.empty())
                         logged.push_back("DLL Error: " + text);
                 },
                 [this](double value) { progress.push_back(value); },
                 uploadState,
                 refusal };
    }

    // The requests sent since the chain was opened, all of them or those of one device.
    std::vector<Bytes> requestsSinceConnect() const
    {
        const auto all = sim->framesSent(SimTraceFrame::Direction::hostToDevice);
        // requestsBefore was taken from the same trace at connect, so it never exceeds the number
        // of frames here.
        return { all.begin() + static_cast<long>(requestsBefore), all.end() };
    }

    // Byte 0 of a request holds the bus address in its low six bits, byte 1 the subaddress and
    // byte 2 the payload length. For example, device 0 is bus address 1.
    std::vector<Frame> framesTo(int deviceIndex) const
    {
        std::vector<Frame> frames;

        for (const auto& request : requestsSinceConnect())
            if ((request[0] & 0x3F) == deviceIndex + 1)
                frames.push_back({ request[1], slice(request, 3, request[2]) });

        return frames;
    }

    // Keeps only the payloads of frames sent to one subaddress, in the order they were sent.
    std::vector<Bytes> dataAt(int deviceIndex, std::uint8_t subaddress) const
    {
        std::vector<Bytes> data;

        for (const auto& frame : framesTo(deviceIndex))
            if (frame.subaddress == subaddress)
                data.push_back(frame.data);

        return data;
    }

    // The chain's record of the uploads that reached their end, for one device.
    nlohmann::json uploadsOf(int deviceIndex) { return sim->state()["devices"][deviceIndex]["uploads"]; }

    std::unique_ptr<SimChain> sim;
    void* handle = nullptr;
    size_t requestsBefore = 0;
    std::unique_ptr<IxaAppTest::RecordingWaits> waits;
    std::vector<std::string> logged;
    std::vector<double> progress;
    juce::uint8 uploadState = notWritten;
    juce::String refusal = refusalNotWritten;
};

// -- LDR --

TEST_F(UploadWorkTest, LdrImageIsPaddedToWholeChunksAndSentInOrder)
{
    struct Case
    {
        size_t size;
        size_t padded;
    };

    // Sizes are padded up to the next multiple of 64: 100 → 128, 130 → 192, 1 → 64, and 128 stays
    // 128.
    for (const auto& c : { Case { 100, 128 }, Case { 128, 128 }, Case { 130, 192 }, Case { 1, 64 } })
    {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        connect(chain());
        // The source has at least 5 bytes so the "IXAV" tag and the version are whole; given then
        // keeps only the first c.size bytes, for size 1 just 'I'.
        const auto original = IxaAppTest::versionedBytes(std::max<size_t>(c.size, 5), 0x27);
        const Bytes given(original.begin(), original.begin() + static_cast<long>(c.size));
        auto image = IxaAppTest::blockOf(given);

        // The block is passed so it can be changed; the work pads it in place, which the next
        // check relies on.
        uploadLdrImage(context(0), image, 0x10000);

        // The caller's block holds the image as sent: zeros appended up to whole chunks.
        auto padded = given;
        padded.resize(c.padded, 0x00);
        EXPECT_EQ(bytesOf(image), padded);

        const auto frames = framesTo(0);
        // Four start frames (0x60 to 0x63), one 0x64 frame per 64 bytes and one 0x65 end frame.
        // For 130 bytes that is 4 + 3 + 1 = 8.
        ASSERT_EQ(frames.size(), 4 + c.padded / 64 + 1);
        // The size goes out as four bytes, low byte first. Only the low byte can be non-zero
        // because every padded size here is at most 192.
        const auto length = static_cast<std::uint8_t>(c.padded); // all lengths here are below 256
        const std::vector<Frame> start { { 0x60, {} },
                                         { 0x61, {} },
                                         { 0x62, { length, 0, 0, 0 } },
                                         { 0x63, { 0x00, 0x00, 0x01, 0x00 } } };

        for (size_t i = 0; i < start.size(); ++i)
        {
            EXPECT_EQ(frames[i].subaddress, start[i].subaddress);
            EXPECT_EQ(frames[i].data, start[i].data);
        }

        for (size_t part = 0; part < c.padded / 64; ++part)
        {
            EXPECT_EQ(frames[4 + part].subaddress, 0x64);
            EXPECT_EQ(frames[4 + part].data, slice(padded, part * 64, 64)) << "part " << part;
        }

        EXPECT_EQ(frames.back().subaddress, 0x65);

        EXPECT_EQ(uploadState, 5);
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(logged, (std::vector<std::string> { "Device 0 IxaAudio_UploadLDRStart",
                                                      "Device 0 IxaAudio_UploadLDREnd",
                                                      "Device 0 Blessing acknowledged",
                                                      "Device 0 Updating Finished" }));
        // One wait of 1000 and one of 2000 on the successful path; the retry test below adds a
        // 1000 for each refused start.
        EXPECT_EQ(waits->waits(), (std::vector<int> { 1000, 2000 }));

        std::vector<double> expectedProgress { 0.0 };
        // Progress starts at 0, then rises by 64/padded after each part and ends with an extra
        // 1.0. For 130 bytes: 0, 64/192, 128/192, 1, 1.
        for (size_t sent = 64; sent <= c.padded; sent += 64)
            expectedProgress.push_back(static_cast<double>(sent) / static_cast<double>(c.padded));
        expectedProgress.push_back(1.0);
        EXPECT_EQ(progress, expectedProgress);

        const auto uploads = uploadsOf(0);
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0]["kind"], "ldr");
        EXPECT_EQ(uploads[0]["offset"], 0x10000);
        EXPECT_EQ(uploads[0]["size"], c.padded);
        // The digest covers the padded image, so the chain received the appended zeros as well.
        EXPECT_EQ(uploads[0]["digest"], SimChain::digestOf(padded));
        EXPECT_EQ(uploads[0]["accepted"], true);
    }
}

TEST_F(UploadWorkTest, LdrStartIsTriedUpToFourTimes)
{
    struct Case
    {
        std::vector<int> refused;
        std::vector<std::string> expectedLog;
        juce::uint8 expectedState;
        std::vector<int> expectedWaits;
        size_t expectedParts;
    };
    // Four attempts each log a line, and the three after the first are marked as retries.
    const std::vector<std::string> retries { "Device 0 IxaAudio_UploadLDRStart",
                                             "Device 0 IxaAudio_UploadLDRStart retry",
                                             "Device 0 IxaAudio_UploadLDRStart retry",
                                             "Device 0 IxaAudio_UploadLDRStart retry" };
    auto with = [&](std::vector<std::string> tail) {
        auto lines = retries;
        lines.insert(lines.end(), tail.begin(), tail.end());
        return lines;
    };
    // With three refusals the fourth start succeeds: a 1000 wait per refusal plus the usual 1000
    // and 2000, and a 100-byte image sent as 2 parts. With four refusals the state is 1, no part
    // is sent and only the three waits between attempts occur.
    const Case cases[] = {
        { { 1, 2, 3 },
          with({ "Device 0 IxaAudio_UploadLDREnd", "Device 0 Blessing acknowledged", "Device 0 Updating Finished" }),
          5, { 1000, 1000, 1000, 1000, 2000 }, 2 },
        { { 1, 2, 3, 4 }, with({ "Device 0 LDR Upload Failed To Start", "Device 0 Updating Failed" }), 1,
          { 1000, 1000, 1000 }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.refused.size()) + " refusals");
        connect(chainWithFault({ { "device", 0 }, { "subaddress", "0x60" }, { "kind", "nak" }, { "nth", c.refused } }));
        auto image = IxaAppTest::blockOf(IxaAppTest::versionedBytes(100, 0x27));

        uploadLdrImage(context(0), image, 0x10000);

        EXPECT_EQ(uploadState, c.expectedState);
        EXPECT_EQ(waits->waits(), c.expectedWaits);
        // Both cases send the start request exactly four times.
        EXPECT_EQ(dataAt(0, 0x60).size(), 4u);
        EXPECT_EQ(dataAt(0, 0x64).size(), c.expectedParts);

        if (c.expectedState == 5)
        {
            EXPECT_EQ(logged, c.expectedLog);
            continue;
        }

        // The failure ends with the library's own account of it.
        ASSERT_EQ(logged.size(), c.expectedLog.size() + 1);
        // The failure lines must match exactly, apart from the library error appended last.
        EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.end() - 1), c.expectedLog);
        EXPECT_EQ(logged.back().rfind("DLL Error: ", 0), 0u);
        EXPECT_TRUE(contains(logged.back(), "UploadLDRStart StartDSPCodeLoad1_i failed for device0\n"))
            << logged.back();
        // A failed start must never be followed by the end request.
        EXPECT_TRUE(dataAt(0, 0x65).empty());
    }
}

TEST_F(UploadWorkTest, EmptyLdrImageIsRefusedBeforeAnyBusTraffic)
{
    connect(chain());
    juce::MemoryBlock image;

    uploadLdrImage(context(1), image, 0x10000);

    // An empty image leaves state 0 and a refusal text equal to the first line logged.
    EXPECT_EQ(uploadState, 0);
    EXPECT_EQ(refusal, "Device 1 LDR image is empty");
    EXPECT_EQ(logged, (std::vector<std::string> { "Device 1 LDR image is empty", "Device 1 Updating Failed" }));
    EXPECT_TRUE(requestsSinceConnect().empty());
    EXPECT_TRUE(waits->waits().empty());
    // The block is not padded, because the work stops before any chunking.
    EXPECT_TRUE(image.isEmpty());
}

// -- Intel-HEX --

TEST_F(UploadWorkTest, PicImageIsSentAsEightBytePartsOfItsFirstWindowOnly)
{
    struct Case
    {
        int target;
        int deviceIndex;
        std::uint8_t firstSubaddress;
        const char* kind;
    };

    // Target 0 goes to device 1 at subaddresses 0x5A to 0x5D; target 1 goes to device 2 at 0xDA to
    // 0xDD. The chain records them as "pic" and "zqt".
    for (const auto& c : { Case { 0, 1, 0x5A, "pic" }, Case { 1, 2, 0xDA, "zqt" } })
    {
        SCOPED_TRACE(c.kind);
        connect(chain());
        // Offsets 0 to 200, and bytes at another upper address that are never sent.
        const auto image = IxaAppTest::blockOf(IxaAppTest::picImage(201, 0x49));

        uploadHexImage(context(c.deviceIndex), image, c.target);

        // Blocks 0 to 3: 256 bytes, those from offset 201 on erased (0xFF).
        auto window = IxaAppTest::versionedBytes(201, 0x49);
        // The 201 image bytes fill the window up to 256 bytes, and the remaining 55 are sent as
        // 0xFF.
        window.resize(256, 0xFF);

        const auto frames = framesTo(c.deviceIndex);
        // Two start frames, 256 / 8 = 32 parts of 8 bytes, and one end frame.
        ASSERT_EQ(frames.size(), 2u + 32u + 1u);
        EXPECT_EQ(frames[0].subaddress, c.firstSubaddress);
        EXPECT_EQ(frames[1].subaddress, c.firstSubaddress + 1);

        for (size_t part = 0; part < 32; ++part)
        {
            EXPECT_EQ(frames[2 + part].subaddress, c.firstSubaddress + 2);
            EXPECT_EQ(frames[2 + part].data, slice(window, part * 8, 8)) << "part " << part;
        }

        EXPECT_EQ(frames.back().subaddress, c.firstSubaddress + 3);
        EXPECT_EQ(frames.back().data, Bytes { SimChain::checkByte(window) }) << "the running check byte of all parts";

        EXPECT_EQ(uploadState, 5);
        EXPECT_EQ(refusal, "");
        const auto device = "Device " + std::to_string(c.deviceIndex);
        EXPECT_EQ(logged, (std::vector<std::string> { device + " Hex Upload Starting", device + " Hex Upload End",
                                                      device + " Blessing acknowledged",
                                                      "Uploading Hex file to device " + std::to_string(c.deviceIndex)
                                                          + " Finished" }));
        // A single wait of 4000, unlike the two waits of the LDR path.
        EXPECT_EQ(waits->waits(), std::vector<int> { 4000 });
        // 34 values: a first value, one per part (progress[1] = 8/256 through progress[32] =
        // 256/256), and a closing 1.0.
        ASSERT_EQ(progress.size(), 34u);
        EXPECT_DOUBLE_EQ(progress[1], 8.0 / 256.0);
        EXPECT_DOUBLE_EQ(progress[32], 1.0);
        EXPECT_DOUBLE_EQ(progress.back(), 1.0);

        const auto uploads = uploadsOf(c.deviceIndex);
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0]["kind"], c.kind);
        EXPECT_EQ(uploads[0]["digest"], SimChain::digestOf(window));
        EXPECT_EQ(uploads[0]["accepted"], true);
    }
}

TEST_F(UploadWorkTest, PowerSupplyRangeIsSentAsFortyEightByteParts)
{
    connect(chain());
    const auto bytes = IxaAppTest::powerSupplyBytes("PB", 1, 2);
    const auto image = IxaAppTest::blockOf(IxaAppTest::powerSupplyImage("PB", 1, 2));

    // Target 3 is the power-supply target whose tag must be "PB".
    uploadHexImage(context(1), image, 3);

    const auto stream = IxaAppTest::powerSupplyStream(bytes);
    std::vector<Bytes> parts;

    // Writes of a single byte at 0x72 are not parts, so only longer payloads count.
    for (const auto& data : dataAt(1, 0x72))
        if (data.size() > 1)
            parts.push_back(data);

    // 0x8000 = 32768 bytes, less every fourth byte, gives 24576; split into 48-byte parts that
    // makes 512.
    ASSERT_EQ(parts.size(), 512u);
    for (size_t part = 0; part < parts.size(); ++part)
        ASSERT_EQ(parts[part], slice(stream, part * 48, 48)) << "part " << part;

    EXPECT_EQ(uploadState, 5);
    EXPECT_EQ(logged, (std::vector<std::string> { "Device 1 Hex Upload Starting",
                                                  "Device 1 expecting to upload Primary SMPS Bootloader version: 1.2",
                                                  "Device 1 Hex Upload End", "Device 1 Blessing acknowledged",
                                                  "Uploading Hex file to device 1 Finished" }));
    // The power-supply path makes no waits.
    EXPECT_TRUE(waits->waits().empty());
    // 514 = a first value + 512 parts + a closing 1.0. The first part moves progress to 1/512.
    ASSERT_EQ(progress.size(), 514u);
    EXPECT_DOUBLE_EQ(progress[1], 1.0 / 512.0);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    const auto state = sim->state()["devices"][1];
    ASSERT_EQ(state["uploads"].size(), 1u);
    EXPECT_EQ(state["uploads"][0]["kind"], "smps");
    EXPECT_EQ(state["uploads"][0]["target"], 3);
    EXPECT_EQ(state["uploads"][0]["tag"], "PB");
    EXPECT_EQ(state["uploads"][0]["digest"], SimChain::digestOf(stream));
    EXPECT_EQ(state["uploads"][0]["accepted"], true);
    // The chain takes the version from bytes 0x7FFC and 0x7FFD of the image, 1 and 2 here, as
    // "1.2".
    EXPECT_EQ(state["smps"]["priBoot"], "1.2");
}

TEST_F(UploadWorkTest, ImagesRefusedBeforeTheStartSendNothing)
{
    struct Case
    {
        const char* what;
        std::string text;
        int target;
        std::string expectedRefusal; // also the first line logged
        std::vector<std::string> expectedLog;
    };
    // Every refusal here ends with these two lines after its own.
    const std::vector<std::string> ending { "Device 1 Hex file invalid", "Uploading Hex file to device 1 Failed" };
    auto after = [&](std::vector<std::string> lines) {
        lines.insert(lines.end(), ending.begin(), ending.end());
        return lines;
    };
    auto badChecksum = IxaAppTest::record(0, 0x0010, { 1, 2, 3, 4 });
    // Flips the lowest bit of the record's last byte, so its checksum no longer matches. Added
    // after the first data record, it is record 2.
    badChecksum.back() ^= 0x01;
    // Record numbers count every record. In the address case record 3 is the data at 0xFFF8 under
    // upper 0xFFFF: 16 bytes from 0xFFFFFFF8 run past the 32-bit space. The truncated file ends at
    // record 2 with no end record.
    const Case cases[] = {
        { "a power-supply image tagged for another target", IxaAppTest::powerSupplyImage("PA", 1, 2), 3,
          "Hex file invalid: power-supply tag is not PB", after({ "Hex file invalid: power-supply tag is not PB" }) },
        { "a power-supply image without a tag", IxaAppTest::picImage(201, 0x49), 5,
          "Hex file invalid: power-supply tag is not SB", after({ "Hex file invalid: power-supply tag is not SB" }) },
        { "a record with a wrong checksum",
          IxaAppTest::HexWriter().data(0x0000, { 1, 2, 3, 4 }).add(badChecksum).end().str(), 0,
          "Hex file invalid at record 2: checksum",
          after({ "Hex file invalid at record 2: checksum", "No valid data in hex file" }) },
        { "a record running past 0xFFFFFFFF",
          IxaAppTest::HexWriter().data(0x0000, { 1, 2, 3, 4 }).upper(0xFFFF).data(0xFFF8, Bytes(16, 0x5A)).end().str(),
          0, "Hex file invalid at record 3: address",
          after({ "Hex file invalid at record 3: address", "No valid data in hex file" }) },
        { "a truncated file", IxaAppTest::HexWriter().data(0x0000, { 1, 2, 3, 4 }).data(0x0004, { 5 }).str(), 0,
          "Hex file invalid at record 2: no end record",
          after({ "Hex file invalid at record 2: no end record", "No valid data in hex file" }) },
        { "an empty file", "", 1, "No data in hex file", after({ "No data in hex file" }) },
    };

    // One connection serves every case, because none of them may reach the bus; only the outputs
    // are reset between cases.
    connect(chain());

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        logged.clear();
        uploadState = notWritten;
        refusal = refusalNotWritten;

        uploadHexImage(context(1), IxaAppTest::blockOf(c.text), c.target);

        EXPECT_EQ(uploadState, 0);
        EXPECT_EQ(refusal, juce::String(c.expectedRefusal));
        EXPECT_EQ(logged, c.expectedLog);
    }

    EXPECT_TRUE(requestsSinceConnect().empty());
    EXPECT_TRUE(waits->waits().empty());
    // The device's power is still 1 after every refusal.
    EXPECT_EQ(sim->state()["devices"][1]["power"], 1) << "the speaker was not switched off";
}

TEST_F(UploadWorkTest, FailuresLeaveTheStateOfTheStepThatFailed)
{
    enum class Kind
    {
        ldr,
        pic,
        powerSupply
    };
    struct Case
    {
        const char* what;
        Kind kind;
        nlohmann::json fault;
        juce::uint8 expectedState;
        std::vector<std::string> expectedLog; // before the library's error text
        const char* libraryLine;
    };
    // State 3 marks a refused part and 6 a refused end, including an end whose check byte differs;
    // 1 marks a refused start. A 256-byte LDR image has four parts, so the second is refused. The
    // power-supply fault applies only to the fifth write request at 0x72.
    const Case cases[] = {
        { "an LDR part refused", Kind::ldr,
          { { "device", 0 }, { "subaddress", "0x64" }, { "kind", "nak" }, { "nth", 2 } }, 3,
          { "Device 0 IxaAudio_UploadLDRStart", "Device 0 Updating Failed" }, "UploadLDRPart failed for device0\n" },
        { "the LDR end refused", Kind::ldr, { { "device", 0 }, { "subaddress", "0x65" }, { "kind", "nak" } }, 6,
          { "Device 0 IxaAudio_UploadLDRStart", "Device 0 IxaAudio_UploadLDREnd", "Device 0 Updating Failed" },
          "UploadLDREnd failed for device0\n" },
        { "the PIC start refused", Kind::pic, { { "device", 1 }, { "subaddress", "0x5A" }, { "kind", "nak" } }, 1,
          { "Device 1 Hex Upload Starting", "Device 1 Hex Upload Failed To Start",
            "Uploading Hex file to device 1 Failed" },
          "UploadHEXStart failed for device1\n" },
        { "a power-supply part refused", Kind::powerSupply,
          { { "device", 1 }, { "subaddress", "0x72" }, { "request", "write" }, { "kind", "nak" }, { "nth", 5 } }, 3,
          { "Device 1 Hex Upload Starting", "Device 1 expecting to upload Primary SMPS Bootloader version: 1.2",
            "Uploading Hex file to device 1 Failed" },
          "UploadHEXPart SetExtDeviceData failed for device1\n" },
        { "the PIC end answering another check byte", Kind::pic,
          { { "device", 1 }, { "subaddress", "0x5D" }, { "kind", "replaceData" }, { "data", "00" } }, 6,
          { "Device 1 Hex Upload Starting", "Device 1 Hex Upload End", "Uploading Hex file to device 1 Failed" },
          "UploadHEXEnd CRC failed for device1\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        connect(chainWithFault(c.fault));

        if (c.kind == Kind::ldr)
        {
            auto image = IxaAppTest::blockOf(IxaAppTest::versionedBytes(256, 0x27));
            uploadLdrImage(context(0), image, 0x10000);
        }
        else
        {
            const auto text = c.kind == Kind::pic ? IxaAppTest::picImage(201, 0x49)
                                                  : IxaAppTest::powerSupplyImage("PB", 1, 2);
            uploadHexImage(context(1), IxaAppTest::blockOf(text), c.kind == Kind::pic ? 0 : 3);
        }

        EXPECT_EQ(uploadState, c.expectedState);
        // The work writes an empty refusal, which differs from refusalNotWritten, even though the
        // run failed.
        EXPECT_EQ(refusal, "") << "a failure on the bus is no refusal of the image";
        ASSERT_EQ(logged.size(), c.expectedLog.size() + 1);
        EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.end() - 1), c.expectedLog);
        EXPECT_EQ(logged.back().rfind("DLL Error: ", 0), 0u);
        EXPECT_TRUE(contains(logged.back(), c.libraryLine)) << logged.back();
        // Nothing goes out after the refused request.
        const auto frames = framesTo(c.kind == Kind::ldr ? 0 : 1);
        ASSERT_FALSE(frames.empty());
        // The fault's subaddress is hex text such as "0x64", read in base 16 (100). The refused
        // request must be the last frame sent to the device.
        EXPECT_EQ(frames.back().subaddress, std::stoi(c.fault["subaddress"].get<std::string>(), nullptr, 16));
    }
}

// -- the reboot wait --

TEST_F(UploadWorkTest, RebootWaitMovesTheProgressInAHundredSteps)
{
    for (int seconds : { 10, 1 })
    {
        SCOPED_TRACE(std::to_string(seconds) + " s");
        IxaAppTest::RecordingWaits rebootWaits;
        std::vector<double> seenAtWaits;
        std::optional<double> current;
        rebootWaits.setHook([&](int) { seenAtWaits.push_back(current.value_or(-1.0)); });

        // The wait is split into 100 equal steps of seconds × 10 ms: 100 ms for 10 s, 10 ms for 1
        // s.
        waitForReboot(rebootWaits, seconds, [&](double value) { current = value; });

        EXPECT_EQ(rebootWaits.waits(), std::vector<int>(100, seconds * 10));
        ASSERT_EQ(seenAtWaits.size(), 100u);
        for (size_t step = 0; step < seenAtWaits.size(); ++step)
            EXPECT_NEAR(seenAtWaits[step], static_cast<double>(step) / 100.0, 1e-12) << "step " << step;
        // After the last wait the progress is set to 1.0.
        EXPECT_EQ(current, 1.0);
    }
}
