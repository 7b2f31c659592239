// The simulated machine seen the way a real one behaves: time goes on while
// the program works (every clock reading finds a microsecond more gone by)
// and a wait may end a little before its deadline. A loop that blocks again
// without looking at what it took in since its last check shows up here.
#pragma once

#include "sim/sim_machine.h"

namespace talvex::testing {

class EarlyWakePlatform : public Platform {
public:
    explicit EarlyWakePlatform(sim::SimMachine& m) : m_(m) {}

    Micros now() override { return m_.now() + ++drift_; }
    // Ends 2 microseconds early, so the readings just after it still lie
    // before the deadline and the one after those past it.
    void wait(Micros deadline) override { m_.wait(deadline - drift_ - 2); }
    std::optional<KeyPress> takeKey() override { return m_.takeKey(); }
    void present(const Frame& frame) override { m_.present(frame); }
    void bell() override { m_.bell(); }
    void startTone(int hertz) override { m_.startTone(hertz); }
    void stopTone() override { m_.stopTone(); }
    int endRequested() override { return m_.endRequested(); }
    std::unique_ptr<SerialDevice> openSerial(int port, int baud, OpenFailure& why) override {
        return m_.openSerial(port, baud, why);
    }

private:
    sim::SimMachine& m_;
    Micros drift_ = 0;
};

}  // namespace talvex::testing
