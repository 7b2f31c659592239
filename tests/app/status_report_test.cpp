// What --status prints of a state file: one line a finding for a person,
// the same as one JSON object for a script.
#include "app/status_report.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

// Microseconds on the local wall clock (since 1970-01-01 00:00 local).
constexpr Micros at(long long days, int h, int m, int s) {
    // days is a long long, so the whole sum is done in 64 bits. For day 20808 at 11:08:00: 20808 *
    // 24 + 11 is 499403 hours, times 60 plus 8 is 29964188 minutes, which makes 1797851280000000
    // microseconds.
    return ((days * 24 + h) * 60 + m) * 60'000'000LL + s * 1'000'000LL;
}
// 2026-12-21 is day 20808 since 1970-01-01.
constexpr long long kDec21 = 20808;

// Looked at on 2026-12-21 at 11:08, five hours west of UTC, with no
// program running on the file.
StatusContext dec21() {
    // writtenAt and watcher stay unset, so reports made with this context have no "written" line
    // and say that no watcher runs.
    StatusContext c;
    // today and now are separate fields and must name the same day: whoever moves one has to move
    // the other.
    c.today = "12-21-2026";
    c.now = at(kDec21, 11, 8, 0);
    // The offset is in seconds and asked for by moment. It appears only in the JSON, as "-05:00";
    // the plain text shows local times without one.
    c.utcOffset = [](Micros) { return -5 * 3600L; };
    return c;
}

RunState aRun() {
    RunState s;
    s.callCount = 7;
    // The state holds the time with its leading blank, " 9:01 AM"; both the text and the JSON show
    // it without.
    s.calls = {{1, "12-21-2026", " 9:01 AM", "5550147", "Ada Lovelace"},
               {2, "12-21-2026", "10:07 AM", "private", ""}};
    for (int n = 3; n <= 6; ++n)
        s.calls.push_back({n, "12-21-2026", "11:0" + std::to_string(n) + " AM"});
    s.alarmSentOn[1] = "12-21-2026";
    // Alarm 2 was paged the day before, so one run shows both wordings: sent today, and not sent
    // today with the date of the last page.
    s.alarmSentOn[2] = "12-20-2026";
    s.page = Page{Page::Kind::call, 6};
    // The quarter second is there to be dropped: 11:06:42.25 is shown as 11:06:42. The dial
    // follows three minutes after the hang-up, at 11:09:42, still ahead of the context's 11:08.
    s.page->hungUpAt = at(kDec21, 11, 6, 42) + 250'000;
    return s;
}

// A page tried again, two failed pages waiting for their next try, and how
// the last page ended.
RunState aRunWithFailures() {
    RunState s = aRun();
    // A second try changes the forecast: with the same hang-up time and the same clock, the page
    // is reported as due now, without the three minutes a first try waits.
    s.page->tryNumber = 2;
    // This goes with the alarm page in retries below: the outcome makes alarm 1 read "its retry
    // pending", the entry in retries gives its try and time.
    s.alarmOutcome[1] = RunState::AlarmOutcome::retrying;
    Page call{Page::Kind::call, 5};
    call.tryNumber = 2;
    call.retryAt = at(kDec21, 11, 15, 0);
    call.reason = "busy";
    Page alarm{Page::Kind::alarm, 1};
    alarm.tryNumber = 3;
    alarm.retryAt = at(kDec21, 11, 20, 30);
    alarm.reason = "no-carrier";
    // The call stands before the alarm here, and both reports are expected to list them in this
    // order.
    s.retries = {call, alarm};
    s.lastPage = PageResult{Page::Kind::call, 4, false, "no-dialtone", at(kDec21, 11, 5, 9)};
    return s;
}

TEST(StatusReport, SaysTheRunAsTheStateFileHoldsItOneLineAFinding) {
    // The whole text is compared, so the order of the lines is checked along with their wording.
    // Calls 3 to 6 have no caller, and their lines simply end after the time.
    EXPECT_EQ(statusText(statusLines(aRun(), "/var/lib/talvex/tty8.state", dec21())),
              "state file: /var/lib/talvex/tty8.state\n"
              "watcher: none runs on this file\n"
              "calls: 7\n"
              "call 1: 12-21-2026 9:01 AM, caller 5550147 (Ada Lovelace)\n"
              "call 2: 12-21-2026 10:07 AM, caller private\n"
              "call 3: 12-21-2026 11:03 AM\n"
              "call 4: 12-21-2026 11:04 AM\n"
              "call 5: 12-21-2026 11:05 AM\n"
              "call 6: 12-21-2026 11:06 AM\n"
              "alarm 1: sent today (12-21-2026)\n"
              "alarm 2: not sent today (last paged 12-20-2026, sent)\n"
              "page: call 6 under way, its first hang-up answered at 2026-12-21 11:06:42; it dials "
              "at 2026-12-21 11:09:42\n"
              "last page: none yet\n");
}

TEST(StatusReport, SaysTheTriesOfFailedPagesAndHowTheLastPageEnded) {
    const std::string text = statusText(statusLines(aRunWithFailures(), "tty8.state", dec21()));
    // The lines before the alarms are the same as in the test above, so only the rest is compared.
    const std::string tail = text.substr(text.find("alarm 1:"));
    EXPECT_EQ(tail,
              "alarm 1: paged today (12-21-2026), its retry pending\n"
              "alarm 2: not sent today (last paged 12-20-2026, sent)\n"
              "page: call 6 under way (try 2), its first hang-up answered at 2026-12-21 11:06:42; "
              "its dial is due now\n"
              "retry pending: call 5, try 2 at 2026-12-21 11:15:00, after busy\n"
              "retry pending: alarm 1, try 3 at 2026-12-21 11:20:30, after no-carrier\n"
              "last page: call 4 failed (no-dialtone) at 2026-12-21 11:05:09\n");
    RunState sent = aRun();
    sent.lastPage = PageResult{Page::Kind::alarm, 2, true, "", at(kDec21, 7, 30, 1)};
    // An alarm paged today but failed must not read as sent. The date is set to today below, since
    // with the old one the line would say "not sent today".
    sent.alarmOutcome[2] = RunState::AlarmOutcome::failed;
    sent.alarmSentOn[2] = "12-21-2026";
    const std::string sentText = statusText(statusLines(sent, "tty8.state", dec21()));
    EXPECT_NE(sentText.find("alarm 2: paged today (12-21-2026), failed\n"), std::string::npos)
        << sentText;
    // A page that was sent has no reason, so none is shown in brackets. The last page is also the
    // last line of the report, hence ends_with.
    EXPECT_TRUE(sentText.ends_with("last page: alarm 2 sent at 2026-12-21 07:30:01\n")) << sentText;
}

TEST(StatusReport, AFreshRunAndAPageBeforeItsHangUp) {
    // An empty run still lists both alarms, the page and the last page, each saying that there is
    // nothing yet.
    EXPECT_EQ(statusText(statusLines(RunState{}, "tty8.state", dec21())),
              "state file: tty8.state\nwatcher: none runs on this file\ncalls: 0\n"
              "alarm 1: not sent today\nalarm 2: not sent today\n"
              "page: none under way\nlast page: none yet\n");
    RunState alarm;
    // With no hang-up time there is nothing to count three minutes from, so the dial is reported
    // as due now.
    alarm.page = Page{Page::Kind::alarm, 2};
    const std::string text = statusText(statusLines(alarm, "tty8.state", dec21()));
    EXPECT_NE(text.find("page: alarm 2 under way, before its first hang-up was answered; its dial "
                        "is due now\n"),
              std::string::npos)
        << text;
}

// The display texts as before, and beside them every moment in ISO 8601
// with its UTC offset.
TEST(StatusReport, TheSameAsOneJsonObject) {
    // Local times are not shifted, only marked with their offset: 9:01 AM becomes 09:01:00-05:00.
    // What the text leaves out is null here, such as a missing caller or, with no watcher, an
    // alarm's time. The watcher's key is there even when none runs, but "written" is absent when
    // the file's time is not known.
    EXPECT_EQ(
        statusJson(statusLines(aRun(), "/var/lib/talvex/tty8.state", dec21())),
        "{\"file\":\"/var/lib/talvex/tty8.state\",\"watcher\":null,\"calls\":7,"
        "\"call_log\":[{\"number\":1,\"date\":\"12-21-2026\",\"time\":\"9:01 AM\","
        "\"at\":\"2026-12-21T09:01:00-05:00\",\"caller\":\"5550147\",\"name\":\"Ada Lovelace\"},"
        "{\"number\":2,\"date\":\"12-21-2026\",\"time\":\"10:07 AM\","
        "\"at\":\"2026-12-21T10:07:00-05:00\",\"caller\":\"private\",\"name\":null},"
        "{\"number\":3,\"date\":\"12-21-2026\",\"time\":\"11:03 AM\","
        "\"at\":\"2026-12-21T11:03:00-05:00\",\"caller\":null,\"name\":null},"
        "{\"number\":4,\"date\":\"12-21-2026\",\"time\":\"11:04 AM\","
        "\"at\":\"2026-12-21T11:04:00-05:00\",\"caller\":null,\"name\":null},"
        "{\"number\":5,\"date\":\"12-21-2026\",\"time\":\"11:05 AM\","
        "\"at\":\"2026-12-21T11:05:00-05:00\",\"caller\":null,\"name\":null},"
        "{\"number\":6,\"date\":\"12-21-2026\",\"time\":\"11:06 AM\","
        "\"at\":\"2026-12-21T11:06:00-05:00\",\"caller\":null,\"name\":null}],"
        "\"alarms\":[{\"alarm\":1,\"time\":null,\"paged_on\":\"12-21-2026\","
        "\"paged_on_iso\":\"2026-12-21\",\"outcome\":\"sent\",\"today\":true},"
        "{\"alarm\":2,\"time\":null,\"paged_on\":\"12-20-2026\",\"paged_on_iso\":\"2026-12-20\","
        "\"outcome\":\"sent\",\"today\":false}],"
        "\"page\":{\"for\":\"call\",\"number\":6,\"try\":1,"
        "\"hung_up_at\":\"2026-12-21T11:06:42-05:00\",\"dials_at\":\"2026-12-21T11:09:42-05:00\"},"
        "\"retries\":[],\"last_page\":null}\n");
    // Lists with nothing in them are [] and single things are null, so a script finds the same
    // keys in an empty run. The two alarms are listed even when neither was ever paged.
    EXPECT_EQ(statusJson(statusLines(RunState{}, "x", dec21())),
              "{\"file\":\"x\",\"watcher\":null,\"calls\":0,\"call_log\":[],"
              "\"alarms\":[{\"alarm\":1,\"time\":null,\"paged_on\":null,\"paged_on_iso\":null,"
              "\"outcome\":null,\"today\":false},{\"alarm\":2,\"time\":null,\"paged_on\":null,"
              "\"paged_on_iso\":null,\"outcome\":null,\"today\":false}],\"page\":null,"
              "\"retries\":[],\"last_page\":null}\n");
    // Only the end is compared, as the part before it has the same shape as in the first check.
    const std::string failures = statusJson(statusLines(aRunWithFailures(), "x", dec21()));
    EXPECT_TRUE(failures.ends_with(
        "\"retries\":[{\"for\":\"call\",\"number\":5,\"try\":2,"
        "\"retry_at\":\"2026-12-21T11:15:00-05:00\",\"reason\":\"busy\"},"
        "{\"for\":\"alarm\",\"number\":1,\"try\":3,\"retry_at\":\"2026-12-21T11:20:30-05:00\","
        "\"reason\":\"no-carrier\"}],\"last_page\":{\"for\":\"call\",\"number\":4,"
        "\"result\":\"failed\",\"reason\":\"no-dialtone\",\"at\":\"2026-12-21T11:05:09-05:00\"}}"
        "\n"))
        << failures;
}

// A program running on the file (from the lock it holds), since when and
// with which alarm times; how old the file is; and an offset east of UTC
// that is not whole hours.
TEST(StatusReport, TheWatcherTheFilesAgeAndTheOffset) {
    StatusContext c = dec21();
    // This is 19800 seconds, shown as +05:30; code that kept only whole hours would give +05:00.
    c.utcOffset = [](Micros) { return 5 * 3600L + 30 * 60L; };
    // From 11:07:18 to the context's 11:08:00 are the 42 seconds that both reports give as the
    // file's age.
    c.writtenAt = at(kDec21, 11, 7, 18);
    // The two times belong to alarms 1 and 2 in that order. The JSON repeats each in its alarm's
    // own object, where "time" is null without a watcher.
    c.watcher = StatusContext::Watcher{4321, at(kDec21, 6, 0, 5), "07:30", "19:00"};
    // The lines are built once and printed in both forms, so text and JSON are compared on the
    // same findings.
    const auto lines = statusLines(aRun(), "tty8.state", c);
    const std::string text = statusText(lines);
    // The check runs on to the calls line, which shows that nothing else comes between the watcher
    // and the count.
    EXPECT_TRUE(
        text.starts_with("state file: tty8.state\n"
                         "written: 2026-12-21 11:07:18 (42 s ago)\n"
                         "watcher: PID 4321, running since 2026-12-21 06:00:05; alarms at "
                         "07:30 and 19:00\n"
                         "calls: 7\n"))
        << text;
    const std::string json = statusJson(lines);
    EXPECT_TRUE(json.starts_with(
        "{\"file\":\"tty8.state\",\"written\":{\"at\":\"2026-12-21T11:07:18+05:30\","
        "\"age_seconds\":42},\"watcher\":{\"pid\":4321,\"since\":\"2026-12-21T06:00:05+05:30\","
        "\"alarm_times\":[\"07:30\",\"19:00\"]},\"calls\":7,"))
        << json;
    EXPECT_NE(json.find("{\"alarm\":1,\"time\":\"07:30\","), std::string::npos) << json;
    EXPECT_NE(json.find("{\"alarm\":2,\"time\":\"19:00\","), std::string::npos) << json;
    // Once its delay is over, a page's dial is due.
    c.now = at(kDec21, 11, 10, 0);
    // 11:10:00 is 18 seconds past the 11:09:42 at which this first try dials, so the text no
    // longer names a time.
    EXPECT_NE(statusText(statusLines(aRun(), "tty8.state", c)).find("; its dial is due now\n"),
              std::string::npos);
}

// The file's name is the user's: in the text its controls are shown as
// \xHH; in JSON every string is escaped as JSON wants it, and a byte that
// is no part of UTF-8 is U+FFFD.
TEST(StatusReport, NamesAreShownSafely) {
    // The name mixes a quote, a backslash, an Esc sequence, a valid two-byte UTF-8 character (C3
    // A9) and FF, a byte that UTF-8 never uses.
    const std::string name = "/tmp/a\"b\\c\x1b[2J\xc3\xa9\xff.state";
    const auto lines = statusLines(RunState{}, name, dec21());
    // In the text the quote and the backslash stay as they are, while each byte outside printable
    // ASCII becomes \xHH, even those of the valid character.
    EXPECT_TRUE(
        statusText(lines).starts_with("state file: /tmp/a\"b\\c\\x1B[2J\\xC3\\xA9\\xFF.state\n"));
    EXPECT_TRUE(statusJson(lines).starts_with(
        "{\"file\":\"/tmp/a\\\"b\\\\c\\u001b[2J\xc3\xa9\\ufffd.state\","))
        << statusJson(lines);
}

}  // namespace
}  // namespace talvex
