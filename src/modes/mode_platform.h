// What the modes share of their Linux platform: one without a screen, and
// the device error said at the end.
#pragma once

#include <memory>
#include <string>

#include "os/linux_event_sink.h"
#include "os/linux_platform.h"
#include "watch/program.h"

namespace talvex {

// The Linux platform without a screen, for --check and --test-page, on the
// modem's device; null once what kept it from starting has been said (and
// logged, when a log is given).
std::unique_ptr<LinuxPlatform> headlessPlatform(const std::string& device,
                                                EventSink* log = nullptr);

// The last device error of a run as said at its exit, or empty.
std::string lastDeviceError(const Program& program, const std::string& device);

}  // namespace talvex
