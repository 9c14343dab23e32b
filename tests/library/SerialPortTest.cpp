// The serial transport on real pseudo-terminals: the test plays the device on the master
// side of each pair, the library opens the slave.
#include "ProcessInspection.h"
#include "ProcessStatus.h"
#include "Pty.h"
#include "PtyFlood.h"
#include "SerialStreams.h"
#include "TestText.h"
#include "SerialPort.h"
#include "SerialPortInputStream.h"
#include "SerialPortOutputStream.h"
#include "UnprivilegedProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace IxaAudio;
using namespace IxaTest;

namespace
{

// Counting bytes that wrap at 256, e.g. pattern(300, 7) runs 7 to 255, then 0 to 50.
std::vector<uint8_t> pattern(size_t size, uint8_t start = 0)
{
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

// A port on a fresh pty with both streams, released in the library's order.
struct OpenLink
{
    // Declared first, so the pty outlives the port and streams during destruction.
    Pty pty;
    std::unique_ptr<SerialPort> port;
    std::unique_ptr<SerialPortOutputStream> output;
    std::unique_ptr<SerialPortInputStream> input;

    OpenLink()
    {
        // Order used throughout: open, then set the line, then make the streams, which keep a raw
        // pointer to the port.
        port = std::make_unique<SerialPort>();
        port->open(pty.slavePath());
        port->setConfig();
        output = std::make_unique<SerialPortOutputStream>(port.get());
        input = std::make_unique<SerialPortInputStream>(port.get());
    }

    // Streams go before the port because they point to it; the members' default order would
    // destroy the port before the output stream.
    ~OpenLink()
    {
        input.reset();
        output.reset();
        port.reset();
    }
};

} // namespace

TEST(SerialPortTransport, PeerBytesReachReadInOrder)
{
    OpenLink link;
    ASSERT_TRUE(link.port->isOpen());

    const auto first = pattern(256), second = pattern(300, 7);
    link.pty.send(first);
    link.pty.send(second);

    auto expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    // The two sends must come out as one run in the order sent, and nothing may be left
    // afterwards.
    EXPECT_EQ(collectBytes(*link.input, expected.size(), 5000), expected);
    EXPECT_TRUE(link.input->isExhausted());
}

TEST(SerialPortTransport, FramesLeaveInOrderAlsoWhenLongerThanOneChunk)
{
    OpenLink link;
    ASSERT_TRUE(link.port->isOpen());

    std::vector<uint8_t> expected;
    // Sizes on both sides of 128, an empty frame and a long one; starting each pattern at its size
    // (1000 wraps to 232) makes the frames differ, so a reordering shows.
    for (const size_t size : { 129, 1, 128, 1000, 0, 257 })
    {
        const auto frame = pattern(size, static_cast<uint8_t>(size));
        EXPECT_TRUE(link.output->write(frame.data(), frame.size()));
        expected.insert(expected.end(), frame.begin(), frame.end());
    }

    EXPECT_EQ(link.pty.receive(expected.size(), 5000), expected);
    // A short wait for one more byte must find nothing, so no frame was sent twice or padded.
    EXPECT_TRUE(link.pty.receive(1, 100).empty()) << "nothing beyond the queued frames is sent";
}

TEST(SerialPortTransport, LineReadsBackAsRaw8N1At115200WithHalfSecondTimeout)
{
    OpenLink link;
    ASSERT_TRUE(link.port->isOpen());

    // Terminal requests on the master side act on the slave's settings.
    termios line {};
    ASSERT_EQ(tcgetattr(link.pty.masterDescriptor(), &line), 0);

    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B115200));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    // VMIN 0 and VTIME 5 make a read of the line wait at most five tenths of a second and return
    // whatever has arrived.
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 5);
}

TEST(SerialPortTransport, ReadTakesWhatIsBufferedWithoutWaiting)
{
    OpenLink link;
    ASSERT_TRUE(link.port->isOpen());
    uint8_t taken[10] = {};

    const auto started = std::chrono::steady_clock::now();
    // With nothing buffered the stream's read returns 0 at once rather than waiting out the line
    // timeout.
    EXPECT_EQ(link.input->read(taken, 10), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));

    link.pty.send({ 0xA1, 0xB2, 0xC3 });
    ASSERT_TRUE(waitUntil([&] { return link.input->getTotalLength() == 3; }, 2000));
    // Sizes of 0 and below take nothing and leave the three buffered bytes counted.
    EXPECT_EQ(link.input->read(taken, 0), 0);
    EXPECT_EQ(link.input->read(taken, -5), 0);
    EXPECT_EQ(link.input->getTotalLength(), 3);

    EXPECT_EQ(link.input->read(taken, 10), 3);
    EXPECT_EQ(std::vector<uint8_t>(taken, taken + 3), (std::vector<uint8_t> { 0xA1, 0xB2, 0xC3 }));
    EXPECT_TRUE(link.input->isExhausted());
    EXPECT_EQ(link.input->getTotalLength(), 0);
}

TEST(SerialPortTransport, IdleReaderOfAFloodKeepsTheNewestBytesInBoundedMemory)
{
    // Most bytes the input buffer may hold; the flood below must go well past it.
    constexpr size_t bound = 65536;
    constexpr size_t megabyte = 1 << 20;
    OpenLink link;
    ASSERT_TRUE(link.port->isOpen());
    const auto counting = pattern(251); // prime to the bound: keeping the wrong stretch shows
    PtyFlood flood(link.pty, counting, PtyFlood::unpaced);

    // Nobody takes the bytes: once the buffer is full, more of the flood must cost nothing.
    ASSERT_TRUE(waitUntil([&] { return flood.bytesSent() > 2 * bound; }, 10000)) << "the line was not flooded";
    // Resident memory in KiB before more flood arrives, to compare with the value after it.
    const long residentBefore = processStatusValue("VmRSS");
    const size_t sentBefore = flood.bytesSent();
    // The result is not used here; the ASSERT below decides whether enough flood came in to judge.
    waitUntil([&] { return flood.bytesSent() > sentBefore + megabyte; }, 10000);
    const long residentAfter = processStatusValue("VmRSS");
    ASSERT_GT(flood.bytesSent(), sentBefore + megabyte / 2) << "too little flood to judge the memory by";

    EXPECT_LE(link.input->getTotalLength(), static_cast<juce::int64>(bound));
    // A buffer that keeps every byte grows by the whole flood; this one not at all, but the
    // race detector's own records grow by about a quarter of it.
    const auto floodKilobytes = static_cast<long>((flood.bytesSent() - sentBefore) / 1024);
    // The budget is half the flood's size in KiB: a buffer that kept every byte would grow by the
    // whole flood and fail.
    EXPECT_LT(residentAfter - residentBefore, floodKilobytes / 2)
        << "KiB more after another " << floodKilobytes << " KiB of flood";

    // The last bytes of all are the ones read.
    flood.stop();
    const std::vector<uint8_t> last { 0xFB, 0xFC, 0xFD, 0xFE, 0xFF }; // not in the flood's pattern
    link.pty.send(last);
    // Waits until the line holds no unread bytes; the sleep after it covers the reader's last
    // append.
    ASSERT_TRUE(waitUntil([&] { return ! link.port->hasPendingInput(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the reader appends the byte it read

    std::vector<uint8_t> expected;
    // The newest bound bytes are the last bound minus 5 of the flood, then the five last bytes;
    // e.g. with 1,000,000 sent the loop takes positions 934,469 to 999,999, that is 65,531 bytes.
    for (size_t position = flood.bytesSent() + last.size() - bound; position < flood.bytesSent(); ++position)
        expected.push_back(flood.byteAt(position));
    expected.insert(expected.end(), last.begin(), last.end());

    // In two reads, the first a part only, so that the second starts wherever that left off.
    std::vector<uint8_t> taken(2 * bound);
    const int first = link.input->read(taken.data(), 1000);
    ASSERT_EQ(first, 1000);
    const int rest = link.input->read(taken.data() + first, static_cast<int>(taken.size()) - first);
    // max(rest, 0) keeps a -1 from the second read from shrinking the count below the first read.
    taken.resize(static_cast<size_t>(first + std::max(rest, 0)));
    EXPECT_EQ(taken.size(), bound);
    EXPECT_TRUE(taken == expected) << "the bytes kept are not the newest, in order";
    EXPECT_TRUE(link.input->isExhausted());
}

TEST(SerialPortTransport, ClosedPortRefusesReadsButKeepsTheBufferAndTheQueue)
{
    OpenLink link;
    ASSERT_TRUE(link.port->isOpen());
    link.pty.send({ 1, 2 });
    ASSERT_TRUE(waitUntil([&] { return link.input->getTotalLength() == 2; }, 2000));

    link.port->close();
    EXPECT_FALSE(link.port->isOpen());

    uint8_t taken[4] = {};
    // A closed port refuses reads with -1, yet the two bytes already taken in stay buffered and
    // counted.
    EXPECT_EQ(link.input->read(taken, 4), -1);
    EXPECT_EQ(link.input->getTotalLength(), 2);
    EXPECT_FALSE(link.input->isExhausted());

    const uint8_t frame[] = { 9, 8, 7 };
    // Writes are still accepted after the close, the empty one as well, and the stream threads
    // still end.
    EXPECT_TRUE(link.output->write(frame, sizeof(frame)));
    EXPECT_TRUE(link.output->write(frame, 0));
    EXPECT_TRUE(waitUntil(noStreamThreads, 2000));
}

TEST(SerialPortTransport, DebugLogTellsOpeningFailingAndClosing)
{
    struct Case
    {
        const char* name;
        bool existingDevice;
        int closes;
        // Each line is source and message joined by "|", as the logger below builds them.
        std::vector<std::string> expected; // "{path}" stands for the device path
    };
    const Case cases[] = {
        { "missing device", false, 0, { "SerialPort::open|opening port:{path}", "SerialPort::open|open() failed" } },
        { "close twice", true, 2, { "SerialPort::open|opening port:{path}", "SerialPort::close|closing port:{path}",
                                    "SerialPort::close|closing port:{path}" } },
    };

    for (const auto& c : cases)
    {
        Pty pty;
        // A path that does not exist, so open must fail and log that.
        const std::string path = c.existingDevice ? pty.slavePath() : pty.slavePath() + "-missing";
        std::vector<std::string> logged;
        {
            SerialPort port([&](const juce::String& source, const juce::String& message) {
                logged.push_back((source + "|" + message).toStdString());
            });
            port.open(path);
            port.setConfig();
            EXPECT_EQ(port.isOpen(), c.existingDevice) << c.name;
            // Close logs its line on every call, also when the port is already closed.
            for (int i = 0; i < c.closes; ++i)
                port.close();
            EXPECT_FALSE(port.isOpen()) << c.name;
            EXPECT_EQ(countDescriptorsOn(pty.slavePath()), 0) << c.name;
            // Marks the end of the scope, so the closing line logged after it must come from the
            // destructor.
            logged.push_back("destroyed");
        }

        auto expected = c.expected;
        for (auto& line : expected)
            if (const auto at = line.find("{path}"); at != std::string::npos)
                line.replace(at, 6, path);
        expected.push_back("destroyed");
        expected.push_back("SerialPort::close|closing port:" + path); // the destructor closes too
        EXPECT_EQ(logged, expected) << c.name;
    }
}

TEST(SerialPortTransport, ExclusiveUseKeepsOtherUsersOutUntilClosed)
{
    const struct Case
    {
        const char* what;
        bool held;
        bool closedAgain;
        ProbeResult expected;
    } cases[] = {
        { "held by an open port", true, false, ProbeResult::openFailed },
        { "held, then closed", true, true, ProbeResult::opened },
        { "never held", false, false, ProbeResult::opened },
    };

    for (const auto& c : cases)
    {
        Pty pty;
        pty.allowEveryone();
        // Declared after the pty, so the holder is destroyed first; in the "never held" case it is
        // never opened.
        SerialPort holder;
        if (c.held)
        {
            holder.open(pty.slavePath());
            ASSERT_TRUE(holder.isOpen()) << c.what;
        }
        if (c.closedAgain)
            holder.close();

        EXPECT_EQ(openAsNobody(pty.slavePath()), c.expected) << c.what;
    }
}

TEST(SerialPortTransport, PeerHangUpClosesThePortAndEndsBothThreads)
{
    // Runs once with an idle writer and once with one busy, since the hang-up must end both
    // threads in either state.
    for (const bool writing : { false, true })
    {
        OpenLink link;
        ASSERT_TRUE(link.port->isOpen());
        // Waits until the stream threads are running, so the test sees them end rather than never
        // start.
        ASSERT_TRUE(waitUntil([] { return ! noStreamThreads(); }, 1000));

        if (writing)
        {
            // More than the pty takes in while nobody reads: the writer is busy at the hang-up.
            const auto bulk = pattern(200000);
            link.output->write(bulk.data(), bulk.size());
        }

        const auto started = std::chrono::steady_clock::now();
        link.pty.hangUp();

        EXPECT_TRUE(waitUntil([&] { return ! link.port->isOpen(); }, 2000)) << "writing: " << writing;
        EXPECT_TRUE(waitUntil(noStreamThreads, 2000)) << "writing: " << writing;
        // The whole shutdown must take less than a second after the hang-up.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));

        uint8_t byte = 0;
        EXPECT_EQ(link.input->read(&byte, 1), -1);
    }
}

// Reports whether the reader thread is blocked in poll or ppoll, the two calls a poll() wait can
// show up as.
bool readerWaitsForTheLine()
{
    const long call = blockingSystemCallOf("SerialInThread");
    return call == SYS_poll || call == SYS_ppoll;
}

TEST(SerialPortTransport, CloseWakesTheReaderWaitingForTheLine)
{
    OpenLink link;
    ASSERT_TRUE(link.port->isOpen());

    // A byte sends the reader into a fresh wait, which would last half a second.
    link.pty.send({ 0x42 });
    ASSERT_TRUE(waitUntil([&] { return link.input->getTotalLength() == 1; }, 2000));
    ASSERT_TRUE(waitUntil(readerWaitsForTheLine, 2000)) << "the reader never waited in poll()";

    const auto started = std::chrono::steady_clock::now();
    // Close must wake the reader from its wait: under 100 ms, not the half second that wait could
    // last.
    link.port->close();
    const auto closeMs = millisecondsSince(started);

    EXPECT_LT(closeMs, 100.0);
    EXPECT_FALSE(link.port->isOpen());
    EXPECT_TRUE(waitUntil(noStreamThreads, 2000));
}

TEST(SerialPortTransport, ProgramsStartedLaterDoNotInheritThePort)
{
    OpenLink link;
    ASSERT_TRUE(link.port->isOpen());
    ASSERT_EQ(countDescriptorsOn(link.pty.slavePath()), 1);

    // A program started now lists the descriptors it got.
    std::unique_ptr<FILE, int (*)(FILE*)> child(popen("ls -l /proc/self/fd/", "r"), pclose);
    ASSERT_NE(child, nullptr);
    std::string listing;
    std::array<char, 512> line {};
    while (fgets(line.data(), static_cast<int>(line.size()), child.get()) != nullptr)
        listing += line.data();

    EXPECT_NE(listing.find("pipe:"), std::string::npos) << "no listing of descriptors: " << listing;
    // The slave path must be absent, so the port's descriptor is closed when another program
    // starts.
    EXPECT_EQ(listing.find(link.pty.slavePath()), std::string::npos) << listing;
}

TEST(SerialPortTransport, OpeningAnOpenPortLetsGoOfItsFirstDevice)
{
    Pty first, second;
    SerialPort port;
    port.open(first.slavePath());
    ASSERT_TRUE(port.isOpen());

    // Opening again without a close must let go of the first device before taking the second.
    port.open(second.slavePath());

    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(countDescriptorsOn(first.slavePath()), 0);
    EXPECT_EQ(countDescriptorsOn(second.slavePath()), 1);
}

// Opens, closes and unplugs many times while bytes flow both ways; meant for ThreadSanitizer.
// Right after each close the freed descriptor number is taken by a socket pair: a stream
// thread that still used the old number would write into that socket or eat what it holds.
TEST(SerialPortTransport, RepeatedCloseAndUnplugNeverTouchAReusedDescriptor)
{
    // 60 rounds cycle through the four endings, 15 rounds each; releaseWhileOpen leaves the close
    // to the link's destructor.
    enum Ending { callerCloses, peerHangsUp, twoThreadsClose, releaseWhileOpen };
    const std::string ping = "ping";
    int roundsWithReuse = 0;

    for (int round = 0; round < 60; ++round)
    {
        const auto ending = static_cast<Ending>(round % 4);
        std::string slavePath;
        int sockets[2] = { -1, -1 };
        int reused = -1; // which socket got the port's old number
        {
            OpenLink link;
            slavePath = link.pty.slavePath();
            ASSERT_TRUE(link.port->isOpen());
            // The number the port used, compared below with the numbers the socket pair gets.
            const int oldDescriptor = descriptorOn(slavePath);

            const auto frame = pattern(600, static_cast<uint8_t>(round));
            link.output->write(frame.data(), frame.size());
            link.pty.send(pattern(64));
            // A delay of 0 to 800 microseconds, varied by round, moves the close to different
            // points of the streams' work.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));

            switch (ending)
            {
                case callerCloses: link.port->close(); break;
                case peerHangsUp: link.pty.hangUp(); break;
                case twoThreadsClose:
                {
                    std::thread other([&] { link.port->close(); });
                    link.port->close();
                    other.join();
                    break;
                }
                case releaseWhileOpen: break;
            }

            if (ending != releaseWhileOpen)
            {
                ASSERT_TRUE(waitUntil([&] { return ! link.port->isOpen(); }, 2000)) << "round " << round;
                // New descriptors take the lowest free numbers, so one socket often gets the
                // port's old number; SOCK_CLOEXEC keeps them from child programs.
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
                reused = sockets[0] == oldDescriptor ? 0 : (sockets[1] == oldDescriptor ? 1 : -1);
                if (reused != -1)
                {
                    ++roundsWithReuse;
                    // The ping goes from the other end into the socket on the reused number; a
                    // stream that still read the old number would take it.
                    ASSERT_EQ(send(sockets[1 - reused], ping.data(), ping.size(), 0), static_cast<ssize_t>(ping.size()));
                }
                // Gives any stream thread still at work time to touch the reused number before the
                // link goes.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }

        EXPECT_EQ(countDescriptorsOn(slavePath), 0) << "round " << round;

        if (reused != -1)
        {
            char received[64];
            // A recv on the other end must find nothing waiting (-1 without blocking), as nothing
            // was meant to be written into the reused socket.
            EXPECT_EQ(recv(sockets[1 - reused], received, sizeof(received), MSG_DONTWAIT), -1)
                << "a stream wrote to a reused descriptor in round " << round;
            // The ping must still be waiting, whole, in the socket on the reused number.
            const auto got = recv(sockets[reused], received, sizeof(received), MSG_DONTWAIT);
            EXPECT_EQ(std::string(received, static_cast<size_t>(std::max<ssize_t>(got, 0))), ping)
                << "a stream read from a reused descriptor in round " << round;
        }

        for (const int socket : sockets)
            if (socket != -1)
                close(socket);
    }

    // If no round ever met a reused number, the probe checked nothing and the test fails.
    EXPECT_GT(roundsWithReuse, 0) << "the probe never met a reused number";
    EXPECT_TRUE(waitUntil(noStreamThreads, 2000));
}
