// The settings file: what a line may hold, the rules each value is checked
// by, the optional keys (the modem's, the notify program), the keys that
// fill the configuration screen, and a file written from a configuration
// reading back the same.
#include "app/settings_file.h"

#include <gtest/gtest.h>

#include "shared/settings.h"

namespace talvex {
namespace {

const std::string kGood =
    "pager-number = 5551234\n"
    "pager-end-code = #\n"
    "return-number = 5559876\n"
    "alarm-1 = 07:30\n"
    "alarm-2 = 23:59\n"
    "return-delay = 5\n"
    "port = 2\n"
    "speed = 300\n";

// kGood with its line `number` (from 1) replaced; a text without a line end
// is appended as a line of its own when number is 0.
std::string withLine(int number, const std::string& line) {
    std::string out;
    // Lines are counted from 1, so a number of 0 matches none of them and the loop copies the text
    // whole.
    int n = 0;
    std::size_t start = 0;
    while (start < kGood.size()) {
        // find always succeeds because every line of kGood has its line feed, the last one
        // included. Without that one, end would be npos, end + 1 would wrap to 0, and the loop
        // would begin again without end.
        std::size_t end = kGood.find('\n', start);
        ++n;
        // The line feed is put back here, so the replacement is passed without one. The lines
        // after it keep their numbers as long as the replacement is a single line.
        out += (n == number ? line : kGood.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    if (number == 0) out += line + "\n";
    return out;
}

// The values sit at the edges of what is allowed: a return number of one digit, the last and the
// first minute of the day, and the longest delay. Blanks and tabs around the equals sign are
// optional, and a line may end in CR LF.
TEST(SettingsFile, ReadsEveryEntryAndTheLineFormsAroundThem) {
    const std::string text =
        "# written by hand\n"
        "\n"
        "   # an indented comment\n"
        "pager-number=0012345\n"
        "\tpager-end-code =\t\" \"   # a blank, quoted\n"
        "return-number = 7  # trailing comment\r\n"
        "alarm-1 = 23:59\n"
        "alarm-2 = 00:00\n"
        "return-delay = 99\n"
        "port = 1\n"
        "speed = 2400";  // no line end at the end
    const ParsedSettings parsed = parseSettingsText(text);
    // The entries are an optional, empty when the text was refused. The assertion ends the test
    // there, with the parser's own line and message, before the value is read below.
    ASSERT_TRUE(parsed.entries) << parsed.error.line << ": " << parsed.error.message;
    // The fields stand in the order of the keys in kGood. The values stay text, so the leading
    // zeros of 0012345 are kept, and the quoted blank comes out without its quotes.
    const SettingsEntries want{"0012345", " ", "7", "23:59", "00:00", "99", "1", "2400"};
    EXPECT_EQ(*parsed.entries, want);
}

// These characters have a meaning elsewhere in a line, yet stand for themselves as the first
// character of a value: the hash begins no comment there, only the first equals sign parts key
// from value, and a backslash outside quotes escapes nothing.
TEST(SettingsFile, AnEndCodeMayBeAHashOrAnEqualsSignUnquoted) {
    for (const char* code : {"#", "=", "\\", "~"}) {
        const ParsedSettings parsed =
            parseSettingsText(withLine(2, std::string("pager-end-code = ") + code));
        ASSERT_TRUE(parsed.entries) << code << ": " << parsed.error.message;
        EXPECT_EQ(parsed.entries->pagerEndCode, code);
    }
}

// One text that must be refused, with the place and the words of the refusal.
struct BadCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits and underscores, as GoogleTest asks.
    const char* name;
    // A negative number makes the text the whole file instead of a line in kGood; the empty file
    // needs this.
    int line;  // the line to replace (0: append one)
    // A std::string rather than a char pointer, because one case holds a NUL byte and others are
    // put together from parts.
    std::string text;
    int reportedLine;  // 0: the file as a whole
    const char* message;
};

// Needs no set-up of its own; it only carries the parameter to the test below.
class BadSettings : public ::testing::TestWithParam<BadCase> {};

// Runs once for each BadCase. A refusal gives no entries at all, even when seven of the eight
// lines were good, and carries one line number and one message.
TEST_P(BadSettings, NameTheLineAndTheRule) {
    const BadCase& c = GetParam();
    const ParsedSettings parsed = parseSettingsText(c.line < 0 ? c.text : withLine(c.line, c.text));
    ASSERT_FALSE(parsed.entries);
    EXPECT_EQ(parsed.error.line, c.reportedLine);
    EXPECT_EQ(parsed.error.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettings,
    ::testing::Values(
        BadCase{"HourTooLarge", 4, "alarm-1 = 24:00", 4, "alarm-1: the hour must be 00 to 23"},
        BadCase{"MinuteTooLarge", 5, "alarm-2 = 23:60", 5, "alarm-2: the minute must be 00 to 59"},
        BadCase{"OneDigitHour", 4, "alarm-1 = 7:30", 4, "alarm-1: must be HH:MM, two digits each"},
        BadCase{"NumberTooLong", 1, "pager-number = 55512345", 1,
                "pager-number: must be 1 to 7 digits"},
        BadCase{"NumberWithDash", 3, "return-number = 555-9876", 3,
                "return-number: must be 1 to 7 digits"},
        BadCase{"EndCodeTwoCharacters", 2, "pager-end-code = ab", 2,
                "pager-end-code: must be exactly one printable ASCII character"},
        BadCase{"EndCodeEmptyQuotes", 2, "pager-end-code = \"\"", 2,
                "pager-end-code: must be exactly one printable ASCII character"},
        BadCase{"DelayThreeDigits", 6, "return-delay = 100", 6,
                "return-delay: must be 0 to 99 (one or two digits)"},
        BadCase{"PortThree", 7, "port = 3", 7, "port: must be 1 or 2"},
        BadCase{"SpeedTypedAsOnScreen", 8, "speed = 0300", 8, "speed: must be 300, 1200 or 2400"},
        BadCase{"UnknownKey", 0, "volume = 3", 9, "unknown key 'volume'"},
        BadCase{"RepeatedKey", 0, "port = 1", 9, "port: given again (first on line 7)"},
        BadCase{"MissingKey", 8, "# speed left out", 0, "speed is missing"},
        BadCase{"NoEqualsSign", 7, "port 2", 7, "expected 'key = value'"},
        BadCase{"NoValue", 7, "port =", 7, "port: no value after '='"},
        BadCase{"TextAfterTheValue", 7, "port = 1 2", 7,
                "port: only a comment may follow the value"},
        BadCase{"UnclosedQuote", 2, "pager-end-code = \" ", 2,
                "pager-end-code: the quoted value has no closing '\"'"},
        BadCase{"EmptyFile", -1, "", 0, "pager-number is missing"},
        BadCase{"DialModeUnknown", 0, "dial-mode = tone", 9,
                "dial-mode: must be held or one-string"},
        BadCase{"DialModeInCapitals", 0, "dial-mode = HELD", 9,
                "dial-mode: must be held or one-string"},
        BadCase{"DialModeUnderscore", 0, "dial-mode = one_string", 9,
                "dial-mode: must be held or one-string"},
        BadCase{"DialModeRepeated", 0, "dial-mode = held\ndial-mode = one-string", 10,
                "dial-mode: given again (first on line 9)"},
        BadCase{"ModemInitWithoutAt", 0, "modem-init = +FCLASS=1", 9,
                "modem-init: must begin with AT"},
        BadCase{"ModemInitOnlyA", 0, "modem-init = A", 9, "modem-init: must begin with AT"},
        BadCase{"ModemInitTa", 0, "modem-init = TA&C1", 9, "modem-init: must begin with AT"},
        BadCase{"ModemInitEmptyQuotes", 0, "modem-init = \"\"", 9,
                "modem-init: must begin with AT"},
        BadCase{"ModemInitAfterABlank", 0, "modem-init = \" AT&C1\"", 9,
                "modem-init: must begin with AT"},
        BadCase{"ModemInit61Characters", 0, "modem-init = AT" + std::string(59, 'S'), 9,
                "modem-init: must be at most 60 characters"},
        BadCase{"ModemInitTab", 0, "modem-init = \"AT&C1\tE0\"", 9,
                "modem-init: must be printable ASCII"},
        BadCase{"ModemInitDelete", 0, "modem-init = AT\x7f", 9,
                "modem-init: must be printable ASCII"},
        BadCase{"ModemInitNonAscii", 0, "modem-init = AT\xc3\xa9", 9,
                "modem-init: must be printable ASCII"},
        BadCase{"ModemInitRepeated", 0, "modem-init = AT&C1\n# again\nmodem-init = AT&C1", 11,
                "modem-init: given again (first on line 9)"},
        BadCase{"ModemKeysDoNotStandForAnEntry", 8, "dial-mode = held", 0, "speed is missing"},
        BadCase{"CallerIdYes", 0, "caller-id = yes", 9,
                "caller-id: must be on, off or a command beginning with AT"},
        BadCase{"CallerIdInCapitals", 0, "caller-id = ON", 9,
                "caller-id: must be on, off or a command beginning with AT"},
        BadCase{"CallerIdEmptyQuotes", 0, "caller-id = \"\"", 9,
                "caller-id: must be on, off or a command beginning with AT"},
        BadCase{"CallerIdWithoutAt", 0, "caller-id = +VCID=1", 9,
                "caller-id: must be on, off or a command beginning with AT"},
        BadCase{"CallerId61Characters", 0, "caller-id = AT" + std::string(59, 'S'), 9,
                "caller-id: must be at most 60 characters"},
        BadCase{"CallerIdNonAscii", 0, "caller-id = AT\xc3\xa9", 9,
                "caller-id: must be printable ASCII"},
        BadCase{"CallerIdRepeated", 0, "caller-id = on\ncaller-id = off", 10,
                "caller-id: given again (first on line 9)"},
        BadCase{"PageCodeNumber", 0, "page-code = number", 9,
                "page-code: must be return or caller"},
        BadCase{"PageCodeInCapitals", 0, "page-code = Caller", 9,
                "page-code: must be return or caller"},
        BadCase{"PageCodeRepeated", 0, "page-code = caller\npage-code = return", 10,
                "page-code: given again (first on line 9)"},
        BadCase{"RetriesTen", 0, "page-retries = 10", 9, "page-retries: must be 0 to 9"},
        BadCase{"RetriesNegative", 0, "page-retries = -1", 9, "page-retries: must be 0 to 9"},
        BadCase{"RetryDelayTooShort", 0, "page-retry-delay = 29", 9,
                "page-retry-delay: must be 30 to 3600 seconds"},
        BadCase{"RetryDelayTooLong", 0, "page-retry-delay = 3601", 9,
                "page-retry-delay: must be 30 to 3600 seconds"},
        BadCase{"RetryDelayInMinutes", 0, "page-retry-delay = 5m", 9,
                "page-retry-delay: must be 30 to 3600 seconds"},
        BadCase{"RetriesRepeated", 0, "page-retries = 1\npage-retries = 2", 10,
                "page-retries: given again (first on line 9)"},
        BadCase{"NotifyEmptyQuotes", 0, "notify = \"\"", 9, "notify: must name a program"},
        BadCase{"NotifyRelativePath", 0, "notify = bin/notify", 9,
                "notify: must be an absolute path or a name found on PATH"},
        BadCase{"NotifyInTheCurrentFolder", 0, "notify = ./notify.sh", 9,
                "notify: must be an absolute path or a name found on PATH"},
        BadCase{"NotifyTab", 0, "notify = \"/usr/bin/a\tb\"", 9,
                "notify: must not hold control characters"},
        BadCase{"NotifyEscape", 0, "notify = /tmp/\x1b[2J", 9,
                "notify: must not hold control characters"},
        BadCase{"NotifyRepeated", 0, "notify = /bin/true\nnotify = true", 10,
                "notify: given again (first on line 9)"},
        BadCase{"DeviceRelative", 0, "device = ttyUSB0", 9, "device: must be an absolute path"},
        BadCase{"DeviceInTheCurrentFolder", 0, "device = ./modem", 9,
                "device: must be an absolute path"},
        BadCase{"DeviceEmptyQuotes", 0, "device = \"\"", 9, "device: must be an absolute path"},
        BadCase{"DeviceEscape", 0, "device = /dev/\x1b[2J", 9,
                "device: must not hold control characters"},
        BadCase{"DeviceRepeated", 0, "device = /dev/ttyS0\ndevice = /dev/ttyS0", 10,
                "device: given again (first on line 9)"},
        BadCase{"LogRelative", 0, "log = talvex.log", 9,
                "log: must be journal or an absolute path"},
        BadCase{"LogJournalInCapitals", 0, "log = Journal", 9,
                "log: must be journal or an absolute path"},
        BadCase{"LogTab", 0, "log = \"/var/log/a\tb\"", 9, "log: must not hold control characters"},
        // What the file holds is quoted with every byte outside printable
        // ASCII as \xHH: a message never carries a terminal's controls.
        BadCase{"UnknownKeyWithControls", 0, "\x1b]0;title\x07\x1b[2J = 1", 9,
                "unknown key '\\x1B]0;title\\x07\\x1B[2J'"},
        BadCase{"ByteOrderMarkInsideTheFile", 0, "\xEF\xBB\xBFvolume = 3", 9,
                "unknown key '\\xEF\\xBB\\xBFvolume'"},
        BadCase{"NonAsciiKeyWithoutValue", 0, "d\xC3\xA9lai =", 9,
                "d\\xC3\\xA9lai: no value after '='"},
        BadCase{"NulInAKeyAfterTheValue", 0, std::string("po\0rt = 1 2", 11), 9,
                "po\\x00rt: only a comment may follow the value"}),
    [](const auto& info) { return std::string(info.param.name); });

// The mark is the three bytes some editors put in front of UTF-8 text. Left in place, they would
// become part of the first key.
TEST(SettingsFile, AByteOrderMarkAtTheStartIsSkipped) {
    const std::string bom = "\xEF\xBB\xBF";
    const ParsedSettings parsed = parseSettingsText(bom + kGood);
    ASSERT_TRUE(parsed.entries) << parsed.error.line << ": " << parsed.error.message;
    // Compared with the entries of the same text without the mark, so this holds whatever values
    // kGood has.
    EXPECT_EQ(*parsed.entries, *parseSettingsText(kGood).entries);
    // The mark is no line of its own: the lines are counted as before.
    const ParsedSettings bad = parseSettingsText(bom + withLine(4, "alarm-1 = 24:00"));
    ASSERT_FALSE(bad.entries);
    EXPECT_EQ(bad.error.line, 4);
    EXPECT_EQ(bad.error.message, "alarm-1: the hour must be 00 to 23");
    // Only one mark is skipped.
    const ParsedSettings twice = parseSettingsText(bom + bom + kGood);
    ASSERT_FALSE(twice.entries);
    // The second mark is read as the beginning of the key, which is then unknown; its bytes are
    // shown as hex in the message.
    EXPECT_EQ(twice.error.message, "unknown key '\\xEF\\xBB\\xBFpager-number'");
}

// The optional keys have defaults: the held dial mode, and an empty text where no modem-init was
// given. A file that holds only the eight required keys is complete.
TEST(SettingsFile, WithoutTheModemKeysTheModemIsDrivenAsAlways) {
    const ParsedSettings parsed = parseSettingsText(kGood);
    ASSERT_TRUE(parsed.entries) << parsed.error.message;
    EXPECT_EQ(parsed.modem.dialMode, DialMode::held);
    EXPECT_EQ(parsed.modem.modemInit, "");
}

// Checks that the value is kept exactly as typed, in either case of letters, and that a hash
// inside a word, as in AT#CID=1, begins no comment, while one after a blank does.
TEST(SettingsFile, ReadsTheModemKeys) {
    struct Case {
        std::string lines;  // appended to kGood
        DialMode dialMode;
        std::string modemInit;
    };
    // "AT" and 58 letters make 60 characters, the longest that is allowed; the refused cases above
    // have one more.
    const std::string sixty = "AT" + std::string(58, 'S');
    const Case cases[] = {
        {"dial-mode = held", DialMode::held, ""},
        {"dial-mode = one-string", DialMode::oneString, ""},
        {"modem-init = AT+FCLASS=1", DialMode::held, "AT+FCLASS=1"},
        {"modem-init = at&c1   # either case", DialMode::held, "at&c1"},
        {"modem-init = aT", DialMode::held, "aT"},
        {"modem-init = AT#CID=1", DialMode::held, "AT#CID=1"},
        {"modem-init = \"AT &C1 \\\"E0\\\"\"", DialMode::held, "AT &C1 \"E0\""},
        {"modem-init = " + sixty, DialMode::held, sixty},
        // Anywhere in the file, in either order.
        {"modem-init = AT&D2\ndial-mode = one-string", DialMode::oneString, "AT&D2"},
    };
    for (const Case& c : cases) {
        // The lines go in front of kGood here, whereas the refused cases append theirs, so the
        // optional keys are met on both sides of the required ones.
        const ParsedSettings parsed = parseSettingsText(c.lines + "\n" + kGood);
        ASSERT_TRUE(parsed.entries)
            << c.lines << ": " << parsed.error.line << ": " << parsed.error.message;
        // The optional keys must leave the eight required entries as they are.
        EXPECT_EQ(*parsed.entries, *parseSettingsText(kGood).entries) << c.lines;
        EXPECT_EQ(parsed.modem.dialMode, c.dialMode) << c.lines;
        EXPECT_EQ(parsed.modem.modemInit, c.modemInit) << c.lines;
    }
}

// "off" and no key at all both give an empty caller-id, so later code has one value to test for;
// "on" stays a word, and a command is kept as typed. Unlike the modem's commands, the notify
// program may hold bytes outside ASCII, as a path may.
TEST(SettingsFile, ReadsCallerIdPageCodeAndNotify) {
    struct Case {
        std::string lines;  // appended to kGood
        std::string callerId;
        bool pageCaller;
        std::string notify;
    };
    // Again 60 characters, the limit that caller-id shares with modem-init.
    const std::string sixty = "AT" + std::string(58, 'S');
    const Case cases[] = {
        {"", "", false, ""},
        {"caller-id = on", "on", false, ""},
        {"caller-id = off", "", false, ""},
        {"caller-id = AT+VCID=1", "AT+VCID=1", false, ""},
        {"caller-id = at#cid=1", "at#cid=1", false, ""},
        {"caller-id = \"AT #CID=1\"", "AT #CID=1", false, ""},
        {"caller-id = " + sixty, sixty, false, ""},
        {"page-code = return", "", false, ""},
        {"page-code = caller", "", true, ""},
        {"notify = /usr/local/bin/talvex-notify", "", false, "/usr/local/bin/talvex-notify"},
        {"notify = notify-mail.sh", "", false, "notify-mail.sh"},
        {"notify = \"/opt/my tools/notify #1\"", "", false, "/opt/my tools/notify #1"},
        {"notify = /home/j\xc3\xa9r\xc3\xb4me/notify", "", false,
         "/home/j\xc3\xa9r\xc3\xb4me/notify"},
        // Anywhere in the file, in any order, with the other optional keys.
        {"notify = /bin/true\npage-code = caller\ndial-mode = one-string\ncaller-id = on", "on",
         true, "/bin/true"},
    };
    // The first case adds only an empty line, which is skipped, and so checks the defaults of all
    // three keys.
    for (const Case& c : cases) {
        const ParsedSettings parsed = parseSettingsText(c.lines + "\n" + kGood);
        ASSERT_TRUE(parsed.entries)
            << c.lines << ": " << parsed.error.line << ": " << parsed.error.message;
        EXPECT_EQ(*parsed.entries, *parseSettingsText(kGood).entries) << c.lines;
        EXPECT_EQ(parsed.modem.callerId, c.callerId) << c.lines;
        EXPECT_EQ(parsed.modem.pageCaller, c.pageCaller) << c.lines;
        EXPECT_EQ(parsed.notify, c.notify) << c.lines;
    }
}

// Empty means that the file names no device. A path given here does not replace the port: that key
// stays required and is still read into the entries.
TEST(SettingsFile, ReadsTheDevice) {
    EXPECT_EQ(parseSettingsText(kGood).device, "");
    for (const char* device :
         {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0"}) {
        const ParsedSettings parsed = parseSettingsText(kGood + "device = " + device + "\n");
        ASSERT_TRUE(parsed.entries) << parsed.error.message;
        EXPECT_EQ(parsed.device, device);
        EXPECT_EQ(*parsed.entries, *parseSettingsText(kGood).entries) << "the port is still read";
    }
    // The quotes are needed for the blank: bare, the value would end at "/dev/my" and the rest
    // would be refused as text after the value.
    const ParsedSettings quoted = parseSettingsText("device = \"/dev/my modem\"\n" + kGood);
    EXPECT_EQ(quoted.device, "/dev/my modem");
}

// Either the word journal or an absolute path, handed on as written; empty when the key is absent.
TEST(SettingsFile, ReadsTheLog) {
    EXPECT_EQ(parseSettingsText(kGood).log, "");
    for (const char* log : {"journal", "/var/log/talvex/tty8.log"})
        EXPECT_EQ(parseSettingsText(kGood + "log = " + log + "\n").log, log);
}

// The keys are one flat list in the order of the form's fields, 29 in all here: 6, 1, 7, 8, 2 and
// 5 by the rows below. Nothing in the list marks where a field begins, so one key too many or too
// few would shift every field after it. That is why only a field left short is ended by code 27,
// and why the speed is filled up to four digits.
TEST(SettingsFile, KeysTypeEachFieldAsAUserWould) {
    const SettingsEntries e{"55512", "#", "5559876", "09:00", "08:30", "5", "1", "300"};
    const std::vector<std::string> want = {
        "5", "5",    "5", "1", "2", "\x1b",            // short number ended by code 27
        "#",                                           // a full one-cell field
        "5", "5",    "5", "9", "8", "7",    "6",       // a full number ends itself
        "0", "9",    "0", "0", "0", "8",    "3", "0",  // hour and minute, no colon
        "5", "\x1b",                                   // one-digit delay
        "1", "0",    "3", "0", "0"};                   // 300 typed as 0300
    EXPECT_EQ(settingsKeys(e), want);
}

// Goes the whole way round: accepted settings to entries, entries to text, and the text back to
// entries.
TEST(SettingsFile, AConfigurationWrittenReadsBackTheSame) {
    // The end codes a bare token cannot carry, and one that it can.
    for (const char* code : {"#", " ", "\"", "\\", "A"}) {
        Settings s;
        s.pagerNumber = "5551234";
        s.pagerEndCode = code;
        s.returnNumber = "12";
        // The alarms are numbered from 1, as in the keys alarm-1 and alarm-2. The settings hold
        // seconds, which the file has no place for: 08:30:00 is written as 08:30.
        s.alarmTime[1] = "08:30:00";
        s.alarmTime[2] = "09:00:00";
        // A number here but text in the entries, where it comes out with two digits as "05". The
        // parser keeps the zero, so the text stays the same when it is read and written again.
        s.returnDelay = 5;
        s.comPort = "2";
        s.baudRate = "1200";
        const std::string text = settingsFileText(entriesOf(s));
        const ParsedSettings parsed = parseSettingsText(text);
        ASSERT_TRUE(parsed.entries) << text << parsed.error.message;
        // The extra parentheses are needed because the preprocessor would otherwise take each
        // comma between the braces as the start of another macro argument.
        EXPECT_EQ(*parsed.entries,
                  (SettingsEntries{"5551234", code, "12", "08:30", "09:00", "05", "2", "1200"}))
            << text;
    }
}

// Pins the text byte for byte, with its heading and the order of the keys. The hash is written in
// quotes, although the parser would also take it bare.
TEST(SettingsFile, AFileWithoutModemKeysIsWrittenAsBefore) {
    const SettingsEntries e{"5551234", "#", "12", "08:30", "09:00", "05", "2", "1200"};
    const std::string want =
        "# TALVEX settings: one 'key = value' a line.\n"
        "pager-number = 5551234\n"
        "pager-end-code = \"#\"\n"
        "return-number = 12\n"
        "alarm-1 = 08:30\n"
        "alarm-2 = 09:00\n"
        "return-delay = 05\n"
        "port = 2\n"
        "speed = 1200\n";
    // Without the later arguments no optional key appears in the text at all.
    EXPECT_EQ(settingsFileText(e), want);
    // The defaults given outright are not written either.
    EXPECT_EQ(settingsFileText(e, ModemOptions{DialMode::held, "", "", false}), want);
    // The four values are the dial mode, modem-init, caller-id and whether the caller's number is
    // paged. The tries and their delay are left at their defaults and so are not written.
    EXPECT_EQ(settingsFileText(e, ModemOptions{DialMode::oneString, "AT&C1", "", false}),
              want + "dial-mode = one-string\nmodem-init = AT&C1\n");
    // The optional lines follow the required ones in a fixed order, and the held dial mode is left
    // out because it is the default. The flag true is written as the word caller.
    EXPECT_EQ(settingsFileText(e, ModemOptions{DialMode::held, "", "on", true}, "/bin/true"),
              want + "caller-id = on\npage-code = caller\nnotify = /bin/true\n");
}

// Begins from entries rather than from text, so it checks that the writer quotes and escapes
// whatever the parser needs to get the same value back.
TEST(SettingsFile, ModemKeysWrittenReadBackTheSame) {
    const SettingsEntries e{"5551234", " ", "5559876", "07:30", "19:00", "10", "1", "2400"};
    // The quote and the backslash side by side catch an escape done for only one of the two. The
    // last value has 60 characters, the limit, which counts the value itself and not the escapes
    // it may need in the file.
    const ModemOptions cases[] = {
        {DialMode::oneString, "", "", false},
        {DialMode::held, "AT+FCLASS=1", "", false},
        {DialMode::oneString, "at&c1", "", false},
        // What a bare word cannot carry: blanks, a hash, quotes, backslashes.
        {DialMode::held, "AT S7=45 #CID=1", "", false},
        {DialMode::oneString, "AT\"\\\"X", "", false},
        {DialMode::held, "AT" + std::string(58, '\\'), "", false},
    };
    for (const ModemOptions& modem : cases) {
        const std::string text = settingsFileText(e, modem);
        const ParsedSettings parsed = parseSettingsText(text);
        ASSERT_TRUE(parsed.entries) << text << parsed.error.message;
        // The required entries are compared too, since a badly closed quote could spoil more than
        // its own key.
        EXPECT_EQ(*parsed.entries, e) << text;
        EXPECT_EQ(parsed.modem.dialMode, modem.dialMode) << text;
        EXPECT_EQ(parsed.modem.modemInit, modem.modemInit) << text;
    }
}

// Each case goes from text to options and back to text. Both keys may be given alone: a delay of
// 30 with no retries is still kept and written.
TEST(SettingsFile, TheTriesOfAPageAreReadAndWrittenBack) {
    const SettingsEntries e{"5551234", "#", "5559876", "07:30", "19:00", "10", "1", "2400"};
    struct Case {
        const char* lines;
        int retries;
        int delay;
    };
    // Without the keys there are no retries and the delay is 300 seconds. The other values are the
    // limits: 9 retries, and 30 and 3600 seconds.
    const Case cases[] = {{"", 0, 300},
                          {"page-retries = 9\n", 9, 300},
                          {"page-retry-delay = 30\n", 0, 30},
                          {"page-retries = 2\npage-retry-delay = 3600\n", 2, 3600}};
    for (const Case& c : cases) {
        // Adds the case's lines to each failure message inside the loop, so the checks need no
        // label of their own.
        SCOPED_TRACE(c.lines);
        const ParsedSettings parsed = parseSettingsText(settingsFileText(e) + c.lines);
        ASSERT_TRUE(parsed.entries) << parsed.error.message;
        EXPECT_EQ(parsed.modem.pageRetries, c.retries);
        EXPECT_EQ(parsed.modem.pageRetryDelay, c.delay);
        const std::string written = settingsFileText(e, parsed.modem);
        // The texts can be equal byte for byte only because the cases are spelled as the writer
        // spells them: retries before delay, one blank on each side of the equals sign, no quotes.
        EXPECT_EQ(written, settingsFileText(e) + c.lines) << "written only when not the default";
    }
}

// Covers the texts written through the later arguments, which the test of the modem keys leaves
// out.
TEST(SettingsFile, CallerIdPageCodeAndNotifyWrittenReadBackTheSame) {
    const SettingsEntries e{"5551234", " ", "5559876", "07:30", "19:00", "10", "1", "2400"};
    struct Case {
        ModemOptions modem;
        std::string notify;
    };
    // The first two cases set one key each, so neither can lean on the other. The third sets every
    // key of the struct at once, beside a notify program given by name alone.
    const Case cases[] = {
        {{DialMode::held, "", "on", false}, ""},
        {{DialMode::held, "", "", true}, ""},
        {{DialMode::oneString, "AT&C1", "AT+VCID=1", true}, "notify-mail.sh"},
        // What a bare word cannot carry: blanks, a hash, quotes, backslashes.
        {{DialMode::held, "", "AT #CID=1", false}, "/opt/my tools/notify #1"},
        {{DialMode::held, "", "AT\"\\", false}, "/tmp/a\"b\\c"},
    };
    for (const Case& c : cases) {
        // The notify program also decides whether a device and a log are written: the first two
        // cases have neither, the other three have both. The device holds a blank, so it too must
        // come back through quotes.
        const std::string text =
            settingsFileText(e, c.modem, c.notify, c.notify.empty() ? "" : "/dev/my modem",
                             c.notify.empty() ? "" : "journal");
        const ParsedSettings parsed = parseSettingsText(text);
        ASSERT_TRUE(parsed.entries) << text << parsed.error.message;
        EXPECT_EQ(*parsed.entries, e) << text;
        EXPECT_EQ(parsed.modem.dialMode, c.modem.dialMode) << text;
        EXPECT_EQ(parsed.modem.modemInit, c.modem.modemInit) << text;
        EXPECT_EQ(parsed.modem.callerId, c.modem.callerId) << text;
        EXPECT_EQ(parsed.modem.pageCaller, c.modem.pageCaller) << text;
        EXPECT_EQ(parsed.notify, c.notify) << text;
        // The same condition as in the call above; the two must be changed together. An empty
        // argument leaves its key out of the file, and it reads back as empty.
        EXPECT_EQ(parsed.device, c.notify.empty() ? "" : "/dev/my modem") << text;
        EXPECT_EQ(parsed.log, c.notify.empty() ? "" : "journal") << text;
    }
}

}  // namespace
}  // namespace talvex
