// The alarm schedule in whole sessions: an alarm fires at the first pass
// whose time of day is past it, one alarm per pass, after a call's page
// when it fell due during it, and always before a key typed meanwhile.
#include <gtest/gtest.h>

#include <algorithm>

#include "modem/link_bench.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

// Both times are HHMM texts; the other settings keep the defaults of TypedConfig.
TypedConfig alarmsAt(const char* first, const char* second) {
    TypedConfig c;
    c.alarm1 = first;
    c.alarm2 = second;
    return c;
}

// Checks that an alarm needs a time of day strictly past its own: a pass at the very minute must
// leave it waiting, and the next reading, one second on, must fire it.
TEST(Alarms, FireAtTheFirstPassAfterTheirTimeAndNotAtTheMinuteItself) {
    Session s;
    s.typeConfig(alarmsAt("1001", "1002"));
    // A byte at 10:01:00.00 makes a pass whose time of day equals the alarm.
    s.modem().sendAt(sim::localMicros(2026, 12, 20, 10, 1, 0), "~");
    // The screen logs are asked for before run() and read after it, once the session has filled
    // them.
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    const auto& sent1 = s.screen.region(20, 26, 4);
    const auto& sent2 = s.screen.region(21, 26, 4);
    s.machine.press(s.at(300), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.lines(), joined({kStartLines, kAlarmPageLines, kAlarmPageLines, {"ATZ"}}));
    EXPECT_EQ(s.program.watch.ringBuffer, "~") << "the pass at 10:01:00 took the byte in";
    std::vector<Micros> starts = s.lineStarts();
    // From hh:mm:00.50 on, the time of day reads hh:mm:01.
    Micros due1 = sim::localMicros(2026, 12, 20, 10, 1, 0.5);
    // The line indices below follow from the expected list: 0 and 1 are the start lines, 2 to 7
    // the first alarm's page, 8 to 13 the second's, and the closing "ATZ" comes last.
    Micros due2 = sim::localMicros(2026, 12, 20, 10, 2, 0.5);
    EXPECT_EQ(firstShown(captions, kAlarm), due1);
    EXPECT_EQ(starts[2], due1 + hundredths(7));
    // The search starts a second after the first alarm, so that its own caption is not found
    // again.
    EXPECT_EQ(firstShown(captions, kAlarm, due1 + seconds(1)), due2);
    EXPECT_EQ(starts[8], due2 + hundredths(7));
    // "SENT" has to appear after the page's last line has begun, and for the first alarm before
    // the second falls due.
    EXPECT_GT(firstShown(sent1, "SENT"), starts[7]);
    EXPECT_LT(firstShown(sent1, "SENT"), due2);
    EXPECT_GT(firstShown(sent2, "SENT"), starts[13]);
}

// `what` becomes the end of the test's name, so it may hold only letters, digits and underscores.
struct PastCase {
    const char* what;
    const char* first;
    const char* second;
};

class BothPast : public ::testing::TestWithParam<PastCase> {};

// Both times have passed when the watch begins, so the alarms must run back to back, one per pass,
// without merging or being skipped.
TEST_P(BothPast, FireInTheFirstTwoPassesWithTheAlarmCaptionThroughout) {
    const PastCase& c = GetParam();
    Session s;
    s.typeConfig(alarmsAt(c.first, c.second));
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    const auto& sent1 = s.screen.region(20, 26, 4);
    const auto& sent2 = s.screen.region(21, 26, 4);
    const auto& notice = s.screen.region(kNoticeRow, kNoticeCol, kNoticeLen);
    const auto& figures = s.screen.region(6, 39, 3);
    s.machine.press(s.at(200), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.lines(), joined({kStartLines, kAlarmPageLines, kAlarmPageLines, {"ATZ"}}));
    // The count stands at 1 with no alarm fired and at 2 after one, so 3 means both are done.
    EXPECT_EQ(s.program.watch.nextAlarm, 3);
    std::vector<Micros> starts = s.lineStarts(), ends = s.modem().lineEndTimes();
    // The second alarm starts right after the first, in the next pass.
    EXPECT_EQ(starts[8] - ends[7], hundredths(133));
    // Only changes from the first alarm up to the Esc at 200 count. A caption restored between the
    // two pages would add entries to the expected pair.
    Micros firstAlarm = firstShown(captions, kAlarm);
    std::vector<std::string> fromAlarms;
    for (const Shown& x : captions)
        if (x.at >= firstAlarm && x.at < s.at(200)) fromAlarms.push_back(x.text);
    EXPECT_EQ(fromAlarms, (std::vector<std::string>{kAlarm, kAwaiting}))
        << "the caption stays through both sequences and their countdowns";
    EXPECT_LT(firstShown(sent1, "SENT"), starts[8]);
    EXPECT_GT(firstShown(sent2, "SENT"), starts[13]);
    auto figureTexts = textsOf(figures);
    EXPECT_EQ(std::count(figureTexts.begin(), figureTexts.end(), " 5 "), 2)
        << "each alarm counts the return delay down";
    // An alarm leaves the exit notice alone.
    EXPECT_EQ(shownAt(notice, s.at(199)), kNotice);
    // The comparison is strict at the first alarm, so a notice drawn at that same instant or
    // earlier is not held against it.
    for (const Shown& n : notice)
        if (n.at > firstAlarm && n.at < s.at(200)) ADD_FAILURE() << "notice changed to " << n.text;
}

// "Equal" shows that two alarms with one time still give two pages, and "Midnight" that 0000
// counts as a time already past.
INSTANTIATE_TEST_SUITE_P(Times, BothPast,
                         ::testing::Values(PastCase{"Distinct", "0800", "0900"},
                                           PastCase{"Equal", "0930", "0930"},
                                           PastCase{"Midnight", "0000", "0000"}),
                         [](const auto& info) { return std::string(info.param.what); });

// The alarm at 10:02 falls due while the page for the call at 60 is running. The second, at 23:59,
// lies beyond the session, so its "SENT" field must stay blank.
TEST(Alarms, AnAlarmDueDuringACallPageFiresRightAfterIt) {
    Session s;
    s.typeConfig(alarmsAt("1002", "2359"));
    s.modem().ringCall(s.at(60));
    const Frame& later = s.screen.frameAt(s.at(400));
    s.machine.press(s.at(401), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.lines(), joined({kStartLines, kCallPageLines, kAlarmPageLines, {"ATZ"}}));
    std::vector<Micros> starts = s.lineStarts(), ends = s.modem().lineEndTimes();
    // The same 1.33 s as between two alarms that follow each other directly, so the pending alarm
    // is taken up in the very next pass.
    EXPECT_EQ(starts[8] - ends[7], hundredths(133)) << "no wait between the two sequences";
    EXPECT_EQ(textOf(later, 20, 26, 4), "SENT");
    EXPECT_EQ(textOf(later, 21, 26, 4), "    ");
    EXPECT_EQ(textOf(later, kCaptionRow, kCaptionCol, kCaptionLen), kAwaiting);
}

struct EscDuringPageCase {
    const char* what;
    const char* alarm1;
    bool alarmFires;
};

class EscDuringPage : public ::testing::TestWithParam<EscDuringPageCase> {};

// Esc is pressed 40 s after the first RING, while the page counts down. The page must still run to
// its end, and an alarm that fell due meanwhile must be paged before the key ends the session.
TEST_P(EscDuringPage, IsActedOnOnlyAfterThePageAndTheAlarmCheck) {
    const EscDuringPageCase& c = GetParam();
    Session s;
    s.typeConfig(alarmsAt(c.alarm1, "2359"));
    s.modem().ringCall(s.at(60));
    s.machine.press(s.at(100), sim::escKey());  // during the countdown
    EXPECT_EQ(s.run(), 0);

    std::vector<std::string> expected = joined({kStartLines, kCallPageLines});
    if (c.alarmFires) expected = joined({expected, kAlarmPageLines});
    EXPECT_EQ(s.lines(), joined({expected, {"ATZ"}}));
    EXPECT_EQ(s.program.watch.nextAlarm, c.alarmFires ? 2 : 1);
    // The exit follows the last sequence at once: the banner, then "ATZ".
    std::vector<Micros> starts = s.lineStarts(), ends = s.modem().lineEndTimes();
    // The last carriage return belongs to the closing "ATZ", so the one before it ends the last
    // page, whether that was the call's or the alarm's.
    Micros lastHangUp = ends[ends.size() - 2];
    EXPECT_GT(starts.back() - lastHangUp, seconds(1.26));
    // The upper bound shows that no further countdown or page comes between the hang-up and the
    // exit.
    EXPECT_LT(starts.back() - lastHangUp, seconds(5));
}

// Neither 23:58 nor 23:59 is reached in the session, so the second case leaves nextAlarm at 1 and
// sends only the call's page.
INSTANTIATE_TEST_SUITE_P(Alarms, EscDuringPage,
                         ::testing::Values(EscDuringPageCase{"AlarmDueMeanwhile", "1002", true},
                                           EscDuringPageCase{"NoAlarmDue", "2358", false}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace talvex::testing
