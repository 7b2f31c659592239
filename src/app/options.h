// The command line: GNU-style options read with getopt_long.
#pragma once

#include <string>

namespace talvex {

struct Options {
    // run: the watch; check: the files and the modem's set-up, then exit;
    // status: what the state file holds, printed; testPage: the modem set
    // up and one call page made at once, then exit.
    enum Action { run, help, version, usageError, check, status, testPage };
    Action action = run;
    std::string settingsFile;      // --settings, empty for the keyboard
    std::string saveSettingsFile;  // --save-settings
    std::string logFile;           // --log
    std::string stateFile;         // --state, or the file of --status
    bool json = false;             // --json: --status as one JSON object
    std::string notifyProgram;     // --notify: run at each event; over the settings file's
    std::string device;            // --device: the modem's device; over the settings file's
    std::string error;             // for usageError: what was wrong
};

Options parseOptions(int argc, char** argv);

// The text of --help, and of --version for the build.
std::string usageText();
std::string versionText(const std::string& build);

}  // namespace talvex
