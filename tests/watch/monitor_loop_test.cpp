// The monitor loop in whole sessions: how "RING" is found in what the
// modem sends, what is not counted, the keys read one per pass, the exit
// on Esc, and a loop that blocks while nothing happens.
#include <gtest/gtest.h>

#include "modem/commands.h"
#include "modem/link_bench.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

struct RingCase {
    const char* what;
    std::vector<std::pair<double, std::string>> arrivals;  // session seconds, bytes
    int calls;
    double detectedAt;  // session seconds of the detection; unused without a call
};

class RingDetection : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingDetection, CountsCallsAsTheModemReportsThem) {
    const RingCase& c = GetParam();
    Session s;
    s.typeConfig();
    for (const auto& [t, bytes] : c.arrivals) s.modem().sendAt(s.at(t), bytes);
    s.machine.press(s.at(400), sim::escKey());
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.program.watch.callCount, c.calls);
    std::vector<std::string> expected = kStartLines;
    for (int i = 0; i < c.calls; ++i) expected = joined({expected, kCallPageLines});
    EXPECT_EQ(s.lines(), joined({expected, {"ATZ"}}));
    if (c.calls > 0) {
        EXPECT_EQ(firstShown(captions, kDetected), s.at(c.detectedAt));
    } else {
        EXPECT_EQ(firstShown(captions, kDetected), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reports, RingDetection,
    ::testing::Values(RingCase{"Whole", {{60, "\r\nRING\r\n"}}, 1, 60},
                      RingCase{"InTwoReads", {{60, "\r\nRI"}, {65, "NG\r\n"}}, 1, 65},
                      RingCase{"TwoInOneRead", {{60, "\r\nRING\r\n\r\nRING\r\n"}}, 1, 60},
                      RingCase{"SplitAfterLongNoise",
                               {{50, std::string(300, '~') + "\r\nRI"}, {60, "NG"}},
                               1,
                               60},
                      RingCase{"LowerCase", {{60, "\r\nring\r\n"}}, 0, 0},
                      RingCase{"ApartNeverJoined", {{60, "RIN"}, {61, "\r\n"}, {62, "G"}}, 0, 0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(MonitorLoop, RingDuringAPageIsNotCounted) {
    Session s;
    s.typeConfig();
    s.modem().ringCall(s.at(60));
    // Single RINGs during the countdown, during the dialing, during the
    // code; then a call after the page is over.
    for (double t : {100.0, 242.0, 250.5}) s.modem().ringAt(s.at(t));
    s.modem().ringCall(s.at(300));
    s.machine.press(s.at(700), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.program.watch.callCount, 2);
    EXPECT_EQ(s.lines(), joined({kStartLines, kCallPageLines, kCallPageLines, {"ATZ"}}));
}

struct EscExitCase {
    const char* what;
    bool answered;
    Micros replyWait;  // after the pause that follows "ATZ"
};

class EscExit : public ::testing::TestWithParam<EscExitCase> {};

TEST_P(EscExit, ResetsTheModemThenClosesTheLine) {
    const EscExitCase& c = GetParam();
    Session s;
    s.typeConfig();
    if (!c.answered) {
        s.machine.at(s.at(30), [&s] { s.modem().beSilent(); });
    }
    s.machine.press(s.at(60), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.lines(), joined({kStartLines, {"ATZ"}}));
    const auto& got = s.modem().received;
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got.back().value, 26) << "one byte 26 when the line is closed";
    const sim::SentByte& cr = got[got.size() - 2];
    EXPECT_EQ(cr.value, 13);
    EXPECT_GT(got[got.size() - 5].at, s.at(60));
    EXPECT_EQ(got.back().at - cr.at, seconds(1.26) + c.replyWait) << "the reply is awaited first";
    ASSERT_EQ(s.modem().dtrDrops.size(), 1u);
    EXPECT_EQ(s.modem().dtrDrops[0], got.back().at + seconds(0.05));
    EXPECT_FALSE(s.modem().open);
    EXPECT_EQ(s.modem().closes, 1);
    const Frame& f = s.machine.screen();
    EXPECT_TRUE(f.cursorVisible);
    EXPECT_EQ(f.cursorRow, 23);
    EXPECT_EQ(f.cursorCol, 1);
}

INSTANTIATE_TEST_SUITE_P(Replies, EscExit,
                         ::testing::Values(EscExitCase{"Answered", true, 0},
                                           EscExitCase{"Unanswered", false, replyTimeoutMicros()}),
                         [](const auto& info) { return std::string(info.param.what); });

struct KeysAheadCase {
    const char* what;
    std::vector<KeyPress> ahead;  // typed before the Esc
    int alarmsFired;
};

class KeysAhead : public ::testing::TestWithParam<KeysAheadCase> {};

// Both alarm times are past when the watch begins, so each pass fires one
// alarm until both are sent: the alarms fired before the exit count the
// passes that the keys ahead of Esc took.
TEST_P(KeysAhead, TakeOnePassEachBeforeEscIsActedOn) {
    const KeysAheadCase& c = GetParam();
    Session s;
    TypedConfig config;
    config.alarm1 = "0800";
    config.alarm2 = "0900";
    Micros typed = s.typeConfig(config);
    // Typed while the modem is being set up; an Esc with Num Lock on is not
    // taken by the trap and waits for the loop.
    Micros t = typed + seconds(1);
    for (const KeyPress& k : c.ahead) s.machine.press(t += seconds(0.1), k);
    s.machine.press(t + seconds(0.1), sim::escKey(keyNumLock));
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.program.watch.nextAlarm, 1 + c.alarmsFired);
    std::vector<std::string> expected = kStartLines;
    for (int i = 0; i < c.alarmsFired; ++i) expected = joined({expected, kAlarmPageLines});
    EXPECT_EQ(s.lines(), joined({expected, {"ATZ"}}));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysAhead,
                         ::testing::Values(KeysAheadCase{"None", {}, 0},
                                           KeysAheadCase{"One", {sim::key('a')}, 1},
                                           KeysAheadCase{"Two", {sim::key('a'), sim::key('b')}, 2},
                                           // An extended key (F1) is two characters, never Esc.
                                           KeysAheadCase{"Extended", {sim::extendedKey(59)}, 1}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(MonitorLoop, IdleWatchBlocksAndWakesAboutOncePerMinute) {
    Session s;
    s.typeConfig();
    long before = -1, after = -1;
    s.machine.at(s.at(60), [&] { before = s.machine.waits; });
    s.machine.at(s.at(60 + 3600), [&] { after = s.machine.waits; });
    const auto& clock = s.screen.region(3, 69, 8);
    s.machine.press(s.at(60 + 3600 + 1), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_GE(after - before, 60);
    EXPECT_LE(after - before, 62);
    // And the time of day on screen moved on with every minute.
    std::vector<std::string> shown;
    for (const Shown& c : clock)
        if (c.at >= s.at(60) && c.at <= s.at(60 + 3600)) shown.push_back(c.text);
    EXPECT_EQ(shown.size(), 60u);
    EXPECT_EQ(shown.front(), "10:02 AM");
    EXPECT_EQ(shown.back(), "11:01 AM");
}

}  // namespace
}  // namespace talvex::testing
