// Clock readings for the Linux backend.
#pragma once

#include "seam/platform.h"

namespace talvex {

// The wall clock in microseconds, shifted by the local UTC offset, so that
// the value / 1e6 mod 86400 is the local time of day.
Micros localWallMicros();

// A moment in seconds since 1970 UTC (a file's time, a PID's start) on the
// local wall clock, with the offset of that moment.
Micros localMicrosOfUtc(long long utcSeconds);
// The local UTC offset, in seconds east, at a moment of the local wall
// clock (what localWallMicros gives).
long utcOffsetAtLocal(Micros local);

// A clock that never jumps, for intervals.
Micros monotonicMicros();

// How long from now, at most `within` microseconds ahead, until the local
// UTC offset changes (daylight saving time begins or ends); `within` when
// it does not change in that time. A change of the offset steps the local
// wall clock without setting the system clock, so nothing else reports it.
// Never more than two days: a longer sleep is cut there and looks again.
Micros untilLocalOffsetChange(Micros within);
// The same from a given moment, in microseconds since 1970 UTC.
Micros offsetChangeAfter(Micros utcMicros, Micros within);

// Reports steps of the system's real-time clock (date -s, NTP, settimeofday)
// through a descriptor that polls readable when one has happened: a timer
// on CLOCK_REALTIME, armed far ahead with TFD_TIMER_CANCEL_ON_SET.
class WallStepWatch {
public:
    // Throws std::system_error when the timer cannot be made.
    WallStepWatch();
    ~WallStepWatch();
    WallStepWatch(const WallStepWatch&) = delete;
    WallStepWatch& operator=(const WallStepWatch&) = delete;

    int fd() const { return fd_; }
    // True when the clock was set since the last call; the timer is armed
    // again for the next step. Never blocks.
    bool takeStep();

private:
    void arm();

    int fd_ = -1;
};

}  // namespace talvex
