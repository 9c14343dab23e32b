// Every wait the program makes goes through here, so that tests can take the time out
// of a sequence while the real program waits the full length.
#pragma once

class Waits
{
public:
    virtual ~Waits() = default;

    // Returns after ms milliseconds (at once for 0 or less). Any thread.
    virtual void waitMs(int ms) const = 0;
};

// Waits on the monotonic clock: a change of the wall clock neither shortens nor
// lengthens a wait, and no counter wraps.
class ClockWaits : public Waits
{
public:
    void waitMs(int ms) const override;
};
