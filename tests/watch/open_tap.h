// A platform between the program and the simulated machine that passes
// everything through and notes each attempt to open a serial port, so a
// test can see when and how often an opening was tried.
#pragma once

#include <memory>
#include <vector>

#include "sim/sim_machine.h"

namespace talvex::testing {

class OpenTap : public Platform {
public:
    struct Attempt {
        Micros at;
        bool opened;
    };

    explicit OpenTap(sim::SimMachine& m) : m_(m) {}

    Micros now() override { return m_.now(); }
    void wait(Micros deadline) override { m_.wait(deadline); }
    std::optional<KeyPress> takeKey() override { return m_.takeKey(); }
    void present(const Frame& frame) override { m_.present(frame); }
    void bell() override { m_.bell(); }
    void startTone(int hertz) override { m_.startTone(hertz); }
    void stopTone() override { m_.stopTone(); }
    int endRequested() override { return m_.endRequested(); }
    std::unique_ptr<SerialDevice> openSerial(int port, int baud, OpenFailure& why) override {
        auto device = m_.openSerial(port, baud, why);
        attempts.push_back({m_.now(), device != nullptr});
        return device;
    }

    std::vector<Attempt> attempts;

private:
    sim::SimMachine& m_;
};

}  // namespace talvex::testing
