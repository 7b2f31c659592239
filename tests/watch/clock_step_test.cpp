// The wall clock stepping under the program (the end of daylight saving
// time, an NTP correction, date -s): no wait is stretched or cut, no error
// follows, the watch goes on, the clock text follows the step at once and
// the alarms neither repeat nor wait for a time already passed.
#include <gtest/gtest.h>

#include <algorithm>

#include "modem/link_bench.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

constexpr Micros kHour = 3'600'000'000;
constexpr Micros kMinute = 60'000'000;

struct StepCase {
    const char* what;
    Micros by;
};

const StepCase kSteps[] = {
    {"BackAnHour", -kHour},
    {"ForwardAnHour", kHour},
    {"BackPastMidnight", -11 * kHour},
    {"ForwardADay", 24 * kHour + 90'000'000},
    {"BackTwoSeconds", -2'000'000},
};

std::string nameOf(const ::testing::TestParamInfo<StepCase>& info) { return info.param.what; }

bool messageShown(const std::vector<Shown>& log, const std::string& part) {
    return std::any_of(log.begin(), log.end(),
                       [&](const Shown& s) { return s.text.find(part) != std::string::npos; });
}

class StepDuringCountdown : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepDuringCountdown, ThePageIsMadeOnTimeAndTheWatchResumes) {
    Session s;
    s.typeConfig();
    s.modem().ringCall(s.at(60));
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    const auto& messages = s.screen.region(22, 32, 18);
    const auto& figures = s.screen.region(6, 38, 6);
    Micros counting = -1;
    s.machine.presentHooks.push_back([&](const Frame& f) {
        if (counting < 0 && textOf(f, kCaptionRow, kCaptionCol, kCaptionLen) == kCounting) {
            counting = s.machine.monotonic();
            s.machine.stepWallClockAt(counting + seconds(30), GetParam().by);
        }
    });
    s.modem().ringCall(s.at(600));
    s.machine.press(s.at(900), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    ASSERT_GT(counting, 0);
    EXPECT_EQ(s.lines(), joined({kStartLines, kCallPageLines, kCallPageLines, {"ATZ"}}));
    EXPECT_FALSE(messageShown(messages, "Error")) << "no overflow, no other error";
    // Every figure from 180 down to 0 was shown, each once.
    long shownFigures = std::count_if(figures.begin(), figures.end(), [&](const Shown& f) {
        return f.at >= counting && f.at < counting + seconds(181) && f.text != std::string(6, ' ');
    });
    EXPECT_EQ(shownFigures, 181);
    // The dial goes out 180 s (and the pacing) after the countdown began.
    Micros dial = s.lineStarts()[3];
    EXPECT_GT(dial, counting + seconds(180));
    EXPECT_LT(dial, counting + seconds(180.2));
    EXPECT_EQ(shownAt(captions, s.at(590)), kAwaiting);
    EXPECT_EQ(s.program.watch.callCount, 2);
}

INSTANTIATE_TEST_SUITE_P(Steps, StepDuringCountdown, ::testing::ValuesIn(kSteps), nameOf);

class StepDuringReplyWait : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepDuringReplyWait, TheTimeOutStillComesAfterFifteenSeconds) {
    LinkBench b;
    b.modem().beSilent();
    b.machine.stepWallClockAt(b.machine.monotonic() + seconds(5), GetParam().by);
    b.program.link.sendCommand("ATH0");
    Micros waitStart = b.machine.monotonic();
    b.program.replies.awaitReply();
    Micros waited = b.machine.monotonic() - waitStart;
    EXPECT_EQ(b.messageLine(11), "Timed Out! ");
    EXPECT_GE(waited, replyTimeoutMicros());
    EXPECT_LE(waited, replyTimeoutMicros() + hundredths(1));
}

INSTANTIATE_TEST_SUITE_P(Steps, StepDuringReplyWait, ::testing::ValuesIn(kSteps), nameOf);

TEST(StepDuringReplyWait, ARingAfterTheTimedOutPageIsCounted) {
    // The modem stops answering once the watch has begun: every reply wait
    // of the page runs out, one of them across an hour's step back.
    Session s;
    int answered = 0;
    s.modem().responder = [&](const std::string&) -> std::optional<std::string> {
        if (++answered <= 2) return "\r\nOK\r\n";
        return std::nullopt;
    };
    s.typeConfig();
    s.modem().ringCall(s.at(60));
    s.machine.stepWallClockAt(s.at(65), -kHour);
    s.modem().ringCall(s.at(500));
    s.machine.press(s.at(700), sim::escKey());
    const auto& messages = s.screen.region(22, 32, 11);
    EXPECT_EQ(s.run(), 0);

    // Each page's dial times out: its try ends with one hang-up.
    const std::vector<std::string> failedPage = {"ATH0", "ATDT5551234;", "ATH0"};
    EXPECT_EQ(s.lines(), joined({kStartLines, failedPage, failedPage, {"ATZ"}}));
    EXPECT_EQ(s.program.watch.callCount, 2);
    // The first hang-up's wait, the one the step fell in, ran its 15 s
    // from the end of the pause after the command.
    Micros waitFrom = s.modem().lineEndTimes()[2] + seconds(1.25);
    Micros timedOut = firstShown(messages, "Timed Out! ", waitFrom);
    EXPECT_GE(timedOut, waitFrom + replyTimeoutMicros());
    EXPECT_LE(timedOut, waitFrom + replyTimeoutMicros() + hundredths(2));
}

TEST(StepWhileWatching, TheClockTextShowsTheNewTimeWithinASecond) {
    struct Case {
        Micros by;
        const char* shown;
    } cases[] = {
        {-kHour, " 9:02 AM"},
        {5 * kHour + 30 * kMinute, " 3:32 PM"},
        {-10 * kHour - 3 * kMinute, "11:59 PM"},
    };
    for (const Case& c : cases) {
        Session s;
        s.typeConfig();
        const Micros stepAt = s.at(140.3);  // 10:02:20.3
        s.machine.stepWallClockAt(stepAt, c.by);
        s.machine.press(s.at(200), sim::escKey());
        const auto& clock = s.screen.region(3, 69, 8);
        const auto& date = s.screen.region(3, 5, 10);
        EXPECT_EQ(s.run(), 0);

        Micros shown = firstShown(clock, c.shown, stepAt);
        EXPECT_GE(shown, stepAt) << c.shown;
        EXPECT_LE(shown, stepAt + seconds(1)) << c.shown;
        for (const Shown& d : date) {
            if (d.at < s.at(200)) {
                EXPECT_TRUE(d.text == "12-20-2026" || d.text == std::string(10, ' ')) << d.text;
            }
        }
        EXPECT_EQ(shownAt(date, s.at(199)), "12-20-2026") << "the date as written";
        long steps =
            std::count_if(s.machine.events.begin(), s.machine.events.end(), [&](const auto& e) {
                return e.event.name == "clock-step" &&
                       e.event.fields ==
                           decltype(e.event.fields){{"seconds", std::to_string(c.by / 1'000'000)}};
            });
        EXPECT_EQ(steps, 1) << c.shown;
    }
}

TEST(StepWhileWatching, NoClockStepLoggedOnADayWithoutSteps) {
    Session s;
    s.typeConfig();
    s.modem().ringCall(s.at(60));
    s.machine.press(s.at(400), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    for (const auto& e : s.machine.events) EXPECT_NE(e.event.name, "clock-step");
}

TEST(StepWhileWatching, ForwardPastAnAlarmFiresItAtOnceAndBackNeverResendsIt) {
    Session s;
    TypedConfig c;
    c.alarm1 = "1030";
    c.alarm2 = "1100";
    s.typeConfig(c);
    // 10:03:20 becomes 10:33:20: alarm 1 is past. Then 10:36:40 goes back
    // to 09:56:40 (alarm 1 "SENT" is not sent again), and alarm 2 at 11:00
    // fires when the clock gets there, 1:03:20 later.
    const Micros forward = s.at(200), back = s.at(400);
    s.machine.stepWallClockAt(forward, 30 * kMinute);
    s.machine.stepWallClockAt(back, -40 * kMinute);
    s.machine.press(s.at(400 + 4100), sim::escKey());
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    const auto& sent1 = s.screen.region(20, 26, 4);
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.lines(), joined({kStartLines, kAlarmPageLines, kAlarmPageLines, {"ATZ"}}));
    EXPECT_EQ(firstShown(captions, kAlarm), forward);
    EXPECT_EQ(shownAt(sent1, back + seconds(1)), "SENT");
    // 11:00:00.50 on the stepped clock.
    Micros due2 = back + seconds(63 * 60 + 20 + 0.5);
    EXPECT_EQ(firstShown(captions, kAlarm, back), due2);
}

// The whole run's outward timing: when each tone started and stopped and
// when each byte reached the modem, in virtual (monotonic) time.
struct Timeline {
    std::vector<Micros> tones;
    std::vector<Micros> bytes;
    Micros exitAt = 0;
    friend bool operator==(const Timeline&, const Timeline&) = default;
};

Timeline runWithStep(Micros stepAfter, Micros by) {
    Session s;
    s.typeConfig();
    if (by != 0) s.machine.stepWallClockAt(s.at(0) + stepAfter, by);
    s.machine.press(s.at(100), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    Timeline t;
    for (const auto& tone : s.machine.tones) {
        t.tones.push_back(tone.start);
        t.tones.push_back(tone.stop);
    }
    for (const auto& b : s.modem().received) t.bytes.push_back(b.at);
    t.exitAt = s.machine.monotonic();
    return t;
}

TEST(StepOutsideTheWatch, NoWaitOfTheBannerTonesConfigurationOrExitMoves) {
    const Timeline plain = runWithStep(0, 0);
    ASSERT_FALSE(plain.tones.empty());
    // The exit tones begin after the last byte to the modem.
    const Micros exitTones =
        *std::upper_bound(plain.tones.begin(), plain.tones.end(), plain.bytes.back());
    struct Case {
        const char* during;
        Micros at;  // after the start
    } moments[] = {
        {"banner", seconds(0.5)},
        {"start-up tones", seconds(2.3)},
        {"configuration", seconds(7.05)},
        {"exit command", seconds(100.3)},
        {"exit tones", exitTones - sim::localMicros(2026, 12, 20, 10, 0, 0) + seconds(1.01)},
    };
    for (const Case& m : moments) {
        for (Micros by : {-kHour, 2 * kHour}) {
            EXPECT_EQ(runWithStep(m.at, by), plain) << m.during << " by " << by / 1'000'000 << " s";
        }
    }
}

}  // namespace
}  // namespace talvex::testing
