// A platform between the program and the simulated machine that notes each
// attempt to open a serial port, so a test can see when and how often an
// opening was tried.
#pragma once

#include <memory>
#include <vector>

#include "sim/pass_through_platform.h"

namespace talvex::testing {

class OpenTap : public sim::PassThroughPlatform {
public:
    struct Attempt {
        Micros at;
        bool opened;
    };

    using PassThroughPlatform::PassThroughPlatform;

    OpenResult openSerial(int port, int baud) override {
        auto result = machine.openSerial(port, baud);
        attempts.push_back({machine.now(), result.device != nullptr});
        return result;
    }

    std::vector<Attempt> attempts;
};

}  // namespace talvex::testing
