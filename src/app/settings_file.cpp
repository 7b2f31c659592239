/*
 * Reads settings text into checked values, writes such values back as text, and converts entries
 * from a configuration and into key presses for its screen. Reading goes line by line: parseLine
 * splits off key and value, the key's place in kKeys is looked up, ruleBroken judges the value,
 * and the place then decides where it is stored. The first error ends the reading, and the result
 * holds no entries. Writing uses the same table, and tokenFor quotes what parseLine would
 * otherwise split, so the two must be changed together.
 */
#include "app/settings_file.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "shared/form_fields.h"
#include "shared/settings.h"
#include "text/printable.h"

namespace talvex {
namespace {

// The form's entries, each required (their keys are the form's table),
// then the optional keys.
constexpr std::size_t kFormKeys = formFields.size();
// Below kFormKeys an index means the same in kKeys and in formFields, which entryFor relies on;
// the optional keys follow in the order counted by the constants below. A further optional key
// needs the 9 raised in both places, a name in the list, a constant, a rule in ruleBroken and a
// branch in parseSettingsText.
constexpr std::array<std::string_view, kFormKeys + 9> kKeys = [] {
    std::array<std::string_view, kFormKeys + 9> keys{};
    for (std::size_t i = 0; i < kFormKeys; ++i) keys[i] = formFields[i].key;
    const std::string_view optional[] = {"dial-mode",        "modem-init", "caller-id",
                                         "page-code",        "notify",     "page-retries",
                                         "page-retry-delay", "device",     "log"};
    for (std::size_t i = 0; i < std::size(optional); ++i) keys[kFormKeys + i] = optional[i];
    return keys;
}();
constexpr std::size_t kDialMode = kFormKeys;
constexpr std::size_t kModemInit = kFormKeys + 1;
constexpr std::size_t kCallerId = kFormKeys + 2;
constexpr std::size_t kPageCode = kFormKeys + 3;
constexpr std::size_t kNotify = kFormKeys + 4;
constexpr std::size_t kPageRetries = kFormKeys + 5;
constexpr std::size_t kPageRetryDelay = kFormKeys + 6;
// settingsFileText leaves out a delay of this length, so it has to equal the value ModemOptions
// starts with, or the delay would change when the file is read back.
constexpr int kDefaultRetryDelay = 300;
constexpr std::size_t kDevice = kFormKeys + 7;
constexpr std::size_t kLog = kFormKeys + 8;
// The message in commandRule spells this number out, so the two change together.
constexpr std::size_t kModemInitMax = 60;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeld = "held";
constexpr std::string_view kOneString = "one-string";
constexpr std::string_view kOn = "on";
constexpr std::string_view kOff = "off";
constexpr std::string_view kReturn = "return";
constexpr std::string_view kCaller = "caller";
constexpr std::string_view kJournal = "journal";

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool allDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), isDigit); }
bool isPrintable(char c) { return c >= 32 && c <= 126; }
bool upperIs(char c, char upper) { return c == upper || c == upper + ('a' - 'A'); }
// The cast matters where char is signed: a byte from 128 up would be negative there and count as a
// control character, which would refuse UTF-8 paths.
bool isControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

// The rule a command of the user's own for the modem breaks; beginWith for
// one that does not begin with AT.
std::string commandRule(std::string_view v, const std::string& beginWith) {
    if (!std::all_of(v.begin(), v.end(), isPrintable)) return "must be printable ASCII";
    if (v.size() < 2 || !upperIs(v[0], 'A') || !upperIs(v[1], 'T')) return beginWith;
    if (v.size() > kModemInitMax) return "must be at most 60 characters";
    return {};
}

// The rule the value breaks, or an empty text when it is good.
std::string ruleBroken(std::string_view key, std::string_view v) {
    if (key == "pager-number" || key == "return-number") {
        if (v.empty() || v.size() > 7 || !allDigits(v)) return "must be 1 to 7 digits";
    } else if (key == "pager-end-code") {
        if (v.size() != 1 || v[0] < 32 || v[0] > 126)
            return "must be exactly one printable ASCII character";
    } else if (key == "alarm-1" || key == "alarm-2") {
        // The length is tested first, so the fixed positions read after it exist; '7:05' fails
        // with 4 characters. '24:00' gets past this test but gives 2 * 10 + 4 = 24 below, above
        // 23.
        if (v.size() != 5 || v[2] != ':' || !allDigits(v.substr(0, 2)) || !allDigits(v.substr(3)))
            return "must be HH:MM, two digits each";
        if ((v[0] - '0') * 10 + (v[1] - '0') > 23) return "the hour must be 00 to 23";
        if ((v[3] - '0') * 10 + (v[4] - '0') > 59) return "the minute must be 00 to 59";
    } else if (key == "return-delay") {
        if (v.empty() || v.size() > 2 || !allDigits(v))
            return "must be 0 to 99 (one or two digits)";
    } else if (key == "port") {
        if (v != "1" && v != "2") return "must be 1 or 2";
    } else if (key == "speed") {
        if (v != "300" && v != "1200" && v != "2400") return "must be 300, 1200 or 2400";
    } else if (key == "dial-mode") {
        if (v != kHeld && v != kOneString) return "must be held or one-string";
    } else if (key == "modem-init") {
        return commandRule(v, "must begin with AT");
    } else if (key == "caller-id") {
        if (v != kOn && v != kOff)
            return commandRule(v, "must be on, off or a command beginning with AT");
    } else if (key == "page-code") {
        if (v != kReturn && v != kCaller) return "must be return or caller";
    } else if (key == "page-retries") {
        if (v.size() != 1 || !isDigit(v[0])) return "must be 0 to 9";
    } else if (key == "page-retry-delay") {
        // At most four digits reach std::stoi, so it can neither overflow nor throw. '0030' passes
        // as 30.
        if (v.empty() || v.size() > 4 || !allDigits(v) || std::stoi(std::string(v)) < 30 ||
            std::stoi(std::string(v)) > 3600)
            return "must be 30 to 3600 seconds";
    } else if (key == "notify") {
        if (v.empty()) return "must name a program";
        if (std::any_of(v.begin(), v.end(), isControl)) return "must not hold control characters";
        if (v.find('/') != std::string_view::npos && v[0] != '/')
            return "must be an absolute path or a name found on PATH";
    } else if (key == "device") {
        if (v.empty() || v[0] != '/') return "must be an absolute path";
        if (std::any_of(v.begin(), v.end(), isControl)) return "must not hold control characters";
    } else if (key == "log") {
        if (v == kJournal) return {};
        if (v.empty() || v[0] != '/') return "must be journal or an absolute path";
        if (std::any_of(v.begin(), v.end(), isControl)) return "must not hold control characters";
    }
    return {};
}

// index must be below kFormKeys; the optional keys have no row in formFields.
std::string* entryFor(SettingsEntries& e, std::size_t index) { return &e[formFields[index].entry]; }

// The outcome of one line. The caller must test empty, then error; key and value count only when
// neither is set, since a failed line may leave them partly filled.
struct LineParse {
    bool empty = false;  // blank or comment
    std::string key;
    std::string value;
    std::string error;
};

// A key as a message names it: what the file holds, shown safely.
std::string shownKey(const std::string& key) { return printableText(key); }

// The cursor i moves once through the line: blanks, key, '=', value, rest. The line pager-end-code
// = "#" # note gives the key pager-end-code and the value #, and the rest is dropped as a comment.
// Whether the key is known and the value fits is left to the caller.
LineParse parseLine(std::string_view line) {
    LineParse out;
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < line.size() && isBlank(line[i])) ++i;
    };
    skipBlanks();
    if (i == line.size() || line[i] == '#') {
        out.empty = true;
        return out;
    }
    while (i < line.size() && !isBlank(line[i]) && line[i] != '=') out.key += line[i++];
    skipBlanks();
    if (i == line.size() || line[i] != '=') {
        out.error = "expected 'key = value'";
        return out;
    }
    ++i;
    skipBlanks();
    // A quoted value may hold blanks and '#'. A bare one runs to the next blank, so a '#' inside
    // it, as in /tmp/a#b, belongs to the value.
    if (i < line.size() && line[i] == '"') {
        ++i;
        bool closed = false;
        while (i < line.size()) {
            char c = line[i++];
            if (c == '"') {
                closed = true;
                break;
            }
            // A backslash makes the next character stand for itself: \" gives a quote without
            // closing the value, and \n gives a plain n.
            if (c == '\\' && i < line.size()) c = line[i++];
            out.value += c;
        }
        if (!closed) {
            out.error = shownKey(out.key) + ": the quoted value has no closing '\"'";
            return out;
        }
    } else {
        while (i < line.size() && !isBlank(line[i])) out.value += line[i++];
        if (out.value.empty()) {
            out.error = shownKey(out.key) + ": no value after '='";
            return out;
        }
    }
    skipBlanks();
    // A line such as 'port = 1 2' is refused here, because the 2 is neither the end nor the start
    // of a comment.
    if (i < line.size() && line[i] != '#')
        out.error = shownKey(out.key) + ": only a comment may follow the value";
    return out;
}

// The value as parseLine reads it back: a blank or "#" would not survive
// as a bare token; a quote or a backslash inside quotes is escaped.
std::string tokenFor(const std::string& value) {
    // An end code of # becomes "#" in quotes, while a path such as /tmp/log is written as it is.
    if (value.find_first_of(" #\"\\") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

ParsedSettings failure(int line, std::string message) {
    ParsedSettings out;
    out.error = {line, std::move(message)};
    return out;
}

}  // namespace

ParsedSettings parseSettingsText(std::string_view text) {
    // A byte-order mark, as some editors put before UTF-8 text, is no part
    // of the first line.
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    SettingsEntries entries;
    ModemOptions modem;
    std::string notify;
    std::string device;
    std::string log;
    // The line each key was found on. Lines count from 1, so 0 can mean not seen yet.
    std::array<int, kKeys.size()> seenOn{};
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack its newline: end is then the size of the text and start moves one
        // past it, which ends the loop. For a, newline, b, start goes 0, 2, 4 against a size of 3.
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        LineParse p = parseLine(line);
        if (p.empty) continue;
        if (!p.error.empty()) return failure(lineNumber, p.error);
        auto known = std::find(kKeys.begin(), kKeys.end(), p.key);
        if (known == kKeys.end())
            return failure(lineNumber, "unknown key '" + shownKey(p.key) + "'");
        auto index = static_cast<std::size_t>(known - kKeys.begin());
        // A second value for a key is an error and does not replace the first. The key is one of
        // kKeys by now, so it is shown without shownKey.
        if (seenOn[index] != 0) {
            return failure(lineNumber, p.key + ": given again (first on line " +
                                           std::to_string(seenOn[index]) + ")");
        }
        // This has to come before the storing below, where std::stoi relies on the value being a
        // few digits.
        if (std::string rule = ruleBroken(p.key, p.value); !rule.empty())
            return failure(lineNumber, p.key + ": " + rule);
        seenOn[index] = lineNumber;
        // 'off' becomes an empty callerId, while 'on' is kept as the word. The last branch takes
        // whatever is left as a form entry, so an optional key without a branch of its own would
        // index formFields past its end.
        if (index == kDialMode)
            modem.dialMode = p.value == kOneString ? DialMode::oneString : DialMode::held;
        else if (index == kModemInit)
            modem.modemInit = p.value;
        else if (index == kCallerId)
            modem.callerId = p.value == kOff ? std::string() : p.value;
        else if (index == kPageCode)
            modem.pageCaller = p.value == kCaller;
        else if (index == kNotify)
            notify = p.value;
        else if (index == kPageRetries)
            modem.pageRetries = std::stoi(p.value);
        else if (index == kPageRetryDelay)
            modem.pageRetryDelay = std::stoi(p.value);
        else if (index == kDevice)
            device = p.value;
        else if (index == kLog)
            log = p.value;
        else
            *entryFor(entries, index) = p.value;
    }
    for (std::size_t i = 0; i < kFormKeys; ++i) {
        if (seenOn[i] == 0) return failure(0, std::string(kKeys[i]) + " is missing");
    }
    ParsedSettings out;
    out.entries = entries;
    out.modem = modem;
    out.notify = notify;
    out.device = device;
    out.log = log;
    return out;
}

// Values are written without being checked, so they must already keep the rules of ruleBroken for
// the text to read back.
std::string settingsFileText(const SettingsEntries& e, const ModemOptions& modem,
                             const std::string& notify, const std::string& device,
                             const std::string& log) {
    std::string text = "# TALVEX settings: one 'key = value' a line.\n";
    SettingsEntries copy = e;
    // Among the form's entries only the end code can need quoting; under their rules the others
    // are digits and colons. The quoting is done in a copy, so the caller's entries stay as they
    // were.
    copy.pagerEndCode = tokenFor(e.pagerEndCode);
    for (std::size_t i = 0; i < kFormKeys; ++i)
        text += std::string(kKeys[i]) + " = " + *entryFor(copy, i) + "\n";
    if (modem.dialMode == DialMode::oneString)
        text += std::string(kKeys[kDialMode]) + " = " + std::string(kOneString) + "\n";
    if (!modem.modemInit.empty())
        text += std::string(kKeys[kModemInit]) + " = " + tokenFor(modem.modemInit) + "\n";
    if (!modem.callerId.empty())
        text += std::string(kKeys[kCallerId]) + " = " + tokenFor(modem.callerId) + "\n";
    if (modem.pageCaller)
        text += std::string(kKeys[kPageCode]) + " = " + std::string(kCaller) + "\n";
    if (!notify.empty()) text += std::string(kKeys[kNotify]) + " = " + tokenFor(notify) + "\n";
    if (modem.pageRetries != 0)
        text += std::string(kKeys[kPageRetries]) + " = " + std::to_string(modem.pageRetries) + "\n";
    // Written even when pageRetries is 0, so a delay that was set is not lost while retries are
    // off.
    if (modem.pageRetryDelay != kDefaultRetryDelay)
        text += std::string(kKeys[kPageRetryDelay]) + " = " + std::to_string(modem.pageRetryDelay) +
                "\n";
    if (!device.empty()) text += std::string(kKeys[kDevice]) + " = " + tokenFor(device) + "\n";
    if (!log.empty()) text += std::string(kKeys[kLog]) + " = " + tokenFor(log) + "\n";
    return text;
}

// speed leaves the switch and is returned after it, so that each path returns a reference. The
// const overload in the header calls this through a const_cast, so nothing here may change the
// object.
std::string& SettingsEntries::operator[](FormEntry entry) {
    switch (entry) {
        case FormEntry::pagerNumber:
            return pagerNumber;
        case FormEntry::pagerEndCode:
            return pagerEndCode;
        case FormEntry::returnNumber:
            return returnNumber;
        case FormEntry::alarm1:
            return alarm1;
        case FormEntry::alarm2:
            return alarm2;
        case FormEntry::returnDelay:
            return returnDelay;
        case FormEntry::port:
            return port;
        case FormEntry::speed:
            break;
    }
    return speed;
}

SettingsEntries entriesOf(const Settings& s) {
    SettingsEntries e;
    for (const FormField& field : formFields) e[field.entry] = entryText(s, field.entry);
    // Two digits, as the field shows it, so the next run shows the same.
    if (s.returnDelay < 10) e.returnDelay = "0" + e.returnDelay;
    return e;
}

// The keys do not say which field they are for, so they work only when the screen takes its fields
// in the order of formFields.
std::vector<std::string> settingsKeys(const SettingsEntries& e) {
    std::vector<std::string> keys;
    // A field that its text fills gets no ending key. With a length of 7, '5551234' gives seven
    // keys, and '555' gives three and then the one of code 27.
    auto type = [&](std::string_view text, std::size_t fieldLength) {
        for (char c : text) keys.emplace_back(1, c);
        if (text.size() < fieldLength) keys.emplace_back("\x1b");
    };
    for (const FormField& field : formFields) {
        const std::string& text = e[field.entry];
        const auto width = static_cast<std::size_t>(field.width);
        // The colon is not typed: '07:30' gives 07 and 30, each measured against width, which is
        // therefore that of one half. The text must be HH:MM, as substr(3, 2) throws on one
        // shorter than three characters.
        if (field.entry == FormEntry::alarm1 || field.entry == FormEntry::alarm2) {
            // The hour's field, then the minute's.
            type(text.substr(0, 2), width);
            type(text.substr(3, 2), width);
        } else if (field.entry == FormEntry::speed && text == "300") {
            type("0300", width);
        } else {
            type(text, width);
        }
    }
    return keys;
}

}  // namespace talvex
