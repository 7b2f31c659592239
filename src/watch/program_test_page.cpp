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
        // A modem that did not take its set-up is not one to page with: the
        // code could go out as a telephone number.
        if (const auto& refused = link.setUpRefusal()) {
            testPageProblem_ = rt.serial.devicePath() + ": " +
                               (refused->command == "caller ID"
                                    ? std::string("the modem took none of the caller ID commands")
                                    : refused->command + ": " + replyPhrase(refused->reply)) +
                               "; no page was made";
            rt.platform.logEvent(
                {"test-page-not-made",
                 {{"command", refused->command}, {"result", reasonName(refused->reply)}}});
        } else {
            paging.buildDialCommands();
            Page test;
            test.test = true;
            rt.platform.logEvent({"page-begin", pageLogFields(test)});
            paging.testPage();
        }
        const auto& result = paging.lastResult();
        const bool sent = !link.setUpRefusal() && result && result->sent;
        if (!link.setUpRefusal() && !sent)
            testPageProblem_ =
                std::string("the test page failed") +
                (result && !result->reason.empty() ? " (" + result->reason + ")" : std::string()) +
                ": no code was sent";
        link.sendCommand(resetCommand);
        replies.awaitReply();
        rt.step("closeAllChannels", [&] { rt.closeAllChannels(); });
        rt.endProgram(logExit(sent ? 0 : 1, "test-page"));
    });
}

}  // namespace talvex
