// The settings file: the eight entries of the configuration screen as
// `key = value` lines, read for --settings and written for --save-settings,
// and optional keys that the screen has no field for: how the modem is
// driven (dial-mode, modem-init, caller-id, page-code), the tries of a
// page (page-retries, page-retry-delay), the program run at each event
// (notify), the modem's device named directly (device) and where the
// events are logged (log).
// Pure text in, text out; reading and writing the file is the caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/form_fields.h"
#include "shared/modem_options.h"

namespace talvex {

struct Settings;

// The entries as their fields take them.
struct SettingsEntries {
    std::string pagerNumber;   // 1 to 7 digits
    std::string pagerEndCode;  // one printable ASCII character
    std::string returnNumber;  // 1 to 7 digits
    std::string alarm1;        // HH:MM
    std::string alarm2;        // HH:MM
    std::string returnDelay;   // 0 to 99, one or two digits
    std::string port;          // 1 or 2
    std::string speed;         // 300, 1200 or 2400
    // The entry's text by the form's table.
    std::string& operator[](FormEntry entry);
    const std::string& operator[](FormEntry entry) const {
        return const_cast<SettingsEntries&>(*this)[entry];
    }
    friend bool operator==(const SettingsEntries&, const SettingsEntries&) = default;
};

struct SettingsFileError {
    int line = 0;  // 0 when the error concerns the whole file
    // "alarm-1: the hour must be 00 to 23"; a key from the file is shown
    // with its bytes outside printable ASCII as \xHH ("unknown key 'k\x1B'").
    std::string message;
};

struct ParsedSettings {
    std::optional<SettingsEntries> entries;
    SettingsFileError error;  // when entries is empty
    // From the optional keys; their defaults (held, no command, no caller
    // ID, the return number paged) when absent.
    ModemOptions modem;
    std::string notify;  // the program run at each event; empty: none
    std::string device;  // the modem's device, whatever the port; empty: the port's
    std::string log;     // "journal", or the log file; empty: no log
};

// The optional keys' values:
//   dial-mode   held or one-string
//   modem-init  printable ASCII, beginning with AT in either case (AT, at,
//               At, aT), at most 60 characters
//   caller-id   on, off (as if absent), or a command as modem-init takes
//   page-code   return or caller
//   notify      an absolute path, or a name without '/' (looked up on PATH
//               when the run starts); no control characters
//   page-retries      0 to 9: more tries of a page whose dial failed
//   page-retry-delay  30 to 3600 seconds before each of them
//   device      an absolute path; no control characters
//   log         journal, or an absolute path; no control characters
// A UTF-8 byte-order mark at the very start is skipped.
ParsedSettings parseSettingsText(std::string_view text);

// The file text for the entries, which parseSettingsText reads back. The
// optional keys are written only when they differ from their defaults, so
// the text of a configuration without them holds the form's eight keys only.
std::string settingsFileText(const SettingsEntries& entries, const ModemOptions& modem = {},
                             const std::string& notify = {}, const std::string& device = {},
                             const std::string& log = {});

// The entries of a configuration accepted on the screen.
SettingsEntries entriesOf(const Settings& settings);

// The key texts that fill the configuration screen's fields with the
// entries, as a user would type them: a number shorter than its field ended
// by a key of code 27, speed 300 as 0300.
std::vector<std::string> settingsKeys(const SettingsEntries& entries);

}  // namespace talvex
