// A descriptor that poll() can wait on beside a device, so that another thread can cut
// the wait short (an eventfd).
#pragma once

namespace IxaAudio
{

class WakeSignal
{
public:
    WakeSignal();
    ~WakeSignal();

    void signal() const;
    void clear() const;
    int descriptor() const { return eventDescriptor; }

    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

private:
    int eventDescriptor;
};

} // namespace IxaAudio
