// How a run begins beyond its screen: the build's name for the log, where
// the settings come from, and who hears of them once they are accepted.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shared/modem_options.h"
#include "shared/run_state.h"
#include "shared/settings.h"

namespace talvex {

struct StartOptions {
    std::string build = "unknown";
    std::string settingsSource = "keyboard";  // a settings file's path, or "keyboard"
    // Key texts put at the head of the type-ahead when the entry begins, so
    // the fields fill as if typed.
    std::vector<std::string> settingsKeys;
    // Called once the last entry has been accepted.
    std::function<void(const Settings&)> settingsAccepted;
    // The settings file's keys for the modem beyond the form's entries.
    ModemOptions modem;
    // The state an earlier run left (--state), taken up once the
    // configuration is accepted; and who hears of the state after every
    // change.
    std::optional<RunState> resumed;
    std::function<void(const RunState&)> stateChanged;
    // The status the run ends with, given the one its way out has: what is
    // outside the watch (a state or settings that could not be saved) may
    // make a 0 a failure. Asked once, as the exit is logged, so that the
    // log says the status the program exits with.
    std::function<int(int status)> exitStatus;
};

}  // namespace talvex
