// A runtime over a fresh simulated machine, and the few moves every service
// test needs: letting virtual time pass and catching an error number.
#pragma once

#include <gtest/gtest.h>

#include "services/runtime.h"
#include "sim/sim_machine.h"

namespace talvex::test {

using sim::seconds;

struct ServicesTest : ::testing::Test {
    sim::SimMachine m;
    Runtime rt{m};

    // Lets virtual time pass: arrivals are taken in, no check point runs.
    void pass(Micros d) {
        Micros end = m.monotonic() + d;
        while (m.monotonic() < end) rt.sleepUntil(end);
    }
    // A key press arriving a millisecond from now, taken in.
    void press(const KeyPress& k) {
        m.press(m.monotonic() + 1000, k);
        pass(1000);
    }
};

// The number of the DeviceError that f throws, or 0 when it throws none.
template <class F>
int errorOf(F&& f) {
    try {
        f();
    } catch (const DeviceError& e) {
        return e.number;
    }
    return 0;
}

}  // namespace talvex::test
