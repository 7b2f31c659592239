/*
 * Builds the platform for modes without a screen, turning an exception at its start into a
 * message, a log entry and null, and words a run's last device fault.
 */
#include "modes/mode_platform.h"

#include <exception>

#include "app/exit_message.h"
#include "modes/standard_streams.h"
#include "modes/start_files.h"

namespace talvex {

std::unique_ptr<LinuxPlatform> headlessPlatform(const std::string& device, EventSink* log) {
    std::unique_ptr<LinuxPlatform> platform;
    try {
        platform = makeLinuxPlatform(LinuxPlatform::Screen::none);
    } catch (const std::exception& e) {
        say(e.what());
        logStartFailure(log, e.what(), errorStatus);
        return nullptr;
    }
    platform->setDevice(device);
    return platform;
}

std::string lastDeviceError(const Program& program, const std::string& device) {
    // Without a recorded fault there is nothing to dereference, hence the empty text.
    if (!program.recovery.lastFault) return {};
    return deviceErrorMessage(*program.recovery.lastFault, !device.empty());
}

}  // namespace talvex
