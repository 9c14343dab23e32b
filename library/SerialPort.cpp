#include "SerialPort.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

// Closing. The descriptor is shared by the caller and the two stream threads, and any of
// them may close it. A thread never uses the number it read earlier: each system call
// borrows the descriptor under descriptorLock and gives it back when the call returns.
// close() first marks the port as closing, so no new loan is granted, then signals
// closeSignal, which every loaned poll() also waits on, so that in-flight waits end at
// once; it waits until all loans are back and only then closes the number. A second
// close() waits for the first one and finds the port closed, so the descriptor is closed
// exactly once and its number is never used after the kernel may have reused it. A
// device write still in progress delays close() only until it is done; with no flow
// control on the line that is bounded by the line speed, and a hang-up ends it at once.

namespace IxaAudio
{

namespace
{
constexpr short hangUpEvents = POLLHUP | POLLERR;
}

class SerialPort::Loan
{
public:
    explicit Loan(SerialPort& owner) : port(owner), descriptor(owner.borrowDescriptor()) {}
    ~Loan()
    {
        if (descriptor != -1)
            port.returnDescriptor();
    }

    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;

    SerialPort& port;
    const int descriptor;
};

SerialPort::SerialPort(DebugLogCallback callback) : debugLogCallback(std::move(callback)) {}

SerialPort::~SerialPort()
{
    close();
}

void SerialPort::open(const juce::String& path)
{
    static const juce::String source("SerialPort::open");

    if (isOpen())
        close(); // never leak a descriptor that is still open

    portPath = path;
    DebugLog(source, "opening port:" + path);

    // O_CLOEXEC keeps the device out of programs started later, which would hold it open.
    const int descriptor = ::open(path.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    if (descriptor == -1)
    {
        DebugLog(source, "open() failed");
        return;
    }

    closeSignal.clear();
    {
        const std::lock_guard<std::mutex> lock(descriptorLock);
        portDescriptor = descriptor;
    }

    if (::ioctl(descriptor, TIOCEXCL) == -1)
        DebugLog(source, "ioctl error, non critical");

    if (::fcntl(descriptor, F_SETFL, 0) == -1)
    {
        DebugLog(source, "fcntl error");
        close();
        return;
    }

    termios settings {};

    if (::tcgetattr(descriptor, &settings) != 0)
    {
        DebugLog(source, "can't get port settings to set timeouts");
        close();
        return;
    }

    ::cfmakeraw(&settings);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 5;

    if (::tcsetattr(descriptor, TCSANOW, &settings) != 0)
    {
        DebugLog(source, "can't set port settings (timeouts)");
        close();
    }
}

void SerialPort::setConfig()
{
    static const juce::String source("SerialPort::setConfig");
    const Loan loan(*this);

    if (loan.descriptor == -1)
        return;

    termios settings {};
    ::cfmakeraw(&settings);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 5;
    settings.c_cflag |= CREAD | CLOCAL;
    ::cfsetspeed(&settings, B9600);
    settings.c_cflag |= CS8;

    if (::tcsetattr(loan.descriptor, TCSANOW, &settings) != 0)
    {
        DebugLog(source, "can't set port settings");
        return;
    }

    if (::cfsetspeed(&settings, B115200) != 0 || ::tcsetattr(loan.descriptor, TCSANOW, &settings) != 0)
        DebugLog(source, "can't set baud rate");
}

void SerialPort::close()
{
    DebugLog("SerialPort::close", "closing port:" + portPath);

    std::unique_lock<std::mutex> lock(descriptorLock);
    descriptorReturned.wait(lock, [this] { return !closing; });

    if (portDescriptor == -1)
        return;

    closing = true;
    closeSignal.signal();
    descriptorReturned.wait(lock, [this] { return loans == 0; });

    const int descriptor = std::exchange(portDescriptor, -1);
    lock.unlock();
    // A pseudo-terminal keeps the exclusive-use flag after its last close; drop it so that
    // the device can be opened again, also by this process without privileges.
    ::ioctl(descriptor, TIOCNXCL);
    ::close(descriptor); // may wait for the line to drain; the port already reads as closed
    lock.lock();

    closing = false;
    descriptorReturned.notify_all();
}

bool SerialPort::isOpen() const
{
    const std::lock_guard<std::mutex> lock(descriptorLock);
    return portDescriptor != -1;
}

void SerialPort::DebugLog(const juce::String& source, const juce::String& message) const
{
    if (debugLogCallback)
        debugLogCallback(source, message);
}

int SerialPort::borrowDescriptor()
{
    const std::lock_guard<std::mutex> lock(descriptorLock);

    if (closing || portDescriptor == -1)
        return -1;

    ++loans;
    return portDescriptor;
}

void SerialPort::returnDescriptor()
{
    const std::lock_guard<std::mutex> lock(descriptorLock);

    if (--loans == 0 && closing)
        descriptorReturned.notify_all();
}

// Waits until the loaned descriptor is ready for `events` or hung up; `moved` means go on.
SerialPort::Transfer SerialPort::waitForDevice(int descriptor, short events, const WakeSignal& interrupt,
                                               int timeoutMs, short& deviceEvents) const
{
    if (descriptor == -1)
        return { Transfer::portClosed };

    pollfd waits[] = { { descriptor, events, 0 },
                       { closeSignal.descriptor(), POLLIN, 0 },
                       { interrupt.descriptor(), POLLIN, 0 } };

    if (::poll(waits, 3, timeoutMs) == -1)
        return errno == EINTR ? Transfer { Transfer::idle } : Transfer { Transfer::failed, -1, errno };

    deviceEvents = waits[0].revents;

    if (deviceEvents & POLLNVAL)
        return { Transfer::failed, -1, EBADF };

    if ((deviceEvents & (events | hangUpEvents)) == 0)
        return { Transfer::idle };

    return { Transfer::moved };
}

SerialPort::Transfer SerialPort::readByte(uint8_t& byte, const WakeSignal& interrupt, int timeoutMs)
{
    const Loan loan(*this);
    short device = 0;

    if (const auto waited = waitForDevice(loan.descriptor, POLLIN, interrupt, timeoutMs, device);
        waited.outcome != Transfer::moved)
        return waited;

    const auto received = ::read(loan.descriptor, &byte, 1);

    if (received == 1)
        return { Transfer::moved, 1 };

    if (received == -1 && (errno == EAGAIN || errno == EINTR))
        return { Transfer::idle };

    // A read of 0 is the line's time-out, unless the peer hung up: then it is the end.
    if (received == 0 && (device & hangUpEvents) == 0)
        return { Transfer::idle };

    return { Transfer::failed, static_cast<int>(received), received == -1 ? errno : 0 };
}

bool SerialPort::hasPendingInput()
{
    const Loan loan(*this);
    int pending = 0;
    return loan.descriptor != -1 && ::ioctl(loan.descriptor, FIONREAD, &pending) == 0 && pending > 0;
}

SerialPort::Transfer SerialPort::writeSome(const void* data, int size, const WakeSignal& interrupt, int timeoutMs)
{
    const Loan loan(*this);
    short device = 0;

    // On a hang-up the write itself fails and says why.
    if (const auto waited = waitForDevice(loan.descriptor, POLLOUT, interrupt, timeoutMs, device);
        waited.outcome != Transfer::moved)
        return waited;

    const auto sent = ::write(loan.descriptor, data, static_cast<size_t>(size));

    if (sent > 0)
        return { Transfer::moved, static_cast<int>(sent) };

    if (sent == -1 && (errno == EAGAIN || errno == EINTR))
        return { Transfer::idle };

    return { Transfer::failed, static_cast<int>(sent), sent == -1 ? errno : 0 };
}

} // namespace IxaAudio
