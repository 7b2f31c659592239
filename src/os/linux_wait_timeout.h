// How long the platform's wait may sleep in one poll().
#pragma once

#include "seam/platform.h"

namespace talvex {

// While a caller waits for DSR or CTS on lines that nothing signals.
constexpr Micros lineSleep = 20'000;

// The sleep for a wait until `deadline` at `now`, both on the monotonic
// clock, with the key decoder's pending Esc `keyDeadline` (the same clock;
// kForever when none), and linePolling when modem lines are watched.
// Never negative; kForever when nothing but an arrival can end the wait.
// There is no other bound: a step of the wall clock wakes the poll through
// its own descriptor.
Micros waitTimeout(Micros now, Micros deadline, Micros keyDeadline, bool linePolling);

}  // namespace talvex
