#include "os/linux_clock.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace talvex {

namespace {

long offsetAt(time_t t) {
    tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

}  // namespace

Micros localWallMicros() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return (static_cast<Micros>(now.tv_sec) + local.tm_gmtoff) * 1'000'000 + now.tv_nsec / 1000;
}

Micros localMicrosOfUtc(long long utcSeconds) {
    return (utcSeconds + offsetAt(static_cast<time_t>(utcSeconds))) * 1'000'000;
}

// The UTC moment behind a local one is found from the offset now, then
// from the offset of that moment: two steps settle it, except in the hour
// a change of the offset repeats or skips, where either is as good.
long utcOffsetAtLocal(Micros local) {
    const long long seconds = local / 1'000'000;
    const long guess = offsetAt(static_cast<time_t>(seconds));
    const long first = offsetAt(static_cast<time_t>(seconds - guess));
    return offsetAt(static_cast<time_t>(seconds - first));
}

Micros monotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Micros>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

Micros untilLocalOffsetChange(Micros within) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return offsetChangeAfter(static_cast<Micros>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000,
                             within);
}

Micros offsetChangeAfter(Micros utcMicros, Micros within) {
    const time_t nowSec = static_cast<time_t>(utcMicros / 1'000'000);
    const long offset = offsetAt(nowSec);
    // Offsets change a few times a year and never twice within hours: probe
    // ahead in steps of six hours, then find the second by halving. Looking
    // further than two days is not worth it; a sleep that long is cut there
    // and looks again.
    constexpr time_t stride = 6 * 3600;
    constexpr Micros lookAhead = Micros{2} * 86'400'000'000;
    const Micros span = std::min(within, lookAhead);
    const time_t end = nowSec + static_cast<time_t>(span / 1'000'000) + 1;
    time_t lo = nowSec;  // has the offset of now
    time_t hi = 0;       // has another
    for (;;) {
        if (lo >= end) return span;
        const time_t t = std::min(lo + stride, end);
        if (offsetAt(t) != offset) {
            hi = t;
            break;
        }
        lo = t;
    }
    while (hi - lo > 1) {
        const time_t mid = lo + (hi - lo) / 2;
        if (offsetAt(mid) == offset)
            lo = mid;
        else
            hi = mid;
    }
    const Micros change = static_cast<Micros>(hi) * 1'000'000;
    return std::max<Micros>(0, std::min(span, change - utcMicros));
}

WallStepWatch::WallStepWatch() {
    fd_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
    arm();
}

WallStepWatch::~WallStepWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void WallStepWatch::arm() {
    // A century ahead, so that it never expires: only a set of the clock
    // ends it. Counted from now, so that a clock set beyond the old moment
    // does not find the timer expired again at every poll.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    itimerspec far{};
    far.it_value.tv_sec = now.tv_sec + static_cast<time_t>(100) * 365 * 86400;
    timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr);
}

bool WallStepWatch::takeStep() {
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
    if (n < 0 && errno == ECANCELED) {
        arm();
        return true;
    }
    // Expired after all (a clock set that far ahead): it must stay armed.
    if (n == static_cast<ssize_t>(sizeof expirations)) {
        arm();
        return true;
    }
    return false;
}

}  // namespace talvex
