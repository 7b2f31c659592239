#include <cstdint>
#include <exception>
#include <functional>

#include "app/settings_file.h"
#include "app/state_file.h"
#include "modes/kept_state.h"
#include "modes/mode_platform.h"
#include "modes/modes.h"
#include "modes/standard_streams.h"
#include "os/linux_atomic_file.h"
#include "os/linux_notify_program.h"

namespace talvex {
namespace {

// Writes the accepted configuration, with the modem keys, the notify
// program and the device of the settings file the run was started with, for a later
// --settings; empty on success, otherwise why not. Values
// a file cannot hold (an end code that is a control or extended key, a
// number cut short to nothing) are not written: the file could not be read
// back.
std::string saveSettings(const std::string& path, const Settings& settings,
                         const ModemOptions& modem, const FileNames& names) {
    const std::string text =
        settingsFileText(entriesOf(settings), modem, names.notify, names.device, names.log);
    const ParsedSettings check = parseSettingsText(text);
    if (!check.entries) return check.error.message;
    return replaceFileAtomically(path, text);
}

}  // namespace

int watchMode(const Options& options, StartFiles& files) {
    StartOptions& start = files.start;
    std::optional<StateStore>& stateStore = files.stateStore;
    const std::string& stateNote = files.stateNote;
    std::unique_ptr<LinuxPlatform> platform;
    try {
        platform = makeLinuxPlatform();
    } catch (const std::exception& e) {
        say(e.what());
        logStartFailure(files.log.get(), e.what(), errorStatus);
        return errorStatus;
    }
    platform->setEventLog(std::move(files.log));
    platform->setDevice(files.device);

    std::string saveError;
    // The alarm times go into the state file's lock, for --status. A save
    // that fails leaves the screen alone: it goes to the log, and to
    // standard error at exit. The form has no field for the modem keys:
    // they are the settings file's, if the run read one.
    start.settingsAccepted = [&, modem = start.modem](const Settings& settings) {
        files.runLock.describe(settings.alarmTime[1].substr(0, 5),
                               settings.alarmTime[2].substr(0, 5));
        if (options.saveSettingsFile.empty()) return;
        const std::string why =
            saveSettings(options.saveSettingsFile, settings, modem, files.names);
        if (why.empty()) return;
        saveError = "cannot save the settings to " + options.saveSettingsFile + ": " + why;
        platform->logEvent(
            {"settings-not-saved", {{"file", options.saveSettingsFile}, {"cause", why}}});
    };
    // Another program on the same state file (or a folder where the lock
    // cannot be made) is said; the watch goes on, as it always has.
    if (!files.runLockNote.empty())
        platform->logEvent(
            {"state-lock-not-taken",
             {{"file", runLockPath(options.stateFile)}, {"cause", files.runLockNote}}});

    if (!stateNote.empty())
        platform->logEvent(
            {"state-not-taken-up", {{"file", options.stateFile}, {"cause", stateNote}}});
    // A failure to save is logged at the start of each episode of
    // failures, and so is its end; a state not on the disk is tried again
    // from the wakeups until it is.
    KeptState::Save save;
    if (stateStore) {
        save = [&](const RunState& state) {
            if (auto event = stateStore->save(state, platform->monotonic()))
                platform->logEvent(*event);
        };
        platform->setWakeupTask([&](Micros now) {
            if (auto event = stateStore->retry(now)) platform->logEvent(*event);
        });
    }
    KeptState kept(start.resumed, std::move(save));
    if (auto lost = kept.takeLostEvents()) platform->logEvent(*lost);
    if (stateStore) start.stateChanged = [&](const RunState& state) { kept.watchChanged(state); };
    if (!files.notifyProgram.empty()) {
        auto runner = std::make_unique<NotifyRunner>(files.notifyProgram);
        kept.numberEvents(*runner);
        platform->setNotifier(std::move(runner));
    }

    // Settings that were to be saved and are not make the run a failure,
    // also one that ended with Esc; so does a state still not on the disk
    // after a last try.
    start.exitStatus = [&](int status) {
        if (stateStore) {
            if (auto event = stateStore->retry(kForever)) platform->logEvent(*event);
        }
        const bool unsaved = !saveError.empty() || (stateStore && stateStore->unsaved());
        return status == 0 && unsaved ? errorStatus : status;
    };

    int status = errorStatus;
    std::string deviceMessage;
    {
        // The program, and with it the serial line, goes before the platform.
        Program program(*platform, Credits::builtIn(), std::move(start));
        try {
            status = program.run();
        } catch (const std::exception& e) {
            platform->restoreTerminal();
            say(e.what());
            status = errorStatus;
        }
        deviceMessage = lastDeviceError(program, files.device);
    }
    // The notify runs end while the state, which keeps their numbers, can
    // still be saved and its failure logged.
    platform->finishNotifier();
    const int signal = platform->endRequested();
    const std::string logLoss = platform->eventLogLoss();
    platform.reset();
    // The terminal is itself again: what is left to say goes below the frame.
    // The status is the one the exit logged.
    if (!saveError.empty()) say(saveError);
    if (!stateNote.empty()) say(stateNote);
    if (const std::string stateError = stateStore ? stateStore->error() : std::string();
        !stateError.empty())
        say(stateError);
    if (!deviceMessage.empty()) sayLine(deviceMessage);
    if (!logLoss.empty()) say(logLoss);
    if (signal != 0) reraiseSignal(signal);
    return status;
}

}  // namespace talvex
