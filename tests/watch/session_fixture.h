// A whole program on the simulated machine, with a configuration typed as a
// user would type it.
#pragma once

#include <string>

#include "sim/sim_machine.h"
#include "watch/program.h"

namespace talvex::testing {

using sim::seconds;

struct TypedConfig {
    std::string pagerNumber = "5551234";
    std::string endCode = "#";
    std::string returnNumber = "5559876";
    std::string alarm1 = "2358";
    std::string alarm2 = "2359";
    std::string returnDelay = "05";
    std::string port = "1";
    std::string speed = "2400";
    std::string keys() const {
        return pagerNumber + endCode + returnNumber + alarm1 + alarm2 + returnDelay + port + speed;
    }
};

class Session {
public:
    explicit Session(Micros start = sim::localMicros(2026, 12, 20, 10, 0, 0))
        : machine(start), program(machine, Credits{"IDENT LINE", "MAKER", "STREET 1", "CITY"}),
          start_(start) {}

    // Types the configuration once the form is up; returns when the last
    // key is typed.
    Micros typeConfig(const TypedConfig& c = {}, Micros from = seconds(6)) {
        return machine.type(start_ + from, c.keys(), seconds(0.1));
    }
    Micros at(double s) const { return start_ + seconds(s); }
    int run() { return status = program.run(); }

    sim::SimMachine machine;
    Program program;
    int status = -1;

private:
    Micros start_;
};

}  // namespace talvex::testing
