#include "modes/start_files.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>

#include "app/state_file.h"
#include "modes/standard_streams.h"
#include "os/linux_atomic_file.h"
#include "os/linux_event_log.h"
#include "os/linux_journal_log.h"
#include "os/linux_notify_program.h"
#include "os/linux_read_file.h"

namespace talvex {
namespace {

// What --log and the settings key log name for the journal.
constexpr const char* journalLog = "journal";

// The settings file's entries as keys for the configuration screen, its
// modem keys, its notify program and device; empty on success, otherwise
// the message that names the file, the line and the rule. (Each check of
// this file says its outcome so: an empty text, or why not.)
std::string loadSettings(const std::string& path, StartOptions& start, FileNames& names) {
    std::string text, why;
    if (!readRegularFile(path, settingsFileMax, text, why)) return path + ": " + why;
    const ParsedSettings parsed = parseSettingsText(text);
    if (!parsed.entries)
        return path + ":" + (parsed.error.line > 0 ? std::to_string(parsed.error.line) + ":" : "") +
               " " + parsed.error.message;
    start.settingsSource = path;
    start.settingsKeys = settingsKeys(*parsed.entries);
    names.entries = *parsed.entries;
    start.modem = parsed.modem;
    names.notify = parsed.notify;
    names.device = parsed.device;
    names.log = parsed.log;
    return {};
}

// What --check finds of the state file, without changing anything: a run
// would take it up, or keep it as FILE.bad and begin afresh.
std::string stateFinding(const std::string& path) {
    std::string text, why;
    if (!readRegularFile(path, settingsFileMax, text, why))
        return why == std::strerror(ENOENT) ? "none yet: a run begins afresh and makes it" : why;
    const auto state = parseStateText(text, why);
    if (!state)
        return "does not read back (" + why + "): a run keeps it as " + path +
               ".bad and begins afresh";
    // A watch running on the file now (the service, most often) holds the
    // modem too: said, so that the device's finding below is understood.
    if (const auto holder = runLockHolder(path))
        return "reads back: " + std::to_string(state->callCount) +
               (state->callCount == 1 ? " call" : " calls") + "; a watch runs on it now (PID " +
               std::to_string(holder->pid) + ")";
    return "reads back: " + std::to_string(state->callCount) +
           (state->callCount == 1 ? " call" : " calls") +
           (state->page ? ", a page under way" : "") + "; a run takes it up";
}

// The log the run names: the option's over the settings file's (known once
// the file is read); "journal" is the journal's. Null with why set when it
// cannot be opened; null with why empty when none is named.
std::unique_ptr<EventSink> openLog(const std::string& named, std::string& why) {
    why.clear();
    if (named == journalLog) {
        try {
            return std::make_unique<LinuxJournalLog>();
        } catch (const std::exception& e) {
            why = e.what();
            return nullptr;
        }
    }
    if (named.empty()) return nullptr;
    auto log = LinuxEventLog::open(named, why);
    if (!log) why = "cannot open the log " + why;
    return log;
}

}  // namespace

void logStartFailure(EventSink* log, const std::string& cause, int status) {
    if (log) log->write({"start-failed", {{"cause", cause}, {"status", std::to_string(status)}}});
}

int openStartFiles(const Options& options, const char* build, StartFiles& files) {
    // What keeps the start from going on: said on standard error, and, for
    // a run or a test page, logged where the log named can be opened.
    const bool checking = options.action == Options::check;
    const auto failed = [&](int status, const std::string& message) {
        say(message);
        if (checking) return status;  // the log is the watch's
        std::string why;
        files.log = openLog(options.logFile.empty() ? files.names.log : options.logFile, why);
        logStartFailure(files.log.get(), message, status);
        return status;
    };
    const auto found = [checking](const std::string& label, const std::string& text) {
        if (checking) sayFinding(label, text);
    };
    if (checking && options.settingsFile.empty()) {
        say("option '--check' needs the settings file (-s FILE): the port and the speed come from "
            "it");
        sayLine("Try 'talvex --help' for more information.");
        return usageStatus;
    }
    StartOptions& start = files.start;
    start.build = build;
    std::string why;
    FileNames& fileNames = files.names;
    if (!options.settingsFile.empty()) why = loadSettings(options.settingsFile, start, fileNames);
    if (!why.empty()) return failed(usageStatus, why);
    if (!options.settingsFile.empty())
        found("settings", options.settingsFile + ": read, port " + fileNames.entries.port + " at " +
                              fileNames.entries.speed + " bit/s");
    // The modem's device named directly: the option's over the file's.
    files.device = options.device.empty() ? fileNames.device : options.device;
    // The program run at each event: the option's over the file's, found
    // now, so that one missing or not executable stops the run at once.
    if (const std::string& named =
            options.notifyProgram.empty() ? fileNames.notify : options.notifyProgram;
        !named.empty()) {
        files.notifyProgram = findNotifyProgram(named, why);
        if (files.notifyProgram.empty())
            return failed(usageStatus, "cannot run the notify program " + why);
        found("notify", files.notifyProgram + ": can be run");
    }
    // What would keep the save from replacing the file at the end: a FIFO
    // or a device where the file should be, a folder that cannot be written.
    if (!options.saveSettingsFile.empty()) {
        why = checkReplaceable(options.saveSettingsFile);
        if (!why.empty())
            return failed(usageStatus,
                          "cannot save the settings to " + options.saveSettingsFile + ": " + why);
        found("save settings", options.saveSettingsFile + ": can be written");
    }
    // The state file is replaced whole after every change: it must be
    // replaceable, as a saved settings file must.
    std::optional<StateStore>& stateStore = files.stateStore;
    if (!options.stateFile.empty()) {
        stateStore.emplace(options.stateFile, StateStore::Text{stateFileText, parseStateText});
        why = stateStore->check();
        if (!why.empty())
            return failed(usageStatus,
                          "cannot keep the state in " + options.stateFile + ": " + why);
        if (checking)
            found("state", options.stateFile + ": " + stateFinding(options.stateFile));
        else if (options.action != Options::testPage) {
            files.runLockNote =
                files.runLock.take(options.stateFile, static_cast<long long>(std::time(nullptr)));
            start.resumed = stateStore->takeUp();
        }
    }
    files.stateNote = stateStore ? stateStore->note() : std::string();
    // The log: the option's over the file's; "journal" is the journal's.
    const std::string& named = options.logFile.empty() ? fileNames.log : options.logFile;
    files.log = openLog(named, why);
    if (!files.log && !why.empty()) {
        say(why);
        return named == journalLog ? errorStatus : usageStatus;
    }
    if (files.log && named == journalLog) {
        const auto* journal = static_cast<const LinuxJournalLog*>(files.log.get());
        why = journal->reachable();
        found("log", "the journal at " + journal->socketPath() +
                         (why.empty() ? ": reached"
                                      : ": cannot be reached (" + why + "): its entries are lost"));
    } else if (files.log) {
        found("log", named + ": opened for appending");
    }
    return 0;
}

}  // namespace talvex
