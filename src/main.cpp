// TALVEX: watches a modem's line for calls and pages when one comes in, and
// at two alarm times. Without arguments everything is typed on its
// configuration screen; the options take the settings from a file, save
// them, and keep a log of events.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "app/exit_message.h"
#include "app/options.h"
#include "app/settings_file.h"
#include "os/linux_atomic_file.h"
#include "os/linux_event_log.h"
#include "os/linux_platform.h"
#include "watch/program.h"

#ifndef TALVEX_BUILD
#define TALVEX_BUILD "unknown"
#endif

namespace {

constexpr int usageStatus = 2;

// The whole file, or false with why set.
bool readFile(const std::string& path, std::string& text, std::string& why) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) why = std::strerror(error);
    return !failed;
}

// The settings file's entries as keys for the configuration screen and its
// modem keys, or the message that names the file, the line and the rule.
bool loadSettings(const std::string& path, talvex::StartOptions& start, std::string& why) {
    std::string text;
    if (!readFile(path, text, why)) {
        why = path + ": " + why;
        return false;
    }
    const talvex::ParsedSettings parsed = talvex::parseSettingsText(text);
    if (!parsed.entries) {
        why = path + ":" + (parsed.error.line > 0 ? std::to_string(parsed.error.line) + ":" : "") +
              " " + parsed.error.message;
        return false;
    }
    start.settingsSource = path;
    start.settingsKeys = talvex::settingsKeys(*parsed.entries);
    start.modem = parsed.modem;
    return true;
}

// Writes the accepted configuration, with the modem keys the run was started
// with, for a later --settings; empty on success, otherwise why not. Values
// a file cannot hold (an end code that is a control or extended key, a
// number cut short to nothing) are not written: the file could not be read
// back.
std::string saveSettings(const std::string& path, const talvex::Settings& settings,
                         const talvex::ModemOptions& modem) {
    const std::string text = talvex::settingsFileText(talvex::entriesOf(settings), modem);
    const talvex::ParsedSettings check = talvex::parseSettingsText(text);
    if (!check.entries) return check.error.message;
    return talvex::replaceFileAtomically(path, text);
}

}  // namespace

int main(int argc, char** argv) {
    const talvex::Options options = talvex::parseOptions(argc, argv);
    switch (options.action) {
        case talvex::Options::help: std::fputs(talvex::usageText().c_str(), stdout); return 0;
        case talvex::Options::version:
            std::fputs(talvex::versionText(TALVEX_BUILD).c_str(), stdout);
            return 0;
        case talvex::Options::usageError:
            std::fprintf(stderr, "talvex: %s\nTry 'talvex --help' for more information.\n",
                         options.error.c_str());
            return usageStatus;
        case talvex::Options::run: break;
    }

    // Everything that can be wrong with the files is said before the
    // terminal is touched.
    talvex::StartOptions start;
    start.build = TALVEX_BUILD;
    std::string why;
    if (!options.settingsFile.empty() && !loadSettings(options.settingsFile, start, why)) {
        std::fprintf(stderr, "talvex: %s\n", why.c_str());
        return usageStatus;
    }
    std::unique_ptr<talvex::LinuxEventLog> log;
    if (!options.logFile.empty()) {
        log = talvex::LinuxEventLog::open(options.logFile, why);
        if (!log) {
            std::fprintf(stderr, "talvex: cannot open the log %s\n", why.c_str());
            return usageStatus;
        }
    }

    std::unique_ptr<talvex::LinuxPlatform> platform;
    try {
        platform = talvex::makeLinuxPlatform();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvex: %s\n", e.what());
        return 1;
    }
    platform->setEventLog(std::move(log));

    std::string saveError;
    if (!options.saveSettingsFile.empty()) {
        // A failure leaves the screen alone: it goes to the log, and to
        // standard error at exit. The form has no field for the modem keys:
        // they are the settings file's, if the run read one.
        start.settingsAccepted = [&, modem = start.modem](const talvex::Settings& settings) {
            const std::string why = saveSettings(options.saveSettingsFile, settings, modem);
            if (why.empty()) return;
            saveError = "cannot save the settings to " + options.saveSettingsFile + ": " + why;
            platform->logEvent(
                {"settings-not-saved", {{"file", options.saveSettingsFile}, {"cause", why}}});
        };
    }

    int status = 1;
    std::string deviceMessage;
    {
        // The program, and with it the serial line, goes before the platform.
        talvex::Program program(*platform, talvex::Credits::builtIn(), std::move(start));
        try {
            status = program.run();
        } catch (const std::exception& e) {
            platform->restoreTerminal();
            std::fprintf(stderr, "talvex: %s\n", e.what());
            status = 1;
        }
        if (program.recovery.lastFault)
            deviceMessage = talvex::deviceErrorMessage(*program.recovery.lastFault);
    }
    const int signal = platform->endRequested();
    platform.reset();
    // The terminal is itself again: what is left to say goes below the frame.
    if (!saveError.empty()) std::fprintf(stderr, "talvex: %s\n", saveError.c_str());
    if (!deviceMessage.empty()) std::fprintf(stderr, "%s\n", deviceMessage.c_str());
    if (signal != 0) talvex::reraiseSignal(signal);
    return status;
}
