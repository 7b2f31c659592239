// What lay behind a device error: the device and the system's reason, for
// the log and for the message at exit.
#pragma once

#include <optional>
#include <string>

#include "seam/platform.h"

namespace talvex {

struct DeviceFault {
    int number = 0;
    int port = 0;                                     // 1 or 2; 0 before a port text was read
    std::optional<OpenFailure::Problem> openProblem;  // when an opening failed
    std::string device;
    std::string cause;
};

}  // namespace talvex
