// How long the platform's wait may sleep in one poll().
#pragma once

#include "seam/platform.h"

namespace talvex {

// One sleep never lasts longer than this: callers loop on their deadline,
// and a wall clock that jumps is noticed within it.
constexpr Micros maxSleep = 5'000'000;
// While a caller waits for DSR or CTS on lines that nothing signals.
constexpr Micros lineSleep = 20'000;

// The sleep for a wait until `deadline` at `now` (both on the wall clock),
// with the key decoder's pending Esc `keyDeadline` at `keyNow` (its own
// clock; kForever when none), and linePolling when modem lines are watched.
// Never negative.
Micros waitTimeout(Micros now, Micros deadline, Micros keyNow, Micros keyDeadline,
                   bool linePolling);

}  // namespace talvex
