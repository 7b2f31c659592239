// The time of day as the program reads it: seconds since midnight with
// hundredths as a 32-bit real, the time-of-day and date texts, and the PC
// timer tick that trap intervals and tone lengths are counted in.
//
// Two clocks stand behind it. The local wall clock gives what the screen
// shows and compares; it may step (daylight saving time, NTP, date -s).
// Intervals are measured on the monotonic clock, read the same way: its
// readings are set once, at start, to read as the wall clock did then, so
// that on a day without steps a steady reading equals the time of day's,
// and a wait of n seconds ends n seconds after it began, whatever the wall
// clock does meanwhile.
#pragma once

#include <string>

#include "seam/platform.h"

namespace talvex {

constexpr Micros kMicrosPerDay = 86'400'000'000;
constexpr Micros kMicrosPerHundredth = 10'000;
// One PC timer tick: 65536 / 1193180 s, about 54.9 ms.
constexpr double kTickMicros = 65536.0 * 1e6 / 1193180.0;

class Clock {
public:
    explicit Clock(Platform& platform)
        : platform_(platform), intervalOrigin_(platform.now() - platform.monotonic()) {}

    // --- the wall clock, for what the screen shows --------------------------
    float secondsSinceMidnight() const { return readingAt(platform_.now()); }
    std::string timeOfDayText() const { return timeOfDayTextAt(platform_.now()); }
    std::string dateText() const { return dateTextAt(platform_.now()); }

    // The monotonic deadline of a moment on the wall clock, taken from the
    // distance between them now; kForever stays kForever. A step of the
    // wall clock makes it stale: the platform's wait ends on a step, and
    // the caller works it out again.
    Micros monotonicDeadlineOf(Micros wallMoment) const {
        if (wallMoment == kForever) return kForever;
        return platform_.monotonic() + (wallMoment - platform_.now());
    }

    // --- the monotonic clock, for intervals --------------------------------
    // The monotonic clock on the wall clock's scale of start-up.
    Micros steadyMicros() const { return platform_.monotonic() + intervalOrigin_; }
    // Seconds since midnight on that scale: the reading every interval is
    // measured with.
    float steadySecondsOfDay() const { return readingAt(steadyMicros()); }
    // The monotonic deadline of a moment on that scale.
    Micros monotonicOf(Micros intervalMoment) const {
        return intervalMoment == kForever ? kForever : intervalMoment - intervalOrigin_;
    }

    static float readingAt(Micros t);
    static std::string timeOfDayTextAt(Micros t);
    static std::string dateTextAt(Micros t);

    // Seconds between two readings. Across midnight the plain difference is
    // negative; a day is added so that waits spanning midnight still end.
    static float elapsed(float start, float now);

    // Ticks of a periodic interval of n seconds: 18 n + n / 5 rounded
    // (down for a remainder of 0..2, up for 3..4). 15 s gives 273.
    static long intervalTicks(long seconds);

    // The first hundredth boundary after `after`, at most `horizon` ahead,
    // whose reading satisfies pred; the horizon itself if none does. This is
    // how a clock poll learns when its outcome can next change, so that it
    // can block until then instead of spinning.
    template <class Pred>
    static Micros firstMomentWhere(Micros after, Micros horizon, Pred pred) {
        Micros t = (after / kMicrosPerHundredth + 1) * kMicrosPerHundredth;
        Micros end = after + horizon;
        for (; t < end; t += kMicrosPerHundredth) {
            if (pred(readingAt(t))) return t;
        }
        return end;
    }

private:
    Platform& platform_;
    Micros intervalOrigin_;
};

}  // namespace talvex
