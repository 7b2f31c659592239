// --test-page: one call page made at once, outside any watch.
#include "modem/commands.h"
#include "services/errors.h"
#include "watch/program.h"

namespace talvex {

int Program::runTestPage() {
    return runToEnd("test-page", [this] {
        rt.platform.logEvent({"start",
                              {{"version", kVersion},
                               {"build", options_.build},
                               {"settings", options_.settingsSource},
                               {"test-page", "yes"}}});
        config.setFixedSettings();
        rt.console.typeAheadFirst(options_.settingsKeys);
        config.enterSettings();
        logSettings();
        // A port that cannot be opened is not waited for: the test says so.
        link.startModemLink([this] {
            if (rt.traps.currentErrorNumber() == errDeviceUnavailable) {
                recovery.lastFault = rt.serial.faultBehind(errDeviceUnavailable);
                rt.endProgram(
                    logExit(1, "error", "error", std::string(errorMessage(errDeviceUnavailable))));
            }
            recovery.onDeviceError();
        });
        paging.buildDialCommands();
        rt.platform.logEvent({"page-begin", {{"for", "test"}}});
        paging.testPage();
        const bool sent = paging.lastResult() && paging.lastResult()->sent;
        link.sendCommand(resetCommand);
        replies.awaitReply();
        rt.step("closeAllChannels", [&] { rt.closeAllChannels(); });
        rt.endProgram(logExit(sent ? 0 : 1, "test-page"));
    });
}

}  // namespace talvex
