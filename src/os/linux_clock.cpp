#include "os/linux_clock.h"

#include <time.h>

namespace talvex {

Micros localWallMicros() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return (static_cast<Micros>(now.tv_sec) + local.tm_gmtoff) * 1'000'000 + now.tv_nsec / 1000;
}

Micros monotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Micros>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

}  // namespace talvex
