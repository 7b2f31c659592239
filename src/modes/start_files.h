// The files a run is started with (the settings file, the notify program,
// the saved settings, the state file, the log), each checked before the
// terminal is touched; --check makes the same checks and says what each
// found.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "app/options.h"
#include "app/settings_file.h"
#include "os/linux_event_sink.h"
#include "os/linux_run_lock.h"
#include "os/linux_state_store.h"
#include "watch/start_options.h"

namespace talvex {

// A settings file is a handful of lines; anything larger is not one. The
// state file is read with the same limit.
constexpr std::size_t settingsFileMax = 64 * 1024;

// What the settings file names beside the form and the modem keys.
struct FileNames {
    SettingsEntries entries;  // the form's
    std::string notify;       // the program run at each event
    std::string device;       // the modem's device
    std::string log;          // "journal", or the log file
};

// Everything a mode is started with, once its files have passed.
struct StartFiles {
    StartOptions start;
    FileNames names;
    std::string device;         // the modem's device named directly, or empty
    std::string notifyProgram;  // the program run at each event as found, or empty
    std::optional<StateStore> stateStore;
    std::string stateNote;  // why the state file was not taken up, or empty
    // The watch's lock on its state file, taken before the file is taken
    // up, so that --status can tell it runs; why not, when it could not be.
    RunLock runLock;
    std::string runLockNote;
    std::unique_ptr<EventSink> log;
};

// The files of --check, --test-page or the watch opened into `files`;
// 0 once every one has passed, otherwise the exit status, with what is
// wrong said on standard error. `build` is the build's name for the log.
int openStartFiles(const Options& options, const char* build, StartFiles& files);

// A start of a run or a test page that fails with `status` once the log
// is open ("standard input is not a terminal"): "start-failed cause=
// status=" in the log, when there is one. openStartFiles logs its own
// failures so, opening the log named for it (the option's, or the settings
// file's once that was read) where it can; not for --check, whose log is
// the watch's.
void logStartFailure(EventSink* log, const std::string& cause, int status);

}  // namespace talvex
