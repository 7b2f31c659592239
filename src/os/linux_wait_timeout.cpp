#include "os/linux_wait_timeout.h"

#include <algorithm>

namespace talvex {

namespace {

Micros until(Micros from, Micros to) {
    if (to <= from) return 0;
    Micros left = 0;
    if (__builtin_sub_overflow(to, from, &left)) return kForever;
    return left;
}

}  // namespace

Micros waitTimeout(Micros now, Micros deadline, Micros keyNow, Micros keyDeadline,
                   bool linePolling) {
    Micros sleep = std::min(until(now, deadline), maxSleep);
    sleep = std::min(sleep, until(keyNow, keyDeadline));
    if (linePolling) sleep = std::min(sleep, lineSleep);
    return sleep;
}

}  // namespace talvex
