// The handle's exports for the port list, the port choice and the error text, on real
// pseudo-terminals named through IXA_SERIAL_PORTS.
#include "Cwrapper.h"
#include "IxaInterface.h"
#include "ProcessInspection.h"
#include "Pty.h"
#include "SerialPortList.h"
#include "SerialStreams.h"
#include "TemporaryFolder.h"
#include "UnprivilegedProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace IxaTest;

namespace
{

// Fill byte for every buffer a test hands to the library; any byte still equal to it afterwards
// was never written, and it differs from zero and from every character in the expected texts.
constexpr char untouched = 0x7F;

// Gives the unique_ptr the library's own delete export, so every handle is freed when a test ends,
// also when an ASSERT leaves the test early.
struct HandleDeleter
{
    void operator()(void* handle) const { IxaAudio_DeleteHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

Handle newHandle()
{
    return Handle(IxaAudio_GetHandle());
}

// Callers see the handle only as void*; the tests cast it back to the interface object to read its
// fields, which is valid only while the Handle lives.
IxaAudio::IxaInterface& interfaceOf(const Handle& handle)
{
    return *static_cast<IxaAudio::IxaInterface*>(handle.get());
}

// Overwrites the variable for the whole process, so each test that depends on the port list sets
// or unsets it itself.
void usePorts(const std::string& list)
{
    ::setenv("IXA_SERIAL_PORTS", list.c_str(), 1);
}

// Names the ptys by their position, e.g. two ptys give "P0=/dev/pts/3:P1=/dev/pts/4": name=path
// entries joined by colons.
void usePtys(const std::vector<const Pty*>& ptys)
{
    std::string list;
    for (size_t i = 0; i < ptys.size(); ++i)
        list += (i == 0 ? "" : ":") + ("P" + std::to_string(i) + "=" + ptys[i]->slavePath());
    usePorts(list);
}

using PortList = std::vector<std::pair<std::string, std::string>>;

// Walks the list through the exports alone: the total first, then name and path for each index.
PortList listThroughExports(void* handle)
{
    PortList ports;
    const int total = IxaAudio_GetSerialPortPathsTotal(handle);

    for (int index = 0; index < total; ++index)
    {
        char name[1024], path[1024];
        const int nameLength = IxaAudio_GetSerialPortName(handle, index, name, sizeof(name));
        const int pathLength = IxaAudio_GetSerialPortPath(handle, index, path, sizeof(path));
        // Builds each string from the returned length rather than from a zero byte, since the
        // buffer rules below allow a copy without a terminator.
        ports.emplace_back(std::string(name, static_cast<size_t>(nameLength)),
                           std::string(path, static_cast<size_t>(pathLength)));
    }

    return ports;
}

// Used only in failure messages, to show how many reader and writer threads were found.
int threadsNamed(const char* name)
{
    return countThreadsNamed(name);
}

// Bytes pass both ways through the handle's streams.
void expectLinkWorks(IxaAudio::IxaInterface& ixa, Pty& pty)
{
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_NE(ixa.serialPort, nullptr);
    ASSERT_TRUE(ixa.serialPort->isOpen());

    const uint8_t frame[] = { 0x41, 0x10, 0x00, 0x51 };
    ixa.outputStream->write(frame, sizeof(frame));
    // Output direction: the frame written to the handle's stream must arrive on the pty's master
    // side within two seconds.
    EXPECT_EQ(pty.receive(sizeof(frame), 2000), std::vector<uint8_t>(frame, frame + sizeof(frame)));

    pty.send({ 0x42, 0x24 });
    std::vector<uint8_t> reply(2);
    int got = 0;
    // A read can return 0 or -1 while nothing has arrived; max(0, ...) keeps got from moving
    // backwards, and the remaining room shrinks as bytes come in until both are there.
    waitUntil([&] {
        got += std::max(0, ixa.inputStream->read(reply.data() + got, 2 - got));
        return got == 2;
    }, 2000);
    EXPECT_EQ(reply, (std::vector<uint8_t> { 0x42, 0x24 }));
}

} // namespace

// Rules shown by the table: empty entries are skipped; an entry without '=' takes its last path
// part as name; only the first '=' splits; a later name equal to an earlier one ignoring case
// replaces its path but keeps the first spelling and place; names of 1024 bytes, paths of 512
// bytes and non-ASCII entries are dropped, while one byte less is kept.
TEST(PortList, IxaSerialPortsIsTheWholeList)
{
    // path511 is "/" plus 510 characters, 511 bytes in all; path512 is one byte longer and is the
    // one dropped.
    const std::string path511 = "/" + std::string(510, 'p'), path512 = "/" + std::string(511, 'p');
    const std::string name1023(1023, 'n'), name1024(1024, 'n');
    const struct Case
    {
        std::string variable;
        PortList expected;
    } cases[] = {
        { "", {} },
        { "A=/dev/a", { { "A", "/dev/a" } } },
        { "COM1=/dev/one:X=/dev/x:com1=/dev/two", { { "COM1", "/dev/two" }, { "X", "/dev/x" } } },
        { "/dev/pts/7:/tmp/ports/ttyFAKE", { { "7", "/dev/pts/7" }, { "ttyFAKE", "/tmp/ports/ttyFAKE" } } },
        { "::B=/dev/b::", { { "B", "/dev/b" } } },
        { "N=/dev/odd=name", { { "N", "/dev/odd=name" } } },
        { "LONG=" + path512 + ":OK=" + path511, { { "OK", path511 } } },
        { name1024 + "=/dev/a:" + name1023 + "=/dev/b", { { name1023, "/dev/b" } } },
        { "\xC3\x84=/dev/a:A=/dev/\xC3\xA4:ASCII=/dev/c", { { "ASCII", "/dev/c" } } },
    };

    const auto handle = newHandle();

    // One handle serves every case while the variable changes, so the expected lists also show
    // that the variable is read again for each listing, not once when the handle is made.
    for (const auto& c : cases)
    {
        usePorts(c.variable);
        // Only the first 80 characters of the variable go into a failure message, since some cases
        // are over a thousand bytes long.
        EXPECT_EQ(listThroughExports(handle.get()), c.expected) << c.variable.substr(0, 80);
    }
}

// The machine's own list, read from sysfs: listed only, never opened.
TEST(PortList, SysfsListsOnlyTtysWithHardwareSortedByName)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(fs::exists("/sys/class/tty")) << "no sysfs tty class on this machine";
    ::unsetenv("IXA_SERIAL_PORTS");

    const auto handle = newHandle();
    const auto ports = listThroughExports(handle.get());

    // Each listed port must map to /dev/<name>, have hardware behind it and come strictly after
    // the one before in natural order, so ttyS2 precedes ttyS10 and no name appears twice.
    for (size_t i = 0; i < ports.size(); ++i)
    {
        const auto& [name, path] = ports[i];
        EXPECT_EQ(path, "/dev/" + name);
        EXPECT_TRUE(fs::exists("/sys/class/tty/" + name + "/device")) << name;
        if (i > 0)
            EXPECT_LT(juce::String(ports[i - 1].first).compareNatural(name), 0) << name;
    }

    // Virtual terminals have no device behind them; serial-core ports of unknown type are placeholders.
    int virtualTtys = 0;
    for (const auto& entry : fs::directory_iterator("/sys/class/tty"))
    {
        const auto name = entry.path().filename().string();
        const bool listed = std::find_if(ports.begin(), ports.end(), [&](const auto& p) { return p.first == name; })
                            != ports.end();
        std::ifstream typeFile(entry.path() / "type");
        std::string type;
        // Only a first line of exactly "0" counts here; the fake class test below covers spacing
        // around the digit.
        const bool placeholder = std::getline(typeFile, type) && type == "0";

        if (! fs::exists(entry.path() / "device") || placeholder)
        {
            ++virtualTtys;
            EXPECT_FALSE(listed) << name;
        }
    }
    // Guards against a machine where the loop found nothing to check, which would let the test
    // pass without testing.
    EXPECT_GT(virtualTtys, 0) << "every Linux has virtual ttys such as tty0 or ptmx";
}

namespace
{

// A tty class folder laid out as sysfs does it: links to the devices' folders, each with a
// "device" link when hardware is behind it and a "type" file for serial-core ports.
class FakeTtyClass
{
public:
    // Both folders live under a fresh temporary folder; "hardware" holds the targets of the device
    // links.
    FakeTtyClass()
    {
        std::filesystem::create_directories(root / "class");
        std::filesystem::create_directories(root / "hardware");
    }

    // none: no device link; present: a link to a hardware folder that exists; brokenLink: a link
    // to a hardware folder that is never made.
    enum class Device { none, present, brokenLink };

    // typeText null: no type file. asLink false: a plain folder in the class folder.
    void add(const std::string& name, Device device, const char* typeText = nullptr, bool asLink = true)
    {
        namespace fs = std::filesystem;
        // With asLink the real folder sits under "devices" and the class folder holds only a link
        // to it, as sysfs lays it out; without it the class folder holds a plain folder.
        const auto folder = asLink ? root / "devices" / name : root / "class" / name;
        fs::create_directories(folder);
        if (asLink)
            fs::create_directory_symlink(folder, root / "class" / name);
        if (device == Device::present)
            fs::create_directories(root / "hardware" / name);
        if (device != Device::none)
            fs::create_directory_symlink(root / "hardware" / name, folder / "device");
        // The text is written as given, newline and spaces included, so the cases can check how
        // the type is read.
        if (typeText != nullptr)
            std::ofstream(folder / "type") << typeText;
    }

    std::filesystem::path classFolder() const { return root / "class"; }

private:
    const TemporaryFolder scratch;
    // Declared after scratch, so scratch is built first and its path exists when root is set.
    const std::filesystem::path root { scratch.path() };
};

} // namespace

TEST(PortList, TtyClassGivesTheTtysWithHardwareInNaturalOrder)
{
    using Device = FakeTtyClass::Device;
    FakeTtyClass ttys;
    // Kept: ttyS0 and ttyS2 and ttyS10 (type not 0), ttyUSB0 (no type file) and ttyXR7 (plain
    // folder). Dropped: tty0 and ptmx (no device), ttyS1 and ttyAMA0 (type 0, the latter with
    // spaces around it) and ttyACM0 (broken link).
    ttys.add("ttyS10", Device::present, "4\n");
    ttys.add("tty0", Device::none);
    ttys.add("ttyS1", Device::present, "0\n"); // an unfitted legacy UART
    ttys.add("ttyUSB0", Device::present);
    ttys.add("ttyS2", Device::present, "4\n");
    ttys.add("ttyACM0", Device::brokenLink);
    ttys.add("ptmx", Device::none);
    ttys.add("ttyS0", Device::present, "1\n");
    ttys.add("ttyAMA0", Device::present, " 0 \n");
    ttys.add("ttyXR7", Device::present, "4\n", false);

    // The result pairs names as keys with /dev paths as values, in the order checked below.
    const auto ports = IxaAudio::serialPortsInTtyClass(juce::File(ttys.classFolder().string()));

    PortList listed;
    for (int i = 0; i < ports.size(); ++i)
        listed.emplace_back(ports.getAllKeys()[i].toStdString(), ports.getAllValues()[i].toStdString());
    EXPECT_EQ(listed, (PortList { { "ttyS0", "/dev/ttyS0" }, { "ttyS2", "/dev/ttyS2" }, { "ttyS10", "/dev/ttyS10" },
                                  { "ttyUSB0", "/dev/ttyUSB0" }, { "ttyXR7", "/dev/ttyXR7" } }));
}

// For a valid index the result is the full length whatever the buffer; the text is copied only
// when it fits, with a zero only when room is left. For "ABCDE": size 6 gives "ABCDE\0", size 5
// gives "ABCDE" alone, size 4 writes nothing, and each returns 5.
TEST(PortList, NameAndPathCopiesFollowTheBufferRules)
{
    usePorts("ABCDE=/dev/abcde");
    const auto handle = newHandle();

    const struct Getter
    {
        const char* name;
        // Both exports share this signature, so one table of cases covers the name and the path.
        int (*get)(void*, int, char*, int);
        std::string text;
    } getters[] = { { "name", IxaAudio_GetSerialPortName, "ABCDE" }, { "path", IxaAudio_GetSerialPortPath, "/dev/abcde" } };

    for (const auto& getter : getters)
    {
        const int length = static_cast<int>(getter.text.size());
        const struct Case
        {
            const char* what;
            int index;
            int bufferSize;
            int expectedResult;
            // Index -1 with room still writes one zero byte and returns 0, while an index at or
            // past the count writes nothing at all.
            std::string expectedBytes; // written at the start of the buffer; the rest stays untouched
        } cases[] = {
            { "roomy buffer", 0, 16, length, getter.text + std::string(1, '\0') },
            { "room for the zero", 0, length + 1, length, getter.text + std::string(1, '\0') },
            { "exactly the length: no zero", 0, length, length, getter.text },
            { "one short: nothing", 0, length - 1, length, "" },
            { "size 0: nothing", 0, 0, length, "" },
            { "negative size: nothing", 0, -4, length, "" },
            { "index -1: empty text", -1, 16, 0, std::string(1, '\0') },
            { "index -1, size 0", -1, 0, 0, "" },
            { "index == count", 1, 16, 0, "" },
            { "index far out", 7, 16, 0, "" },
        };

        for (const auto& c : cases)
        {
            // Larger than any bufferSize in the table, so the check also catches writes past the
            // size the call was given.
            char buffer[32];
            std::fill(std::begin(buffer), std::end(buffer), untouched);
            EXPECT_EQ(getter.get(handle.get(), c.index, buffer, c.bufferSize), c.expectedResult) << getter.name << ": " << c.what;

            std::string expected = c.expectedBytes;
            // Pads the expected bytes with the fill byte, so the whole buffer is compared and not
            // just the written part.
            expected.resize(sizeof(buffer), untouched);
            EXPECT_EQ(std::string(buffer, sizeof(buffer)), expected) << getter.name << ": " << c.what;
        }
    }
}

// The result is always the full text length; min(length, size) bytes are copied with no zero byte,
// e.g. 1500 characters into 1024 copy 1024, and a negative size copies nothing. Each call empties
// the log, so a second call returns 0.
TEST(ErrorText, HandedOutOnceAndCutToTheBuffer)
{
    const struct Case
    {
        int textLength;
        int bufferSize;
        int expectedCopied;
    } cases[] = {
        { 1500, 1024, 1024 }, { 0, 1024, 0 }, { 10, 1024, 10 }, { 10, 10, 10 }, { 10, 9, 9 }, { 10, 0, 0 }, { 10, -3, 0 },
    };

    const auto handle = newHandle();

    for (const auto& c : cases)
    {
        juce::String text;
        // The text cycles through a to z, so a copy cut at the wrong place differs byte by byte.
        for (int i = 0; i < c.textLength; ++i)
            text << juce::String::charToString(static_cast<juce::juce_wchar>('a' + i % 26));
        // Appends straight to the log; the previous case's call emptied it, so the log holds only
        // this case's text.
        interfaceOf(handle).errorLog << text;

        std::vector<char> buffer(2048, untouched);
        EXPECT_EQ(IxaAudio_GetError(handle.get(), buffer.data(), c.bufferSize), c.textLength) << c.textLength << "/" << c.bufferSize;

        std::string expected = text.substring(0, c.expectedCopied).toStdString();
        expected.resize(buffer.size(), untouched);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected) << c.textLength << "/" << c.bufferSize;
        // Emptied even when nothing could be copied, as in the size 0 and negative size cases.
        EXPECT_TRUE(interfaceOf(handle).errorLog.isEmpty());

        std::fill(buffer.begin(), buffer.end(), untouched);
        EXPECT_EQ(IxaAudio_GetError(handle.get(), buffer.data(), static_cast<int>(buffer.size())), 0);
        // Nothing is written when the log is empty, not even a zero byte.
        EXPECT_EQ(buffer[0], untouched);
    }
}

TEST(Handle, StartsWithNoPortAndTheFieldDefaults)
{
    const auto handle = newHandle();
    const auto& ixa = interfaceOf(handle);

    EXPECT_EQ(ixa.serialPort, nullptr);
    EXPECT_EQ(ixa.outputStream, nullptr);
    EXPECT_EQ(ixa.inputStream, nullptr);
    EXPECT_EQ(ixa.numDevices, 0);
    EXPECT_EQ(ixa.portIndex, -1);
    EXPECT_EQ(ixa.ldrDeviceIndex, -1);
    EXPECT_EQ(ixa.hexDeviceIndex, -1);
    EXPECT_EQ(ixa.hexCrc, 0xFF);
    EXPECT_EQ(ixa.smpsChecksum, 0);
    EXPECT_TRUE(ixa.errorLog.isEmpty());
    // The devices block is checked as raw bytes, so every field of every entry must start at zero.
    const auto* bytes = reinterpret_cast<const uint8_t*>(ixa.devices);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(ixa.devices), [](uint8_t b) { return b == 0; }));
    // With no port chosen, no reader or writer thread may be running.
    EXPECT_TRUE(noStreamThreads());
}

TEST(PortChoice, RefusedIndexKeepsThePortInUse)
{
    Pty first, second;
    usePtys({ &first, &second });
    const auto handle = newHandle();
    auto& ixa = interfaceOf(handle);

    ASSERT_TRUE(IxaAudio_SetSerialPortIndex(handle.get(), 0));
    const auto* portInUse = ixa.serialPort.get();

    // -1, the count 2 and a far index are each refused; the refusal must leave the open port
    // object and its index as they were.
    for (const int refused : { -1, 2, 99 })
    {
        EXPECT_FALSE(IxaAudio_SetSerialPortIndex(handle.get(), refused)) << refused;
        EXPECT_EQ(ixa.serialPort.get(), portInUse) << refused;
        EXPECT_EQ(ixa.portIndex, 0) << refused;
    }

    // The refused calls must not have started extra reader or writer threads.
    EXPECT_TRUE(waitUntil(exactlyOneThreadPair, 1000));
    expectLinkWorks(ixa, first);
    EXPECT_TRUE(ixa.errorLog.isEmpty());
}

TEST(PortChoice, SamePortTwiceLeavesOneOpenPortAndOneThreadPair)
{
    Pty pty;
    usePtys({ &pty });
    const auto handle = newHandle();

    EXPECT_TRUE(IxaAudio_SetSerialPortIndex(handle.get(), 0));
    EXPECT_TRUE(IxaAudio_SetSerialPortIndex(handle.get(), 0));

    // Choosing the same index again must not leave a second descriptor on the device.
    EXPECT_EQ(countDescriptorsOn(pty.slavePath()), 1);
    EXPECT_TRUE(waitUntil(exactlyOneThreadPair, 1000))
        << threadsNamed("SerialInThread") << " readers, " << threadsNamed("SerialOutThread") << " writers";
    expectLinkWorks(interfaceOf(handle), pty);
}

TEST(PortChoice, TryingPortsInTurnLeavesOnlyTheLastOpen)
{
    Pty ptys[3];
    usePtys({ &ptys[0], &ptys[1], &ptys[2] });
    const auto handle = newHandle();

    for (int index = 0; index < 3; ++index)
        ASSERT_TRUE(IxaAudio_SetSerialPortIndex(handle.get(), index));

    EXPECT_EQ(interfaceOf(handle).portIndex, 2);
    // Each new choice closes the port opened before it, so only the last pty still has a
    // descriptor.
    EXPECT_EQ(countDescriptorsOn(ptys[0].slavePath()), 0);
    EXPECT_EQ(countDescriptorsOn(ptys[1].slavePath()), 0);
    EXPECT_EQ(countDescriptorsOn(ptys[2].slavePath()), 1);
    EXPECT_TRUE(waitUntil(exactlyOneThreadPair, 1000));
    expectLinkWorks(interfaceOf(handle), ptys[2]);
}

TEST(PortChoice, PortThatCannotOpenIsStillChosenQuietly)
{
    usePorts("GONE=/nonexistent/ttyGONE");
    const auto handle = newHandle();
    auto& ixa = interfaceOf(handle);

    // The choice succeeds although the device does not exist: the port object and both streams are
    // made, the port stays closed, reads return -1, no threads run and nothing goes to the error
    // log.
    EXPECT_TRUE(IxaAudio_SetSerialPortIndex(handle.get(), 0));

    ASSERT_NE(ixa.serialPort, nullptr);
    EXPECT_FALSE(ixa.serialPort->isOpen());
    ASSERT_NE(ixa.inputStream, nullptr);
    ASSERT_NE(ixa.outputStream, nullptr);
    EXPECT_EQ(ixa.portIndex, 0);
    uint8_t byte = 0;
    EXPECT_EQ(ixa.inputStream->read(&byte, 1), -1);
    EXPECT_TRUE(waitUntil(noStreamThreads, 1000));
    EXPECT_TRUE(ixa.errorLog.isEmpty());
}

TEST(PortChoice, PeerHangUpLeavesTheChosenPortClosed)
{
    Pty pty;
    usePtys({ &pty });
    const auto handle = newHandle();
    auto& ixa = interfaceOf(handle);
    ASSERT_TRUE(IxaAudio_SetSerialPortIndex(handle.get(), 0));

    // The master side closes as an unplugged device would; the port must notice this by itself,
    // without any call from the test.
    pty.hangUp();

    EXPECT_TRUE(waitUntil([&] { return ! ixa.serialPort->isOpen(); }, 2000));
    EXPECT_TRUE(waitUntil(noStreamThreads, 2000));
    uint8_t byte = 0;
    EXPECT_EQ(ixa.inputStream->read(&byte, 1), -1);
    EXPECT_EQ(countDescriptorsOn(pty.slavePath()), 0);
}

TEST(Handle, DeleteEndsTheThreadsAndFreesTheDevice)
{
    Pty pty;
    // Lets an unprivileged process try the device, so a failed open shows it is held, not that
    // permission was refused.
    pty.allowEveryone();
    usePtys({ &pty });

    auto handle = newHandle();
    ASSERT_TRUE(IxaAudio_SetSerialPortIndex(handle.get(), 0));
    ASSERT_TRUE(waitUntil(exactlyOneThreadPair, 1000));
    EXPECT_EQ(openAsNobody(pty.slavePath()), ProbeResult::openFailed) << "the chosen port holds the device";

    // Deleting the handle must stop both threads and release the device, checked from outside by
    // descriptor count and a second opener.
    handle.reset();

    // The stream threads have returned; the system reaps them a moment later.
    EXPECT_TRUE(waitUntil(noStreamThreads, 1000));
    EXPECT_EQ(countDescriptorsOn(pty.slavePath()), 0);
    EXPECT_EQ(openAsNobody(pty.slavePath()), ProbeResult::opened);

    // A fresh handle must be able to take the same device again and pass bytes both ways.
    const auto again = newHandle();
    ASSERT_TRUE(IxaAudio_SetSerialPortIndex(again.get(), 0));
    expectLinkWorks(interfaceOf(again), pty);
}
