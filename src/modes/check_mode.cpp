/*
 * Runs the modem check on a platform without a screen and turns its outcome into an exit status. A
 * signal comes before any result, then an answer; only after those are the fault and the problem
 * said.
 */
#include "app/exit_message.h"
#include "modes/mode_platform.h"
#include "modes/modes.h"
#include "modes/standard_streams.h"
#include "watch/modem_check.h"

namespace talvex {

// The check's own commands and replies are said, not logged: the log is
// the watch's.
int checkMode(StartFiles& files) {
    const std::string& device = files.device;
    std::unique_ptr<LinuxPlatform> platform = headlessPlatform(device);
    if (!platform) return errorStatus;
    ModemCheck check(*platform, files.names.entries.port, files.names.entries.speed,
                     files.start.modem, sayFinding);
    const ModemCheck::Outcome outcome = check.run();
    // Released before the signal is raised again, since a process that a signal ends runs no
    // destructors.
    platform.reset();
    if (outcome.signal != 0) reraiseSignal(outcome.signal);
    if (outcome.answered) return 0;
    if (outcome.fault) {
        const std::string message = deviceErrorMessage(*outcome.fault, !device.empty());
        if (!message.empty()) sayLine(message);
    }
    if (!outcome.problem.empty()) say(outcome.problem);
    return errorStatus;
}

}  // namespace talvex
