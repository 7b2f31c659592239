// The settings file's modem keys: a page in one dial string, for modems
// that cannot send tones on a held call, and one more set-up command sent
// wherever the modem is set up.
#include <gtest/gtest.h>

#include <algorithm>

#include "modem/commands.h"
#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

StartOptions withModem(DialMode mode, std::string init = {}) {
    StartOptions o;
    o.modem.dialMode = mode;
    o.modem.modemInit = std::move(init);
    return o;
}

TEST(OneString, APageIsOneDialStringWithAPauseForTheReturnDelay) {
    struct Case {
        const char* what;
        std::string returnDelay;
        bool alarm;
        std::string dial;
    };
    const Case cases[] = {
        // As long as a held call puts between the dial's OK and the code's
        // first tone: the result set (1.5 s), the return delay, the code
        // command's 16 characters (1 s).
        {"call, 05 s", "05", false, "ATDT5551234,,,,1115559876#;"},
        {"call, 00 s", "00", false, "ATDT5551234,,1115559876#;"},
        {"call, 10 s", "10", false, "ATDT5551234,,,,,,,1115559876#;"},
        {"alarm, 05 s", "05", true, "ATDT5551234,,,,9995559876#;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), withModem(DialMode::oneString));
        TypedConfig config;
        config.returnDelay = c.returnDelay;
        if (c.alarm) config.alarm1 = "1001";
        s.typeConfig(config);
        if (!c.alarm) s.modem().ringCall(s.at(60));
        s.machine.press(s.at(600), sim::escKey());
        const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
        EXPECT_EQ(s.run(), 0);

        // The comma's length is set at the set-up; the page is one dial.
        const std::vector<std::string> lines = s.lines();
        EXPECT_EQ(lines, joined({kStartLines, {"ATS8=2", "ATH0", c.dial, "ATH0", "ATH0", "ATZ"}}));
        // Answered at once, as a modem that answers when the far end does:
        // the line is kept for the pauses (2 s each), the digits (0.2 s
        // each) and a second more before the first hang-up goes out.
        const auto ends = s.modem().lineEndTimes();
        const std::size_t dial = kStartLines.size() + 2;
        ASSERT_LT(dial + 1, ends.size());
        const auto pauses = static_cast<double>(std::count(c.dial.begin(), c.dial.end(), ','));
        const double digits = 11;
        EXPECT_GE(ends[dial + 1] - ends[dial], seconds(1.25 + 2 * pauses + 0.2 * digits + 1));
        EXPECT_EQ(s.modem().pagerDisplays,
                  std::vector<std::string>{c.alarm ? "9995559876#" : "1115559876#"});
        EXPECT_TRUE(s.modem().dialedNumbers.empty());
        EXPECT_EQ(eventsNamed(s.machine, "page-end").size(), 1u);
        if (c.alarm) continue;
        // The captions in the order of a page on a held call.
        std::vector<std::string> seen;
        for (const auto& t : textsOf(captions))
            if (t == kCounting || t == kCalling || t == kSending) seen.push_back(t);
        EXPECT_EQ(seen, (std::vector<std::string>{kCounting, kCalling, kSending}));
    }
}

// The modem answers a dial string only once its pauses and tones are over:
// the whole string as a classic modem dials it (2 s of dial tone, 0.2 s a
// digit, 2 s a pause: 13.6 s, made 14) and 15 s are allowed, from the end
// of the command's pause (1.25 s after its line end).
TEST(OneString, TheReplyWaitAllowsForThePauses) {
    for (double answerAfter : {30.0, 30.5}) {
        SCOPED_TRACE(answerAfter);
        Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), withModem(DialMode::oneString));
        s.typeConfig();  // 05 s: four pauses, a wait of 29 s
        auto& modem = s.modem();
        modem.responder = [&](const std::string& line) -> std::optional<std::string> {
            if (line.find(',') == std::string::npos) return "\r\nOK\r\n";
            modem.sendAt(s.machine.monotonic() + seconds(answerAfter), "\r\nOK\r\n");
            return std::nullopt;
        };
        modem.ringCall(s.at(60));
        s.machine.press(s.at(600), sim::escKey());
        const auto& message = s.screen.region(22, 32, 11);
        EXPECT_EQ(s.run(), 0);
        const bool timedOut = firstShown(message, "Timed Out! ") >= 0;
        EXPECT_EQ(timedOut, answerAfter > 1.25 + 29);
    }
}

TEST(ModemInit, IsSentWhereverTheModemIsSetUp) {
    const std::string init = "AT+FCLASS=1";
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), withModem(DialMode::held, init));
    s.typeConfig();
    s.modem().sendAt(s.at(100), "\xff", true);  // a line fault: the recovery
    s.modem().vanishAt(s.at(200));
    s.modem().comeBackAt(s.at(203));
    s.machine.press(s.at(300), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.lines(),
              joined({kStartLines, {init, recoveryCommand, init}, kStartLines, {init, "ATZ"}}));
}

// A reset of the modem (the recovery after a line fault) while the one
// dial string is answered ends the call: the page is dialed again; a loss
// in its hold likewise, once the modem is back (twice rather than never).
TEST(OneString, APageCutInItsDialOrItsHoldIsDialedAgain) {
    const std::string dial = "ATDT5551234,,,,1115559876#;";
    struct Case {
        const char* what;
        bool loss;
        double after;  // the cut, this long after the dial's line end; 0: the reply is the fault
        std::vector<std::string> then;
    };
    const Case cases[] = {
        {"reset in the reply",
         false,
         0,
         {recoveryCommand, commaLengthCommand, dial, "ATH0", "ATH0"}},
        // A fault that comes in the hold is read (and the modem reset) only
        // once the hold is over: the digits are out, the page is made.
        {"fault in the hold", false, 4, {recoveryCommand, commaLengthCommand, "ATH0", "ATH0"}},
        {"lost in the hold",
         true,
         4,
         {"ATZ", initCommand, commaLengthCommand, dial, "ATH0", "ATH0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), withModem(DialMode::oneString));
        s.typeConfig();
        auto& modem = s.modem();
        bool cut = false;
        modem.responder = [&](const std::string& line) -> std::optional<std::string> {
            if (line != dial || cut) return "\r\nOK\r\n";
            cut = true;
            const Micros at = s.machine.monotonic() + seconds(c.after);
            if (c.loss) {
                modem.vanishAt(at);
                modem.comeBackAt(at + seconds(10));
            } else if (c.after == 0) {
                modem.send("\r\n", true);
                return std::nullopt;
            } else {
                modem.sendAt(at, "\r\n", true);
            }
            return "\r\nOK\r\n";
        };
        modem.ringCall(s.at(60));
        s.machine.press(s.at(700), sim::escKey());
        EXPECT_EQ(s.run(), 0);
        const auto lines = s.lines();
        const auto first = std::find(lines.begin(), lines.end(), dial);
        ASSERT_NE(first, lines.end());
        EXPECT_EQ(std::vector<std::string>(first + 1, lines.end()), joined({c.then, {"ATZ"}}));
        EXPECT_TRUE(modem.dialedNumbers.empty());
        EXPECT_GE(modem.pagerDisplays.size(), 1u);
        ASSERT_EQ(eventsNamed(s.machine, "page-end").size(), 1u);
        EXPECT_EQ(fieldOf(eventsNamed(s.machine, "page-end")[0].event, "result"), "sent");
    }
}

}  // namespace
}  // namespace talvex::testing

namespace talvex::testing {
namespace {

// When the code's first tone goes out after the pager's answer, on a line
// that takes a real line's time, for one page (and the pager's display).
struct FirstTone {
    double afterAnswer;
    std::vector<std::string> displays;
};

FirstTone firstCodeTone(DialMode mode, sim::DialModel::Kind kind, double answers) {
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), withModem(mode));
    sim::DialModel model;
    model.kind = kind;
    model.pagerAnswers = seconds(answers);
    s.modem().useDialModel(model);
    s.typeConfig();
    s.modem().ringCall(s.at(60));
    s.machine.press(s.at(600), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    const auto& dialing = *s.modem().dialing;
    if (dialing.tones.empty() || !dialing.answeredAt) {
        ADD_FAILURE() << "no code went out, or the pager never answered";
        return {};
    }
    return {static_cast<double>(dialing.tones.front().at - *dialing.answeredAt) / 1e6,
            s.modem().pagerDisplays};
}

// With the same settings, one dial string gives the pager no less time
// before the code than a held call does, on either kind of modem, for a
// pager that answers soon or late.
TEST(OneString, TheCodeReachesThePagerNoSoonerAfterItAnswersThanOnAHeldCall) {
    using Kind = sim::DialModel::Kind;
    for (const Kind kind : {Kind::classic, Kind::soft}) {
        for (const double answers : {1.5, 8.0}) {
            SCOPED_TRACE(std::string(kind == Kind::soft ? "soft" : "classic") + ", answers after " +
                         std::to_string(answers) + " s");
            const FirstTone held = firstCodeTone(DialMode::held, kind, answers);
            const FirstTone one = firstCodeTone(DialMode::oneString, kind, answers);
            EXPECT_GE(one.afterAnswer, held.afterAnswer);
            EXPECT_EQ(one.displays, std::vector<std::string>{"1115559876#"});
        }
    }
}

// A classic modem on a slow exchange: its OK comes only once the whole
// string is out, 24.6 s after the dial, later than 15 s and the pauses
// allow but within the whole string's time: the page is sent.
TEST(OneString, ALateOkWithinTheWholeStringsTimeCountsAsSent) {
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), withModem(DialMode::oneString));
    sim::DialModel model;
    model.dialTone = seconds(13);
    s.modem().useDialModel(model);
    s.typeConfig();
    s.modem().ringCall(s.at(60));
    s.machine.press(s.at(600), sim::escKey());
    const auto& message = s.screen.region(22, 32, 11);
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(firstShown(message, "Timed Out! "), -1);
    EXPECT_EQ(s.modem().pagerDisplays, std::vector<std::string>{"1115559876#"});
    const auto ends = eventsNamed(s.machine, "page-end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(fieldOf(ends[0].event, "result"), "sent");
}

}  // namespace
}  // namespace talvex::testing
