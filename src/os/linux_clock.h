// Clock readings for the Linux backend.
#pragma once

#include "seam/platform.h"

namespace talvex {

// The wall clock in microseconds, shifted by the local UTC offset, so that
// the value / 1e6 mod 86400 is the local time of day.
Micros localWallMicros();

// A clock that never jumps, for intervals (the lone-Esc time-out).
Micros monotonicMicros();

}  // namespace talvex
