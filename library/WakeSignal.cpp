#include "WakeSignal.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace IxaAudio
{

// Without an eventfd (descriptor -1) poll() ignores the entry and waits run to their
// time-out, which is slower but still correct.
WakeSignal::WakeSignal() : eventDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal()
{
    if (eventDescriptor != -1)
        ::close(eventDescriptor);
}

void WakeSignal::signal() const
{
    if (eventDescriptor == -1)
        return;

    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(eventDescriptor, &one, sizeof(one));
}

void WakeSignal::clear() const
{
    if (eventDescriptor == -1)
        return;

    uint64_t count = 0;
    [[maybe_unused]] auto taken = ::read(eventDescriptor, &count, sizeof(count));
}

} // namespace IxaAudio
