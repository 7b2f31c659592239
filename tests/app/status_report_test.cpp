// What --status prints of a state file: one line a finding for a person,
// the same as one JSON object for a script.
#include "app/status_report.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

// Microseconds on the local wall clock (since 1970-01-01 00:00 local).
constexpr Micros at(long long days, int h, int m, int s) {
    return ((days * 24 + h) * 60 + m) * 60'000'000LL + s * 1'000'000LL;
}
// 2026-12-21 is day 20808 since 1970-01-01.
constexpr long long kDec21 = 20808;

RunState aRun() {
    RunState s;
    s.callCount = 7;
    s.calls = {{1, "12-21-2026", " 9:01 AM", "5550147", "Ada Lovelace"},
               {2, "12-21-2026", "10:07 AM", "private", ""}};
    for (int n = 3; n <= 6; ++n) s.calls.push_back({n, "12-21-2026", "11:0" + std::to_string(n) + " AM"});
    s.alarmSentOn[1] = "12-21-2026";
    s.alarmSentOn[2] = "12-20-2026";
    s.page = RunState::PageUnderWay{false, 6, at(kDec21, 11, 6, 42) + 250'000};
    return s;
}

TEST(StatusReport, SaysTheRunAsTheStateFileHoldsItOneLineAFinding) {
    EXPECT_EQ(statusText(statusLines(aRun(), "/var/lib/talvex/tty8.state", "12-21-2026")),
              "state file: /var/lib/talvex/tty8.state\n"
              "calls: 7\n"
              "call 1: 12-21-2026 9:01 AM, caller 5550147 (Ada Lovelace)\n"
              "call 2: 12-21-2026 10:07 AM, caller private\n"
              "call 3: 12-21-2026 11:03 AM\n"
              "call 4: 12-21-2026 11:04 AM\n"
              "call 5: 12-21-2026 11:05 AM\n"
              "call 6: 12-21-2026 11:06 AM\n"
              "alarm 1: sent today (12-21-2026)\n"
              "alarm 2: not sent today (last sent 12-20-2026)\n"
              "page: call 6 under way, its first hang-up answered at 2026-12-21 11:06:42\n");
}

TEST(StatusReport, AFreshRunAndAPageBeforeItsHangUp) {
    EXPECT_EQ(statusText(statusLines(RunState{}, "tty8.state", "12-21-2026")),
              "state file: tty8.state\ncalls: 0\nalarm 1: not sent today\nalarm 2: not sent today\n"
              "page: none under way\n");
    RunState alarm;
    alarm.page = RunState::PageUnderWay{true, 2, std::nullopt};
    const std::string text = statusText(statusLines(alarm, "tty8.state", "12-21-2026"));
    EXPECT_TRUE(text.ends_with("page: alarm 2 under way, before its first hang-up was answered\n")) << text;
}

TEST(StatusReport, TheSameAsOneJsonObject) {
    EXPECT_EQ(statusJson(statusLines(aRun(), "/var/lib/talvex/tty8.state", "12-21-2026")),
              "{\"file\":\"/var/lib/talvex/tty8.state\",\"calls\":7,"
              "\"call_log\":[{\"number\":1,\"date\":\"12-21-2026\",\"time\":\"9:01 AM\",\"caller\":\"5550147\","
              "\"name\":\"Ada Lovelace\"},"
              "{\"number\":2,\"date\":\"12-21-2026\",\"time\":\"10:07 AM\",\"caller\":\"private\",\"name\":null},"
              "{\"number\":3,\"date\":\"12-21-2026\",\"time\":\"11:03 AM\",\"caller\":null,\"name\":null},"
              "{\"number\":4,\"date\":\"12-21-2026\",\"time\":\"11:04 AM\",\"caller\":null,\"name\":null},"
              "{\"number\":5,\"date\":\"12-21-2026\",\"time\":\"11:05 AM\",\"caller\":null,\"name\":null},"
              "{\"number\":6,\"date\":\"12-21-2026\",\"time\":\"11:06 AM\",\"caller\":null,\"name\":null}],"
              "\"alarms\":[{\"alarm\":1,\"sent_on\":\"12-21-2026\",\"today\":true},"
              "{\"alarm\":2,\"sent_on\":\"12-20-2026\",\"today\":false}],"
              "\"page\":{\"for\":\"call\",\"number\":6,\"hung_up_at\":\"2026-12-21T11:06:42\"}}\n");
    EXPECT_EQ(statusJson(statusLines(RunState{}, "x", "12-21-2026")),
              "{\"file\":\"x\",\"calls\":0,\"call_log\":[],"
              "\"alarms\":[{\"alarm\":1,\"sent_on\":null,\"today\":false},"
              "{\"alarm\":2,\"sent_on\":null,\"today\":false}],\"page\":null}\n");
}

// The file's name is the user's: in the text its controls are shown as
// \xHH; in JSON every string is escaped as JSON wants it, and a byte that
// is no part of UTF-8 is U+FFFD.
TEST(StatusReport, NamesAreShownSafely) {
    const std::string name = "/tmp/a\"b\\c\x1b[2J\xc3\xa9\xff.state";
    const auto lines = statusLines(RunState{}, name, "12-21-2026");
    EXPECT_TRUE(statusText(lines).starts_with("state file: /tmp/a\"b\\c\\x1B[2J\\xC3\\xA9\\xFF.state\n"));
    EXPECT_TRUE(statusJson(lines).starts_with("{\"file\":\"/tmp/a\\\"b\\\\c\\u001b[2J\xc3\xa9\\ufffd.state\","))
        << statusJson(lines);
}

}  // namespace
}  // namespace talvex
