// The program's modes, each started from main once the command line is
// read: --status of a state file, and, once their files have passed,
// --check, --test-page and the watch. Each returns the exit status.
#pragma once

#include "app/options.h"
#include "modes/start_files.h"

namespace talvex {

// --status: what the state file holds, on standard output, as lines or as
// JSON. `outputClosed`: standard output was closed at the start.
int statusMode(const Options& options, bool outputClosed);

// --check: the modem's set-up on a platform without a screen. 0 when the
// modem answered OK; otherwise the cause on standard error, as at the exit
// of a run, and 1.
int checkMode(StartFiles& files);

// --test-page: the modem set up and one call page made at once on a
// platform without a screen, each event said on standard output as it is
// logged (and logged, and notified). 0 when the page was sent; otherwise
// 1, with the cause of a device error on standard error as at the exit of
// a run.
int testPageMode(StartFiles& files);

// The watch on the Linux platform, with its screen: the settings saved
// when accepted (--save-settings), the state kept (--state), each event
// notified; what is left to say goes to standard error once the terminal
// is itself again.
int watchMode(const Options& options, StartFiles& files);

}  // namespace talvex
