// A platform between the program and the simulated machine that passes
// everything through; tests derive from it to change or watch one call.
#pragma once

#include <memory>

#include "sim/sim_machine.h"

namespace talvex::sim {

class PassThroughPlatform : public Platform {
public:
    explicit PassThroughPlatform(SimMachine& m) : machine(m) {}

    Micros now() override { return machine.now(); }
    Micros monotonic() override { return machine.monotonic(); }
    void wait(Micros deadline) override { machine.wait(deadline); }
    std::optional<KeyPress> takeKey() override { return machine.takeKey(); }
    void present(const Frame& frame) override { machine.present(frame); }
    void bell() override { machine.bell(); }
    void startTone(int hertz) override { machine.startTone(hertz); }
    void stopTone() override { machine.stopTone(); }
    int endRequested() override { return machine.endRequested(); }
    void logEvent(const LogEvent& event) override { machine.logEvent(event); }
    void reportStatus(const std::string& status, bool watching) override {
        machine.reportStatus(status, watching);
    }
    void reportEnding() override { machine.reportEnding(); }
    OpenResult openSerial(int port, int baud) override { return machine.openSerial(port, baud); }

protected:
    SimMachine& machine;
};

}  // namespace talvex::sim
