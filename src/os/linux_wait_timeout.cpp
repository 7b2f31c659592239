/*
 * Turns two monotonic deadlines and the need to poll modem lines into one sleep: each becomes a
 * distance from now, and the shortest wins.
 */
#include "os/linux_wait_timeout.h"

#include <algorithm>

namespace talvex {

namespace {

Micros until(Micros from, Micros to) {
    if (to <= from) return 0;
    // Tested before subtracting, because kForever minus now would pass for a finite sleep.
    if (to == kForever) return kForever;
    Micros left = 0;
    if (__builtin_sub_overflow(to, from, &left)) return kForever;
    return left;
}

}  // namespace

Micros waitTimeout(Micros now, Micros deadline, Micros keyDeadline, bool linePolling) {
    Micros sleep = std::min(until(now, deadline), until(now, keyDeadline));
    if (linePolling) sleep = std::min(sleep, lineSleep);
    return sleep;
}

}  // namespace talvex
