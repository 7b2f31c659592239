#include <cstdio>

#include "modes/mode_platform.h"
#include "modes/modes.h"
#include "modes/standard_streams.h"
#include "os/linux_notify_program.h"
#include "services/errors.h"
#include "text/log_line.h"
#include "text/printable.h"

namespace talvex {

// A test page keeps no state (the state file is neither taken up nor
// written): it is no part of a run's.
int testPageMode(StartFiles& files) {
    const std::string& device = files.device;
    std::unique_ptr<LinuxPlatform> platform = headlessPlatform(device, files.log.get());
    if (!platform) return errorStatus;
    platform->setEventLog(std::move(files.log));
    platform->setEcho([](const LogEvent& event) {
        std::fputs(printableText(eventText(event)).append("\n").c_str(), stdout);
        std::fflush(stdout);
    });
    if (!files.notifyProgram.empty())
        platform->setNotifier(std::make_unique<NotifyRunner>(files.notifyProgram));
    int status = errorStatus;
    std::string deviceMessage, problem;
    {
        Program program(*platform, Credits::builtIn(), std::move(files.start));
        status = program.runTestPage();
        deviceMessage = lastDeviceError(program, device);
        problem = program.testPageProblem();
    }
    const int signal = platform->endRequested();
    const std::string logLoss = platform->eventLogLoss();
    platform.reset();
    // Every reason for status 1 is said here too, not only on standard
    // output among the steps.
    if (status != 0 && !deviceMessage.empty()) sayLine(deviceMessage);
    // A device that cannot be opened is said by its error above.
    if (status == errorStatus && !problem.empty() &&
        (deviceMessage.empty() || problem != errorMessage(errDeviceUnavailable)))
        say(problem);
    if (!logLoss.empty()) say(logLoss);
    if (signal != 0) reraiseSignal(signal);
    return status;
}

}  // namespace talvex
