// An event as a journal entry: its items in the native protocol, the
// priority from the table, the field names as the journal takes them.
#include "text/journal_entry.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(JournalEntry, HoldsTheLogLineTheEventAndEachFieldAsItems) {
    // The name holds a space, so it is quoted within MESSAGE, where fields share a line, but
    // stands bare in its own TALVEX_NAME item.
    const LogEvent call{"call", {{"number", "1"}, {"caller", "5550147"}, {"name", "Ada Lovelace"}}};
    EXPECT_EQ(journalDatagram(call),
              "MESSAGE=call number=1 caller=5550147 name=\"Ada Lovelace\"\n"
              "PRIORITY=6\n"
              "SYSLOG_IDENTIFIER=talvex\n"
              "TALVEX_EVENT=call\n"
              "TALVEX_NUMBER=1\n"
              "TALVEX_CALLER=5550147\n"
              "TALVEX_NAME=Ada Lovelace\n");
    // Without fields, the four fixed items remain and MESSAGE is the event's name alone.
    EXPECT_EQ(journalDatagram({"exit", {}}),
              "MESSAGE=exit\nPRIORITY=6\nSYSLOG_IDENTIFIER=talvex\nTALVEX_EVENT=exit\n");
}

// A value with a line feed goes with its length, so it can never make an
// item of its own; the log line in MESSAGE has it as \x0A anyway.
TEST(JournalEntry, AValueWithALineFeedGoesWithItsLength) {
    const std::string datagram = journalDatagram({"notify-output", {{"line", "a\nPRIORITY=0"}}});
    // The length is eight bytes, lowest first: "a", the line feed and the ten characters of
    // "PRIORITY=0" make 12, or 0x0c. The explicit 8 is needed because the string would otherwise
    // stop at the first zero byte.
    const std::string binary =
        std::string("TALVEX_LINE\n") + std::string("\x0c\0\0\0\0\0\0\0", 8) + "a\nPRIORITY=0\n";
    EXPECT_TRUE(datagram.ends_with(binary)) << datagram;
    // The entry's real priority follows MESSAGE directly, and the escaped line feed keeps the
    // value's text inside the message.
    EXPECT_TRUE(
        datagram.starts_with("MESSAGE=notify-output line=\"a\\x0APRIORITY=0\"\nPRIORITY=6\n"));
}

TEST(JournalEntry, FieldNamesAreUpperCaseLettersDigitsAndUnderscores) {
    EXPECT_EQ(journalFieldName("next-alarm"), "TALVEX_NEXT_ALARM");
    EXPECT_EQ(journalFieldName("alarm-1"), "TALVEX_ALARM_1");
    EXPECT_EQ(journalFieldName("pager-end-code"), "TALVEX_PAGER_END_CODE");
    // Each byte outside the allowed set becomes one underscore, so a two-byte UTF-8 letter gives
    // two.
    EXPECT_EQ(journalFieldName("d\xc3\xa9j\xc3\xa0"), "TALVEX_D__J__");
    // The prefix's 7 characters and the 80 given make 87, which are cut to the 64 the journal
    // allows in a field name.
    EXPECT_EQ(journalFieldName(std::string(80, 'x')).size(), 64u);
}

TEST(JournalEntry, PriorityIsErrorForAnEndingErrorWarningForFaultsAndInfoOtherwise) {
    struct Case {
        LogEvent event;
        int priority;
    };
    // The numbers are syslog levels: 3 error, 4 warning, 6 info. Some events depend on their
    // fields: an exit is an error when its why says so, while status 143 from a signal stays info,
    // and a page-end is a warning only when its result is "failed"; with no result it is info.
    const Case cases[] = {
        {{"exit", {{"status", "1"}, {"why", "error"}, {"error", "Device timeout in sendCommand"}}},
         3},
        {{"exit", {{"status", "0"}, {"why", "esc"}}}, 6},
        {{"exit", {{"status", "143"}, {"why", "signal"}, {"signal", "SIGTERM"}}}, 6},
        {{"device-error", {{"number", "68"}, {"device", "/dev/ttyS0"}, {"cause", "x"}}}, 4},
        {{"page-end", {{"for", "call"}, {"number", "1"}, {"result", "failed"}}}, 4},
        {{"page-end", {{"for", "call"}, {"number", "1"}, {"result", "sent"}}}, 6},
        {{"page-end", {{"for", "call"}, {"number", "1"}}}, 6},
        {{"page-abandoned", {{"for", "call"}, {"number", "2"}, {"dials", "4"}}}, 4},
        {{"page-retry", {{"for", "call"}, {"number", "1"}, {"try", "2"}, {"reason", "busy"}}}, 4},
        {{"log-gap", {{"lost", "3"}}}, 4},
        {{"start-failed", {{"cause", "standard input is not a terminal"}, {"status", "1"}}}, 3},
        {{"state-not-saved", {{"file", "/var/lib/talvex/tty8.state"}, {"cause", "x"}}}, 4},
        {{"state-saved-again", {{"file", "/var/lib/talvex/tty8.state"}, {"failed", "2"}}}, 6},
        {{"notify-lost", {{"first", "4"}, {"last", "9"}}}, 4},
        {{"call", {{"number", "1"}}}, 6},
        {{"device-lost", {{"device", "/dev/ttyUSB0"}, {"cause", "hung up"}}}, 4},
        {{"device-back", {{"device", "/dev/ttyUSB0"}}}, 6},
    };
    // The datagram is printed on a mismatch, as the priority alone would not tell which row
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(journalPriority(c.event), c.priority) << journalDatagram(c.event);
}

}  // namespace
}  // namespace talvex
