// The simulated machine seen the way a real one behaves: time goes on while
// the program works (every clock reading finds a microsecond more gone by)
// and a wait may end a little before its deadline. A loop that blocks again
// without looking at what it took in since its last check shows up here.
#pragma once

#include "sim/pass_through_platform.h"

namespace talvex::testing {

class EarlyWakePlatform : public sim::PassThroughPlatform {
public:
    using PassThroughPlatform::PassThroughPlatform;

    Micros now() override { return machine.now() + ++drift_; }
    Micros monotonic() override { return machine.monotonic() + ++drift_; }
    // Ends 2 microseconds early, so the readings just after it still lie
    // before the deadline and the one after those past it.
    void wait(Micros deadline) override { machine.wait(deadline - drift_ - 2); }

private:
    Micros drift_ = 0;
};

}  // namespace talvex::testing
