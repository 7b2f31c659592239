// A modem that vanishes and comes back: noticed at once, the port opened
// again once a second, the modem set up anew, and the watch or the page
// taken up where it was cut.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/exit_message.h"
#include "modem/commands.h"
#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

const std::string kTimeout = "Device Timeout!";
const std::string kAway = "   M O D E M   A W A Y   ";

std::string fieldOf(const LogEvent& e, const std::string& key) {
    for (const auto& [k, v] : e.fields)
        if (k == key) return v;
    return "<none>";
}

// Openings tried at or after t.
std::vector<OpenTap::Attempt> attemptsFrom(const OpenTap& tap, Micros t) {
    std::vector<OpenTap::Attempt> got;
    for (const auto& a : tap.attempts)
        if (a.at >= t) got.push_back(a);
    return got;
}

TEST(LineLoss, WhileWatchingTheLossIsShownTheLineReopenedAndTheNextRingCounted) {
    Session s;
    s.modem().hasModemLines = false;  // a pseudo-terminal: the far end closes
    s.typeConfig();
    s.modem().ringCall(s.at(30));  // call 1, paged before the loss
    Micros lost = s.at(400), back = s.at(435.5);
    s.modem().vanishAt(lost);
    s.modem().comeBackAt(back);
    s.modem().ringCall(back + seconds(30));
    s.machine.press(back + seconds(400), sim::escKey());
    Micros scribbled = lost + seconds(5.5);
    s.machine.at(scribbled, [&s] { s.program.rt.console.writeLineAt(22, 32, "scribble"); });
    const auto& message = s.screen.region(22, 32, 15);
    const auto& clock = s.screen.region(3, 69, 8);
    const Frame& whileDown = s.screen.frameAt(back - seconds(0.5));
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(firstShown(message, kTimeout, lost), lost) << "the loss is shown the moment it comes";
    // One opening a second while the modem is away, each failure shown anew;
    // the first one after its return opens the line.
    auto tries = attemptsFrom(s.tap, lost);
    ASSERT_GE(tries.size(), 35u);
    for (std::size_t i = 0; i < tries.size(); ++i) {
        Micros gap = tries[i].at - (i == 0 ? lost : tries[i - 1].at);
        EXPECT_GE(gap, seconds(1)) << i;
        EXPECT_LE(gap, seconds(1.02)) << i;
        EXPECT_EQ(tries[i].opened, i + 1 == tries.size()) << i;
    }
    EXPECT_GT(tries.back().at, back);
    EXPECT_LE(tries.back().at, back + seconds(1.02));
    // Each failed opening shows the message anew over whatever was written.
    EXPECT_EQ(firstShown(message, kTimeout, scribbled), lost + seconds(6));

    // The modem is set up anew, then the watch goes on and takes the call.
    EXPECT_EQ(s.lines(),
              joined({kStartLines, kCallPageLines, kStartLines, kCallPageLines, {"ATZ"}}));
    EXPECT_GT(s.lineStarts()[8], tries.back().at);
    EXPECT_EQ(s.program.watch.callCount, 2);

    // The passes went on meanwhile: the clock text moved on.
    EXPECT_EQ(textOf(whileDown, 3, 69, 8), "10:07 AM");
    EXPECT_GE(firstShown(clock, "10:07 AM", lost), s.at(419.5));
    EXPECT_LE(firstShown(clock, "10:07 AM", lost), s.at(420.5));
    EXPECT_EQ(textOf(whileDown, kCaptionRow, kCaptionCol, kCaptionLen), kAway);

    auto lostEvents = eventsNamed(s.machine, "device-lost");
    auto backEvents = eventsNamed(s.machine, "device-back");
    ASSERT_EQ(lostEvents.size(), 1u);
    ASSERT_EQ(backEvents.size(), 1u);
    EXPECT_EQ(lostEvents[0].at, lost);
    EXPECT_EQ(fieldOf(lostEvents[0].event, "device"), "/dev/simS0");
    EXPECT_EQ(backEvents[0].at, tries.back().at);
    EXPECT_EQ(fieldOf(backEvents[0].event, "device"), "/dev/simS0");
}

TEST(LineLoss, CallLogAndCountSurviveTheLoss) {
    Session s;
    s.typeConfig();
    s.modem().ringCall(s.at(30));
    s.modem().vanishAt(s.at(400));
    s.modem().comeBackAt(s.at(410));
    s.modem().ringCall(s.at(450));
    const Frame& before = s.screen.frameAt(s.at(399));
    const Frame& after = s.screen.frameAt(s.at(449));
    s.machine.press(s.at(900), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    // The call log box with its first row, unchanged across the loss.
    for (int row = 4; row <= 21; ++row)
        EXPECT_EQ(textOf(after, row, 2, 78), textOf(before, row, 2, 78)) << row;
    EXPECT_EQ(s.program.watch.callCount, 2);
}

// A loss in the middle of the pager delay neither stops nor shortens it:
// while the modem is away the caption says so and the figure keeps moving;
// once the modem is back and set up, the delay's caption returns, the rest
// is counted down, and only then is the pager dialed. The message of the
// loss is wiped once the modem is set up.
TEST(LineLoss, AShortLossDuringThePagerDelayKeepsTheWholeDelayAndItsFigureMoving) {
    Session s;
    s.typeConfig();
    auto& modem = s.modem();
    Micros hungUp = -1;
    modem.responder = [&](const std::string& line) -> std::optional<std::string> {
        if (line == "ATH0" && hungUp < 0) {
            hungUp = s.machine.now();
            modem.vanishAt(hungUp + seconds(30));
            modem.comeBackAt(hungUp + seconds(35));
        }
        return "\r\nOK\r\n";
    };
    modem.ringCall(s.at(60));
    s.machine.press(s.at(900), sim::escKey());
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    const auto& figures = s.screen.region(6, 38, 6);
    const auto& message = s.screen.region(22, 32, 18);
    EXPECT_EQ(s.run(), 0);
    ASSERT_GT(hungUp, 0);
    const Micros lost = hungUp + seconds(30), back = hungUp + seconds(35);

    const auto lines = s.lines();
    auto dial = std::find(lines.begin(), lines.end(), "ATDT5551234;");
    ASSERT_NE(dial, lines.end());
    const Micros dialedAt = s.lineStarts()[static_cast<std::size_t>(dial - lines.begin())];
    EXPECT_GE(dialedAt, hungUp + seconds(180)) << "the pager delay was cut short";
    EXPECT_LT(dialedAt, hungUp + seconds(185));

    // The caption: the delay's, the loss's from its moment on, the delay's
    // again once the modem is set up, and never the watch's meanwhile.
    EXPECT_EQ(firstShown(captions, kAway, hungUp), lost);
    const Micros countingAgain = firstShown(captions, kCounting, lost);
    EXPECT_GT(countingAgain, back);
    EXPECT_LT(countingAgain, back + seconds(7));
    EXPECT_EQ(firstShown(captions, kAwaiting, hungUp), firstShown(captions, kAwaiting, dialedAt));
    // Every figure from 180 down to 0, each at its moment: none frozen,
    // none skipped, across the loss and the set-up. The delay begins once
    // the hang-up is answered, with its caption.
    const Micros delayStart = firstShown(captions, kCounting);
    for (int n = 180; n >= 0; --n) {
        // A shorter figure's trailing blank covers the longer one's digit.
        std::string text = "  " + std::to_string(n);
        text.resize(6, ' ');
        const Micros due = n == 180 ? delayStart : delayStart + seconds(180 - n - 0.5);
        const Micros shown = firstShown(figures, text, delayStart);
        EXPECT_GE(shown, due - seconds(0.02)) << n;
        EXPECT_LE(shown, due + seconds(0.02)) << n;
    }
    // The loss's message, wiped once the modem is set up.
    EXPECT_EQ(firstShown(message, "Device Timeout!   ", hungUp), lost);
    const Micros wiped = firstShown(message, std::string(18, ' '), lost);
    EXPECT_GT(wiped, back);
    EXPECT_LE(wiped, countingAgain);
}

TEST(LineLoss, AnAlarmPageCutByTheLossIsMadeFromItsDialAndMarkedSentOnce) {
    struct Case {
        const char* what;
        std::string line;
        double after;
        std::vector<std::string> then;  // the lines after that one
    };
    const Case cases[] = {
        {"dial reply", "ATDT5551234;", 0.5,
         joined({kStartLines, {"ATDT5551234;", "ATX1", "ATDT9995559876#;", "ATH0", "ATH0"}})},
        {"hang-ups", "ATDT9995559876#;", 2, joined({{"ATH0"}, kStartLines})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        TypedConfig config;
        config.alarm1 = "1001";
        s.typeConfig(config);
        auto& modem = s.modem();
        bool cut = false;
        modem.responder = [&](const std::string& line) -> std::optional<std::string> {
            if (line == c.line && !cut) {
                cut = true;
                modem.vanishAt(s.machine.now() + seconds(c.after));
                modem.comeBackAt(s.machine.now() + seconds(8));
            }
            return "\r\nOK\r\n";
        };
        const auto& sent = s.screen.region(20, 26, 4);
        s.machine.press(s.at(600), sim::escKey());
        EXPECT_EQ(s.run(), 0);

        std::vector<std::string> lines = s.lines();
        auto at = std::find(lines.begin(), lines.end(), c.line);
        ASSERT_NE(at, lines.end());
        EXPECT_EQ(std::vector<std::string>(at + 1, lines.end()), joined({c.then, {"ATZ"}}));
        EXPECT_EQ(s.program.watch.nextAlarm, 2);
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [](const Shown& x) { return x.text == "SENT"; }),
                  1);
        EXPECT_EQ(eventsNamed(s.machine, "page-end").size(), 1u);
        EXPECT_EQ(eventsNamed(s.machine, "alarm-sent").size(), 1u);
    }
}

// A page made again after a loss can be cut once more: in its hang-ups,
// after the code has gone out, it is made and ends there, for a call as for
// an alarm; it is neither made a third time nor left without its end.
TEST(LineLoss, APageMadeAgainAndCutInItsHangUpsEndsOnce) {
    struct Case {
        const char* what;
        std::string code;  // the page's code command
        bool alarm;
    };
    for (const Case& c :
         {Case{"call", "ATDT1115559876#;", false}, Case{"alarm", "ATDT9995559876#;", true}}) {
        SCOPED_TRACE(c.what);
        Session s;
        TypedConfig config;
        if (c.alarm) config.alarm1 = "1001";
        s.typeConfig(config);
        auto& modem = s.modem();
        int dials = 0;
        bool cutAgain = false;
        modem.responder = [&](const std::string& line) -> std::optional<std::string> {
            Micros now = s.machine.now();
            if (line == "ATDT5551234;" && ++dials == 1) {
                modem.vanishAt(now + seconds(0.5));
                modem.comeBackAt(now + seconds(8));
            }
            if (line == c.code && dials == 2 && !cutAgain) {
                cutAgain = true;
                modem.vanishAt(now + seconds(2));
                modem.comeBackAt(now + seconds(10));
            }
            return "\r\nOK\r\n";
        };
        if (!c.alarm) modem.ringCall(s.at(60));
        s.machine.press(s.at(900), sim::escKey());
        EXPECT_EQ(s.run(), 0);

        const auto lines = s.lines();
        EXPECT_TRUE(cutAgain);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.code), 1) << "the code went out once";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "ATDT5551234;"), 2);
        EXPECT_EQ(eventsNamed(s.machine, "page-begin").size(), 1u);
        EXPECT_EQ(eventsNamed(s.machine, "page-end").size(), 1u);
        EXPECT_EQ(eventsNamed(s.machine, "alarm-sent").size(), c.alarm ? 1u : 0u);
        EXPECT_EQ(s.program.watch.nextAlarm, c.alarm ? 2 : 1);
    }
}

// Esc comes just after an opening has begun: for a port that is still
// there (the modem behind it switched off) that opening waits for DSR.
TEST(LineLoss, EscWithTheModemGoneEndsTheProgramWithinFiveSeconds) {
    for (bool portStays : {false, true}) {
        SCOPED_TRACE(portStays ? "modem switched off" : "device vanished");
        Session s;
        s.typeConfig();
        if (portStays)
            s.modem().setLinesAt(s.at(60), false, false);
        else
            s.modem().vanishAt(s.at(60));
        Micros esc = s.at(75.01);
        s.machine.press(esc, sim::escKey());
        EXPECT_EQ(s.run(), 0);

        EXPECT_LE(s.machine.now(), esc + seconds(5));
        EXPECT_EQ(s.lines(), kStartLines) << "nothing is sent to a modem that is not there";
        EXPECT_FALSE(s.modem().open);
        EXPECT_FALSE(s.machine.tones.empty());
        EXPECT_EQ(s.machine.screen().cursorRow, 23);
        EXPECT_TRUE(s.machine.screen().cursorVisible);
        // Said on standard error once the terminal is restored.
        ASSERT_TRUE(s.program.recovery.lastFault);
        EXPECT_EQ(
            deviceErrorMessage(*s.program.recovery.lastFault),
            "talvex: /dev/simS0: the modem went away (is the modem switched on and connected?)");
    }
}

TEST(LineLoss, DuringStartUpTheModemIsSetUpAgainOnceBack) {
    Session s;
    auto& modem = s.modem();
    bool cut = false;
    modem.responder = [&](const std::string& line) -> std::optional<std::string> {
        if (line == initCommand && !cut) {
            cut = true;
            modem.vanishAt(s.machine.now() + seconds(0.5));
            modem.comeBackAt(s.machine.now() + seconds(6));
        }
        return "\r\nOK\r\n";
    };
    s.typeConfig();
    modem.ringCall(s.at(100));
    s.machine.press(s.at(600), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.lines(), joined({kStartLines, kStartLines, kCallPageLines, {"ATZ"}}));
    EXPECT_EQ(s.program.watch.callCount, 1);
}

TEST(LineLoss, EscDuringStartUpStillEndsTheProgramBetweenReopenings) {
    Session s;
    auto& modem = s.modem();
    Micros esc = -1;
    modem.responder = [&](const std::string& line) -> std::optional<std::string> {
        if (line == resetCommand && esc < 0) {
            modem.vanishAt(s.machine.now() + seconds(0.5));
            esc = s.machine.now() + seconds(5.3);
            s.machine.press(esc, sim::escKey());
        }
        return std::nullopt;
    };
    s.typeConfig();
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.lines(), (std::vector<std::string>{resetCommand}));
    auto tries = attemptsFrom(s.tap, esc - seconds(5));
    ASSERT_GE(tries.size(), 4u);
    EXPECT_LE(tries.back().at, esc + seconds(1.02)) << "the Esc ends the reopenings";
    EXPECT_LE(s.machine.now(), esc + seconds(6));
}

// A port with modem lines whose DSR goes off has lost its modem; a device
// that is there but never answers has not.
TEST(LineLoss, DsrOffOnAPortWithLinesIsALossButASilentModemIsNot) {
    {
        SCOPED_TRACE("DSR off");
        Session s;
        s.typeConfig();
        s.modem().setLinesAt(s.at(60), false, true);
        s.modem().setLinesAt(s.at(70.5), true, true);
        s.modem().ringCall(s.at(100));
        s.machine.press(s.at(500), sim::escKey());
        const auto& message = s.screen.region(22, 32, 15);
        EXPECT_EQ(s.run(), 0);

        EXPECT_EQ(firstShown(message, kTimeout, s.at(60)), s.at(60));
        EXPECT_EQ(eventsNamed(s.machine, "device-lost").size(), 1u);
        EXPECT_EQ(s.lines(), joined({kStartLines, kStartLines, kCallPageLines, {"ATZ"}}));
        EXPECT_EQ(s.program.watch.callCount, 1);
    }
    {
        SCOPED_TRACE("silent modem");
        Session s;
        s.modem().beSilent();
        s.typeConfig();
        s.modem().ringCall(s.at(100));
        s.machine.press(s.at(600), sim::escKey());
        const auto& message = s.screen.region(22, 32, 11);
        EXPECT_EQ(s.run(), 0);

        EXPECT_NE(firstShown(message, "Timed Out! "), -1);
        for (const Shown& m : message)
            EXPECT_EQ(m.text.find("Device"), std::string::npos) << m.text;
        EXPECT_TRUE(eventsNamed(s.machine, "device-lost").empty());
        EXPECT_EQ(s.tap.attempts.size(), 1u);
        // Its dial never answered: the page's try ends with one hang-up.
        EXPECT_EQ(s.lines(), joined({kStartLines, {"ATH0", "ATDT5551234;", "ATH0", "ATZ"}}));
    }
}

}  // namespace
}  // namespace talvex::testing
