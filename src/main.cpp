// TALVEX: watches a modem's line for calls and pages when one comes in, and
// at two alarm times. Without arguments everything is typed on its
// configuration screen; the options take the settings from a file, save
// them, and keep a log of events.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/exit_message.h"
#include "app/options.h"
#include "app/settings_file.h"
#include "app/state_file.h"
#include "app/status_report.h"
#include "os/linux_atomic_file.h"
#include "os/linux_clock.h"
#include "os/linux_event_log.h"
#include "os/linux_journal_log.h"
#include "os/linux_notify_program.h"
#include "os/linux_platform.h"
#include "os/linux_read_file.h"
#include "os/linux_standard_fds.h"
#include "os/linux_state_store.h"
#include "services/clock.h"
#include "text/log_line.h"
#include "text/printable.h"
#include "watch/modem_check.h"
#include "watch/program.h"

#ifndef TALVEX_BUILD
#define TALVEX_BUILD "unknown"
#endif

namespace {

constexpr int usageStatus = 2;
constexpr int errorStatus = 1;
// What --log and the settings key log name for the journal.
constexpr const char* journalLog = "journal";
// A settings file is a handful of lines; anything larger is not one.
constexpr std::size_t settingsFileMax = 64 * 1024;

// Every line for standard error goes through here. The names in it are the
// user's (files, devices, options), and any of their bytes could be a
// control of the terminal the line is shown on: those are shown as \xHH.
void sayLine(const std::string& line) {
    std::fputs((talvex::printableText(line) + "\n").c_str(), stderr);
}

void say(const std::string& text) { sayLine("talvex: " + text); }

// The text of --help, --version or --status on standard output, and the
// status: 0, or 1 when it could not be written (a full disk, a closed
// descriptor), which is said on standard error. `closed`: standard output
// was closed when the program started, and /dev/null stands in for it.
int writeToStandardOutput(const std::string& text, bool closed) {
    if (closed) {
        say(std::string("write error: ") + std::strerror(EBADF));
        return errorStatus;
    }
    int error = 0;
    if (std::fputs(text.c_str(), stdout) == EOF) error = errno;
    if (std::fflush(stdout) != 0 && error == 0) error = errno;
    const bool failed = std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0 && error == 0) error = errno;
    if (error == 0 && !failed) return 0;
    say(std::string("write error: ") + std::strerror(error != 0 ? error : EIO));
    return errorStatus;
}

// What the settings file names beside the form and the modem keys.
struct FileNames {
    talvex::SettingsEntries entries;  // the form's
    std::string notify;               // the program run at each event
    std::string device;               // the modem's device
    std::string log;                  // "journal", or the log file
};

// The settings file's entries as keys for the configuration screen, its
// modem keys, its notify program and device; empty on success, otherwise
// the message that names the file, the line and the rule. (Each check of
// this file says its outcome so: an empty text, or why not.)
std::string loadSettings(const std::string& path, talvex::StartOptions& start, FileNames& names) {
    std::string text, why;
    if (!talvex::readRegularFile(path, settingsFileMax, text, why)) return path + ": " + why;
    const talvex::ParsedSettings parsed = talvex::parseSettingsText(text);
    if (!parsed.entries)
        return path + ":" + (parsed.error.line > 0 ? std::to_string(parsed.error.line) + ":" : "") +
               " " + parsed.error.message;
    start.settingsSource = path;
    start.settingsKeys = talvex::settingsKeys(*parsed.entries);
    names.entries = *parsed.entries;
    start.modem = parsed.modem;
    names.notify = parsed.notify;
    names.device = parsed.device;
    names.log = parsed.log;
    return {};
}

// Writes the accepted configuration, with the modem keys, the notify
// program and the device of the settings file the run was started with, for a later
// --settings; empty on success, otherwise why not. Values
// a file cannot hold (an end code that is a control or extended key, a
// number cut short to nothing) are not written: the file could not be read
// back.
std::string saveSettings(const std::string& path, const talvex::Settings& settings,
                         const talvex::ModemOptions& modem, const FileNames& names) {
    const std::string text = talvex::settingsFileText(talvex::entriesOf(settings), modem,
                                                      names.notify, names.device, names.log);
    const talvex::ParsedSettings check = talvex::parseSettingsText(text);
    if (!check.entries) return check.error.message;
    return talvex::replaceFileAtomically(path, text);
}

// --status: what the state file holds, on standard output, as lines or as
// JSON. Read as any other reader would: a running program is not touched,
// and its file, replaced whole, is always one state or the one before.
int printStatus(const talvex::Options& options, bool outputClosed) {
    std::string text, why;
    std::optional<talvex::RunState> state;
    if (talvex::readRegularFile(options.stateFile, settingsFileMax, text, why))
        state = talvex::parseStateText(text, why);
    if (!state) {
        say(options.stateFile + ": " + why);
        return errorStatus;
    }
    const auto lines = talvex::statusLines(*state, options.stateFile,
                                           talvex::Clock::dateTextAt(talvex::localWallMicros()));
    return writeToStandardOutput(
        options.json ? talvex::statusJson(lines) : talvex::statusText(lines), outputClosed);
}

// One finding of --check on standard output, as it is made: "label: text".
void sayFinding(const std::string& label, const std::string& text) {
    std::fputs(talvex::printableText(label + ": " + text).append("\n").c_str(), stdout);
    std::fflush(stdout);
}

// What --check finds of the state file, without changing anything: a run
// would take it up, or keep it as FILE.bad and begin afresh.
std::string stateFinding(const std::string& path) {
    std::string text, why;
    if (!talvex::readRegularFile(path, settingsFileMax, text, why))
        return why == std::strerror(ENOENT) ? "none yet: a run begins afresh and makes it" : why;
    const auto state = talvex::parseStateText(text, why);
    if (!state)
        return "does not read back (" + why + "): a run keeps it as " + path +
               ".bad and begins afresh";
    return "reads back: " + std::to_string(state->callCount) +
           (state->callCount == 1 ? " call" : " calls") +
           (state->page ? ", a page under way" : "") + "; a run takes it up";
}

// The Linux platform without a screen, for --check and --test-page, on the
// modem's device; null once what kept it from starting has been said.
std::unique_ptr<talvex::LinuxPlatform> headlessPlatform(const std::string& device) {
    std::unique_ptr<talvex::LinuxPlatform> platform;
    try {
        platform = talvex::makeLinuxPlatform(talvex::LinuxPlatform::Screen::none);
    } catch (const std::exception& e) {
        say(e.what());
        return nullptr;
    }
    platform->setDevice(device);
    return platform;
}

// --check, once every file has passed: the modem's set-up on a platform
// without a screen. 0 when the modem answered OK; otherwise the cause on
// standard error, as at the exit of a run, and 1.
int checkModem(const talvex::SettingsEntries& entries, const talvex::ModemOptions& modem,
               const std::string& device) {
    std::unique_ptr<talvex::LinuxPlatform> platform = headlessPlatform(device);
    if (!platform) return errorStatus;
    talvex::ModemCheck check(*platform, entries.port, entries.speed, modem, sayFinding);
    const talvex::ModemCheck::Outcome outcome = check.run();
    platform.reset();
    if (outcome.signal != 0) talvex::reraiseSignal(outcome.signal);
    if (outcome.answered) return 0;
    if (outcome.fault) {
        const std::string message = talvex::deviceErrorMessage(*outcome.fault, !device.empty());
        if (!message.empty()) sayLine(message);
    }
    if (!outcome.problem.empty()) say(outcome.problem);
    return errorStatus;
}

// The last device error of a run as said at its exit, or empty.
std::string lastDeviceError(const talvex::Program& program, const std::string& device) {
    if (!program.recovery.lastFault) return {};
    return talvex::deviceErrorMessage(*program.recovery.lastFault, !device.empty());
}

// --test-page, once every file has passed: the modem set up and one call
// page made at once on a platform without a screen, each event said on
// standard output as it is logged (and logged, and notified). 0 when the
// page was sent; otherwise 1, with the cause of a device error on
// standard error as at the exit of a run.
int testPage(talvex::StartOptions start, std::unique_ptr<talvex::EventSink> log,
             const std::string& device, const std::string& notifyProgram) {
    std::unique_ptr<talvex::LinuxPlatform> platform = headlessPlatform(device);
    if (!platform) return errorStatus;
    platform->setEventLog(std::move(log));
    platform->setEcho([](const talvex::LogEvent& event) {
        std::fputs(talvex::printableText(talvex::eventText(event)).append("\n").c_str(), stdout);
        std::fflush(stdout);
    });
    if (!notifyProgram.empty())
        platform->setNotifier(std::make_unique<talvex::NotifyRunner>(notifyProgram));
    int status = errorStatus;
    std::string deviceMessage;
    {
        talvex::Program program(*platform, talvex::Credits::builtIn(), std::move(start));
        status = program.runTestPage();
        deviceMessage = lastDeviceError(program, device);
    }
    const int signal = platform->endRequested();
    const std::string logLoss = platform->eventLogLoss();
    platform.reset();
    if (status != 0 && !deviceMessage.empty()) sayLine(deviceMessage);
    if (!logLoss.empty()) say(logLoss);
    if (signal != 0) talvex::reraiseSignal(signal);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a file opened as descriptor 1 or 2 would
    // get the screen or the messages. Where not even /dev/null opens there
    // is nothing sensible to go on with, nor anywhere to say so.
    const talvex::MissingDescriptors missing = talvex::openMissingStandardDescriptors();
    if (!missing.opened) return errorStatus;
    const bool outputClosed = missing.wasClosed(STDOUT_FILENO);
    const talvex::Options options = talvex::parseOptions(argc, argv);
    switch (options.action) {
        case talvex::Options::help:
            return writeToStandardOutput(talvex::usageText(), outputClosed);
        case talvex::Options::version:
            return writeToStandardOutput(talvex::versionText(TALVEX_BUILD), outputClosed);
        case talvex::Options::usageError:
            say(options.error);
            sayLine("Try 'talvex --help' for more information.");
            return usageStatus;
        case talvex::Options::status:
            return printStatus(options, outputClosed);
        case talvex::Options::check:
        case talvex::Options::testPage:
        case talvex::Options::run:
            break;
    }

    // Everything that can be wrong with the files is said before the
    // terminal is touched. --check makes the same checks, and says what
    // each found.
    const bool checking = options.action == talvex::Options::check;
    const auto found = [checking](const std::string& label, const std::string& text) {
        if (checking) sayFinding(label, text);
    };
    if (checking && options.settingsFile.empty()) {
        say("option '--check' needs the settings file (-s FILE): the port and the speed come from "
            "it");
        sayLine("Try 'talvex --help' for more information.");
        return usageStatus;
    }
    talvex::StartOptions start;
    start.build = TALVEX_BUILD;
    std::string why;
    FileNames fileNames;
    if (!options.settingsFile.empty()) why = loadSettings(options.settingsFile, start, fileNames);
    if (!why.empty()) {
        say(why);
        return usageStatus;
    }
    if (!options.settingsFile.empty())
        found("settings", options.settingsFile + ": read, port " + fileNames.entries.port + " at " +
                              fileNames.entries.speed + " bit/s");
    // The modem's device named directly: the option's over the file's.
    const std::string device = options.device.empty() ? fileNames.device : options.device;
    // The program run at each event: the option's over the file's, found
    // now, so that one missing or not executable stops the run at once.
    std::string notifyProgram;
    if (const std::string& named =
            options.notifyProgram.empty() ? fileNames.notify : options.notifyProgram;
        !named.empty()) {
        notifyProgram = talvex::findNotifyProgram(named, why);
        if (notifyProgram.empty()) {
            say("cannot run the notify program " + why);
            return usageStatus;
        }
        found("notify", notifyProgram + ": can be run");
    }
    // What would keep the save from replacing the file at the end: a FIFO
    // or a device where the file should be, a folder that cannot be written.
    if (!options.saveSettingsFile.empty()) {
        why = talvex::checkReplaceable(options.saveSettingsFile);
        if (!why.empty()) {
            say("cannot save the settings to " + options.saveSettingsFile + ": " + why);
            return usageStatus;
        }
        found("save settings", options.saveSettingsFile + ": can be written");
    }
    // The state file is replaced whole after every change: it must be
    // replaceable, as a saved settings file must.
    std::optional<talvex::StateStore> stateStore;
    if (!options.stateFile.empty()) {
        stateStore.emplace(options.stateFile,
                           talvex::StateStore::Text{talvex::stateFileText, talvex::parseStateText});
        why = stateStore->check();
        if (!why.empty()) {
            say("cannot keep the state in " + options.stateFile + ": " + why);
            return usageStatus;
        }
        if (checking)
            found("state", options.stateFile + ": " + stateFinding(options.stateFile));
        else if (options.action != talvex::Options::testPage)
            start.resumed = stateStore->takeUp();
    }
    const std::string stateNote = stateStore ? stateStore->note() : std::string();
    // The log: the option's over the file's; "journal" is the journal's.
    std::unique_ptr<talvex::EventSink> log;
    if (const std::string& named = options.logFile.empty() ? fileNames.log : options.logFile;
        named == journalLog) {
        try {
            auto journal = std::make_unique<talvex::LinuxJournalLog>();
            why = journal->reachable();
            found("log",
                  "the journal at " + journal->socketPath() +
                      (why.empty() ? ": reached"
                                   : ": cannot be reached (" + why + "): its entries are lost"));
            log = std::move(journal);
        } catch (const std::exception& e) {
            say(e.what());
            return errorStatus;
        }
    } else if (!named.empty()) {
        log = talvex::LinuxEventLog::open(named, why);
        if (!log) {
            say("cannot open the log " + why);
            return usageStatus;
        }
        found("log", named + ": opened for appending");
    }
    // The check's own commands and replies are said, not logged: the log is
    // the watch's.
    if (checking) return checkModem(fileNames.entries, start.modem, device);
    // A test page keeps no state (the state file is neither taken up nor
    // written): it is no part of a run's.
    if (options.action == talvex::Options::testPage)
        return testPage(std::move(start), std::move(log), device, notifyProgram);

    std::unique_ptr<talvex::LinuxPlatform> platform;
    try {
        platform = talvex::makeLinuxPlatform();
    } catch (const std::exception& e) {
        say(e.what());
        return errorStatus;
    }
    platform->setEventLog(std::move(log));
    platform->setDevice(device);

    std::string saveError;
    if (!options.saveSettingsFile.empty()) {
        // A failure leaves the screen alone: it goes to the log, and to
        // standard error at exit. The form has no field for the modem keys:
        // they are the settings file's, if the run read one.
        start.settingsAccepted = [&, modem = start.modem](const talvex::Settings& settings) {
            const std::string why =
                saveSettings(options.saveSettingsFile, settings, modem, fileNames);
            if (why.empty()) return;
            saveError = "cannot save the settings to " + options.saveSettingsFile + ": " + why;
            platform->logEvent(
                {"settings-not-saved", {{"file", options.saveSettingsFile}, {"cause", why}}});
        };
    }

    if (!stateNote.empty())
        platform->logEvent(
            {"state-not-taken-up", {{"file", options.stateFile}, {"cause", stateNote}}});
    // The state as the watch last handed it out, with the number of the
    // last event notified, which is the notify runner's.
    talvex::RunState kept = start.resumed.value_or(talvex::RunState{});
    std::function<void()> keepState;
    if (stateStore) {
        // A failure is logged at the start of each episode of failures, and
        // said at exit; a later success does not undo it.
        keepState = [&] {
            if (auto event = stateStore->save(kept, platform->monotonic()))
                platform->logEvent(*event);
        };
        start.stateChanged = [&](const talvex::RunState& state) {
            const std::uint64_t seq = kept.notifySeq;
            kept = state;
            kept.notifySeq = seq;
            keepState();
        };
    }
    if (!notifyProgram.empty()) {
        // Each event's number is kept before its run can start: a restart
        // never gives one again, even after a crash.
        auto runner = std::make_unique<talvex::NotifyRunner>(notifyProgram);
        runner->numberAfter(kept.notifySeq, [&](std::uint64_t seq) {
            kept.notifySeq = seq;
            if (keepState) keepState();
        });
        platform->setNotifier(std::move(runner));
    }

    int status = errorStatus;
    std::string deviceMessage;
    {
        // The program, and with it the serial line, goes before the platform.
        talvex::Program program(*platform, talvex::Credits::builtIn(), std::move(start));
        try {
            status = program.run();
        } catch (const std::exception& e) {
            platform->restoreTerminal();
            say(e.what());
            status = errorStatus;
        }
        deviceMessage = lastDeviceError(program, device);
    }
    const int signal = platform->endRequested();
    const std::string logLoss = platform->eventLogLoss();
    platform.reset();
    // The terminal is itself again: what is left to say goes below the frame.
    // Settings that were to be saved and are not make the run a failure,
    // also one that ended with Esc.
    if (!saveError.empty()) {
        say(saveError);
        if (status == 0) status = errorStatus;
    }
    if (!stateNote.empty()) say(stateNote);
    if (const std::string stateError = stateStore ? stateStore->error() : std::string();
        !stateError.empty()) {
        say(stateError);
        if (status == 0) status = errorStatus;
    }
    if (!deviceMessage.empty()) sayLine(deviceMessage);
    if (!logLoss.empty()) say(logLoss);
    if (signal != 0) talvex::reraiseSignal(signal);
    return status;
}
