/*
 * Waits 1.25 s from the current clock reading on a fresh simulated machine; virtual time may
 * overshoot by at most 20 ms.
 */
#include <gtest/gtest.h>

#include "services/runtime.h"
#include "sim/sim_machine.h"

namespace talvex {
namespace {

using sim::SimMachine;
using sim::seconds;

TEST(RuntimeSmoke, WaitElapsedAdvancesVirtualTime) {
    SimMachine m;
    Runtime rt(m);
    Micros t0 = m.now();
    rt.waitElapsed(rt.clock.secondsSinceMidnight(), 1.25f);
    EXPECT_GT(m.now() - t0, seconds(1.25));
    EXPECT_LE(m.now() - t0, seconds(1.27));
}

}  // namespace
}  // namespace talvex
