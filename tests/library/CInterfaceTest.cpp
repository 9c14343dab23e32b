// The library at its C boundary: every export without a handle, null pointers from the
// caller, the guard that keeps exceptions inside, and a caller written in C.
#include "ChainSession.h"
#include "Cwrapper.h"
#include "ExportGuard.h"
#include "SimChain.h"
#include "TemporaryFolder.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using IxaTest::Bytes;
using IxaTest::ChainSession;
using IxaTest::takeErrors;

// Sentinel for every byte of the caller's buffer; a buffer that still holds only 0x7F after a call
// shows the export wrote nothing into it, not even a terminating zero.
constexpr char untouched = 0x7F;
// Sentinel for the int out-parameter; if it still reads 77 after the call, nothing was written
// through the pointer.
constexpr int untouchedValue = 77;

// What an export may write to: a text buffer and an int (count, value or length).
struct CallerMemory
{
    // Every one of the eight bytes is filled, so a write of even a single byte anywhere in the
    // buffer is detected.
    CallerMemory() { buffer.fill(untouched); }

    std::array<char, 8> buffer;
    int value = untouchedValue;
};

// 64 bytes of upload data; the cases pass it with lengths 64 and 8, so the one block is long
// enough for both.
const Bytes chunk(64, 0x11);

// -- every export without a handle --

struct NullHandleCase
{
    const char* name;
    // Gets the caller memory so that exports with out-parameters can point into it; bool results
    // are turned into 1 or 0 so that every case compares an int.
    std::function<int(CallerMemory&)> call;
    int expectedResult;
};

// Lets gtest print a case by its name rather than as the raw bytes of a struct that holds a
// std::function.
void PrintTo(const NullHandleCase& c, std::ostream* os) { *os << c.name; }

class ExportWithoutHandle : public ::testing::TestWithParam<NullHandleCase> {};

// Null stands for "no handle": the export does nothing, returns at once and says 0 (false),
// which the status exports mean as success. The two that take no handle still work.
TEST_P(ExportWithoutHandle, DoesNothingAndAnswersZero)
{
    // The chain is live during the call, so the frame count checked at the end would show any
    // request that reached the port.
    SimChain sim(SimChain::scenarioFile("current-chain.json")); // a port to reach, were anything sent
    CallerMemory memory;

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(GetParam().call(memory), GetParam().expectedResult);
    // The 50 ms bound fails an export that goes on to wait on the line instead of returning at
    // once.
    EXPECT_LT(IxaTest::millisecondsSince(started), 50.0);

    EXPECT_TRUE(std::all_of(memory.buffer.begin(), memory.buffer.end(), [](char c) { return c == untouched; }));
    EXPECT_EQ(memory.value, untouchedValue);
    // Zero frames received means no request from the call went out on the wire.
    EXPECT_EQ(sim.state()["framesReceived"], 0);
}

const std::vector<NullHandleCase> nullHandleCases {
    NullHandleCase { "GetHandle", [](CallerMemory&) {
        // GetHandle is one of the two exports that work without a handle; the handle is freed at
        // once so the case leaves nothing behind, and 1 stands for a non-null handle.
        void* handle = IxaAudio_GetHandle();
        IxaAudio_DeleteHandle(handle);
        return handle != nullptr ? 1 : 0;
    }, 1 },
    NullHandleCase { "DeleteHandle", [](CallerMemory&) { IxaAudio_DeleteHandle(nullptr); return 0; }, 0 },
    NullHandleCase { "Revision", [](CallerMemory&) { return IxaAudio_Revision(); }, 1 },
    NullHandleCase { "GetSerialPortPathsTotal", [](CallerMemory&) { return IxaAudio_GetSerialPortPathsTotal(nullptr); },
                     0 },
    NullHandleCase { "GetSerialPortName", [](CallerMemory& m) {
        // The buffer is passed with its full size, so only the null handle can account for it
        // staying untouched.
        return IxaAudio_GetSerialPortName(nullptr, 0, m.buffer.data(), static_cast<int>(m.buffer.size()));
    }, 0 },
    NullHandleCase { "GetSerialPortPath", [](CallerMemory& m) {
        return IxaAudio_GetSerialPortPath(nullptr, 0, m.buffer.data(), static_cast<int>(m.buffer.size()));
    }, 0 },
    NullHandleCase { "SetSerialPortIndex", [](CallerMemory&) { return IxaAudio_SetSerialPortIndex(nullptr, 0) ? 1 : 0; },
                     0 },
    NullHandleCase { "GetError", [](CallerMemory& m) {
        return IxaAudio_GetError(nullptr, m.buffer.data(), static_cast<int>(m.buffer.size()));
    }, 0 },
    NullHandleCase { "GetNumDevices", [](CallerMemory& m) { return IxaAudio_GetNumDevices(nullptr, &m.value); }, 0 },
    NullHandleCase { "GetPowerStatus", [](CallerMemory&) { return IxaAudio_GetPowerStatus(nullptr); }, 0 },
    NullHandleCase { "RefreshData", [](CallerMemory&) { return IxaAudio_RefreshData(nullptr, true); }, 0 },
    NullHandleCase { "SetPower", [](CallerMemory&) { return IxaAudio_SetPower(nullptr, 0, 1); }, 0 },
    NullHandleCase { "SetVolume", [](CallerMemory&) { return IxaAudio_SetVolume(nullptr, 1); }, 0 },
    NullHandleCase { "GetDeviceProperties", [](CallerMemory& m) {
        // A valid result pointer is passed, so the sentinel surviving shows the null handle alone
        // stopped the write.
        return IxaAudio_GetDeviceProperties(nullptr, 0, 0, 0, &m.value);
    }, 0 },
    NullHandleCase { "UploadLDRStart", [](CallerMemory&) { return IxaAudio_UploadLDRStart(nullptr, 1, 64, 0); }, 0 },
    NullHandleCase { "UploadLDRPart", [](CallerMemory&) { return IxaAudio_UploadLDRPart(nullptr, chunk.data(), 64); },
                     0 },
    NullHandleCase { "UploadLDREnd", [](CallerMemory&) { return IxaAudio_UploadLDREnd(nullptr); }, 0 },
    NullHandleCase { "UploadHEXStart", [](CallerMemory&) { return IxaAudio_UploadHEXStart(nullptr, 1, 0); }, 0 },
    NullHandleCase { "UploadHEXPart", [](CallerMemory&) { return IxaAudio_UploadHEXPart(nullptr, chunk.data(), 8, 0); },
                     0 },
    NullHandleCase { "UploadHEXEnd", [](CallerMemory&) { return IxaAudio_UploadHEXEnd(nullptr, 0); }, 0 },
    NullHandleCase { "GetReport", [](CallerMemory& m) {
        // Both the text buffer and the length pointer are valid here, so a write to either would
        // show.
        return IxaAudio_GetReport(nullptr, m.buffer.data(), static_cast<int>(m.buffer.size()), &m.value);
    }, 0 },
};

INSTANTIATE_TEST_SUITE_P(CInterface, ExportWithoutHandle, ::testing::ValuesIn(nullHandleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CInterface, TheTableWithoutHandleHoldsEveryExport)
{
    std::set<std::string> names;
    for (const auto& c : nullHandleCases)
        names.insert(c.name);

    // The table has 21 entries; a name used twice shrinks the set, so this fails both on a
    // repeated case and on a dropped one.
    EXPECT_EQ(names.size(), 21u);
}

// -- null pointers from a caller with a handle --

struct NullPointerCase
{
    const char* name;
    // Runs on the connected interface before the call and may assert; its requests and error text
    // are left out of what is checked.
    std::function<void(IxaAudio::IxaInterface&)> before; // leads up to the call
    std::function<int(IxaAudio::IxaInterface&, CallerMemory&)> call;
    int expectedResult;
    std::string expectedErrors;
    // When false, the call must not add a request; GetNumDevices with a null count is the one case
    // that still goes on the bus.
    bool sends; // the call itself goes on the bus
};

void PrintTo(const NullPointerCase& c, std::ostream* os) { *os << c.name; }

class NullPointer : public ::testing::TestWithParam<NullPointerCase> {};

// A pointer the export would read or write through is refused; a pointer to an optional
// result is just not written.
TEST_P(NullPointer, IsRefusedOrLeftAlone)
{
    const auto& c = GetParam();
    ChainSession chain(SimChain::scenarioFile("current-chain.json"));
    ASSERT_TRUE(chain.connected);
    c.before(chain.ixa);
    // A failed assertion inside before only returns from that lambda, so the test stops here
    // instead of judging the call on a broken setup.
    ASSERT_FALSE(HasFatalFailure());
    // Drops the text left by connecting and by before, so expectedErrors holds only what the call
    // itself adds.
    takeErrors(chain.ixa);
    // Counted after before, so requests made during setup are not charged to the call.
    const auto sent = chain.requests().size();
    CallerMemory memory;

    EXPECT_EQ(c.call(chain.ixa, memory), c.expectedResult);

    EXPECT_EQ(takeErrors(chain.ixa), c.expectedErrors);
    if (! c.sends)
        EXPECT_EQ(chain.requests().size(), sent);
    EXPECT_TRUE(std::all_of(memory.buffer.begin(), memory.buffer.end(), [](char ch) { return ch == untouched; }));
    EXPECT_EQ(memory.value, untouchedValue);
}

void noCall(IxaAudio::IxaInterface&) {}

void countDevices(IxaAudio::IxaInterface& ixa)
{
    int count = 0;
    // Puts a device count on the bus first; the HEX upload and GetDeviceProperties cases run it
    // before their call.
    ASSERT_EQ(IxaAudio_GetNumDevices(&ixa, &count), 0) << takeErrors(ixa);
}

INSTANTIATE_TEST_SUITE_P(CInterface, NullPointer, ::testing::Values(
    NullPointerCase { "UploadLDRPartData",
                      [](auto& ixa) { ASSERT_EQ(IxaAudio_UploadLDRStart(&ixa, 0, 64, 0x10000), 0) << takeErrors(ixa); },
                      [](auto& ixa, auto&) { return IxaAudio_UploadLDRPart(&ixa, nullptr, 64); }, 1,
                      "UploadLDRPart: null pointer\n", false },
    NullPointerCase { "UploadHEXPartData",
                      [](auto& ixa) {
                          countDevices(ixa);
                          // The upload is started properly, so the part call that follows can fail
                          // only on its null data.
                          ASSERT_EQ(IxaAudio_UploadHEXStart(&ixa, 1, 2), 0) << takeErrors(ixa);
                      },
                      [](auto& ixa, auto&) { return IxaAudio_UploadHEXPart(&ixa, nullptr, 8, 2); }, 1,
                      "UploadHEXPart: null pointer\n", false },
    NullPointerCase { "GetReportBuffer", noCall,
                      [](auto& ixa, auto& m) { return IxaAudio_GetReport(&ixa, nullptr, 16384, &m.value); }, 1,
                      "GetReport: null pointer\n", false },
    NullPointerCase { "GetReportBufferOfNoBytes", noCall,
                      [](auto& ixa, auto& m) { return IxaAudio_GetReport(&ixa, nullptr, 0, &m.value); }, 1,
                      "GetReport: null pointer\n", false },
    NullPointerCase { "GetReportLength", noCall,
                      [](auto& ixa, auto& m) {
                          // The buffer is valid but the length pointer is null: the whole call is
                          // refused with 1 rather than filling the buffer while the length cannot
                          // be reported.
                          return IxaAudio_GetReport(&ixa, m.buffer.data(), static_cast<int>(m.buffer.size()), nullptr);
                      }, 1, "GetReport: null pointer\n", false },
    NullPointerCase { "GetSerialPortNameBuffer", noCall,
                      [](auto& ixa, auto&) { return IxaAudio_GetSerialPortName(&ixa, 0, nullptr, 16); }, 3, "", false },
    NullPointerCase { "GetSerialPortPathBuffer", noCall,
                      [](auto& ixa, auto&) {
                          char path[1024];
                          const int length = IxaAudio_GetSerialPortPath(&ixa, 0, path, sizeof(path));
                          // The first call gets the real length; a null buffer of the same size
                          // must give that same length back, so 1 comes out only if the length is
                          // positive and both calls agree.
                          return length > 0 && IxaAudio_GetSerialPortPath(&ixa, 0, nullptr, sizeof(path)) == length ? 1 : 0;
                      }, 1, "", false },
    // The text is handed out, so cleared, even where it cannot be copied.
    NullPointerCase { "GetErrorBuffer", noCall,
                      [](auto& ixa, auto&) {
                          // Eleven characters, newline included, which is the result the case
                          // expects the export to return.
                          ixa.errorLog << "first line\n";
                          // Returns the text's length although nothing can be copied; the empty
                          // error text read afterwards shows the log was cleared anyway.
                          return IxaAudio_GetError(&ixa, nullptr, 64);
                      }, 11, "", false },
    NullPointerCase { "GetNumDevicesCount", noCall, [](auto& ixa, auto&) { return IxaAudio_GetNumDevices(&ixa, nullptr); },
                      0, "", true },
    NullPointerCase { "GetDevicePropertiesValue", countDevices,
                      [](auto& ixa, auto&) { return IxaAudio_GetDeviceProperties(&ixa, 1, 2, 0, nullptr); }, 0, "",
                      false }),
    [](const auto& info) { return std::string(info.param.name); });

// -- the exception guard of every export --

struct GuardCase
{
    const char* name;
    std::function<int()> body;
    int expectedResult;
    std::string expectedLine;
};

TEST(CInterface, GuardTurnsAnExceptionIntoTheFailureValueAndALine)
{
    // Differs from the 7 that a normal body returns, so the test can tell the thrown path from the
    // normal one.
    constexpr int failure = 1;
    const GuardCase cases[] = {
        { "no exception", [] { return 7; }, 7, "" },
        { "standard exception", []() -> int { throw std::runtime_error("disk on fire"); }, failure,
          "GetReport: internal error: disk on fire\n" },
        { "out of memory", []() -> int { throw std::bad_alloc(); }, failure,
          "GetReport: internal error: std::bad_alloc\n" },
        { "anything else", []() -> int { throw 42; }, failure, "GetReport: internal error: unknown exception\n" },
    };

    for (const auto& c : cases)
    {
        IxaAudio::IxaInterface ixa;
        // Text already in the log must survive: the guard appends its line after it instead of
        // replacing it.
        ixa.errorLog << "earlier\n";
        EXPECT_EQ(IxaAudio::guardExport(&ixa, "GetReport", failure, c.body), c.expectedResult) << c.name;
        EXPECT_EQ(takeErrors(ixa), "earlier\n" + c.expectedLine) << c.name;

        // Without a handle there is no text to append to; the failure value still comes back.
        EXPECT_EQ(IxaAudio::guardExport(nullptr, "GetHandle", failure, c.body), c.expectedResult) << c.name;
    }

    IxaAudio::IxaInterface ixa;
    // The guard works for any return type: a bool export gets false back, and a pointer export
    // gets the failure value it was given, here the interface's own address, returned unchanged.
    EXPECT_FALSE(IxaAudio::guardExport(&ixa, "SetSerialPortIndex", false, []() -> bool { throw std::logic_error("x"); }));
    EXPECT_EQ(IxaAudio::guardExport(&ixa, "GetHandle", static_cast<void*>(&ixa),
                                    []() -> void* { throw std::bad_alloc(); }), &ixa);
    // Each line is named by the export name passed to the guard, and the lines appear in call
    // order.
    EXPECT_EQ(takeErrors(ixa), "SetSerialPortIndex: internal error: x\nGetHandle: internal error: std::bad_alloc\n");
}

// -- a caller written in C --

std::string runCommand(const std::string& command, int& status)
{
    // Stderr is merged into stdout so compiler and sanitizer messages land in the captured text;
    // pclose as the deleter closes the pipe on the early return too.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    std::string output;
    if (pipe == nullptr)
    {
        // Status -1 with empty output lets the caller's status assertion report that the command
        // could not be started.
        status = -1;
        return output;
    }

    std::array<char, 512> chunkOfOutput {};
    // fgets stops at each newline or after 511 characters, so the output is gathered piece by
    // piece until end of stream.
    while (fgets(chunkOfOutput.data(), static_cast<int>(chunkOfOutput.size()), pipe.get()) != nullptr)
        output += chunkOfOutput.data();
    // The pointer is released first so the deleter does not close the pipe a second time; pclose
    // gives the command's wait status, 0 on success.
    status = pclose(pipe.release());
    return output;
}

TEST(CInterface, CallerWrittenInCBuildsAgainstThePublicHeaderAndRuns)
{
    const IxaTest::TemporaryFolder scratch;
    const std::string program = scratch.path() + "/caller";
    const std::string library = IXA_INTERFACE_SO;
    // The library's folder goes into the program's run path, so the built caller finds the shared
    // library without any search-path setting at run time.
    const std::string libraryFolder = library.substr(0, library.rfind('/'));

    int status = 0;
    // The public header must build as strict C11 with every warning an error; -Wstrict-prototypes
    // fails a declaration with an empty parameter list.
    const std::string compile = std::string(IXA_C_COMPILER) + " -std=c11 -pedantic-errors -Wall -Wextra -Werror"
                              + " -Wstrict-prototypes " + IXA_C_SANITIZE_FLAGS + " -I'" + IXA_PUBLIC_INCLUDE_DIR + "' '"
                              + IXA_C_CALLER_SOURCE + "' -o '" + program + "' '" + library + "' -Wl,-rpath,'"
                              + libraryFolder + "'";
    const std::string compilerOutput = runCommand(compile, status);
    ASSERT_EQ(status, 0) << compile << "\n" << compilerOutput;
    // Even a successful build must print nothing, so any warning fails the test.
    EXPECT_EQ(compilerOutput, "") << "warnings";

    // The chain starts only after the build, so the caller finds the simulated port while it runs.
    SimChain sim(SimChain::scenarioFile("current-chain.json"));
    const std::string output = runCommand("'" + program + "'", status);

    EXPECT_EQ(status, 0) << output;
    // The output is compared whole, so any extra line, from the library or from a sanitizer report
    // merged in from stderr, fails the test.
    EXPECT_EQ(output, IxaTest::joinLines({
        "revision 1",
        "ports 1",
        "port 0 SIM",
        "chosen 1",
        "refused 0",
        "count 0 3",
        "refresh 0",
        "property 0 4", // the first speaker's PIC application, major part
        "part 1",
        "error GetZqtAmpRegisters", // the full refresh's notice
        "UploadLDRPart: no device selected",
        "null handle 0",
    }));
}

} // namespace
