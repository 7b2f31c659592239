// A page whose pager call ends before its code is out: the modem says so
// (NO CARRIER, NO DIALTONE, BUSY or NO ANSWER) at any moment after the
// dial's OK, and nothing more goes out on the call but the hang-up; the
// try fails as carrier-lost and is made again when the settings ask for
// it. After the code's OK the same NO CARRIER is the pager hanging up, and
// the page is sent.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/settings_file.h"
#include "modem/commands.h"
#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

const std::string kDial = "ATDT5551234;";
const std::string kCode = "ATDT1115559876#;";

StartOptions options(DialMode mode = DialMode::held, int retries = 0) {
    StartOptions o;
    o.modem.dialMode = mode;
    o.modem.pageRetries = retries;
    o.modem.pageRetryDelay = 60;
    return o;
}

std::vector<std::string> from(const std::vector<std::string>& lines, const std::string& first) {
    return {std::find(lines.begin(), lines.end(), first), lines.end()};
}

struct EndCase {
    const char* what;
    std::string after;               // the reply comes after the modem received this line
    double seconds;                  // this long after it; 0: it is that line's reply
    std::string reply;               // unasked, or as the line's reply
    std::vector<std::string> lines;  // from the dial on, up to the exit's reset
    const char* result;
    const char* reason;
};

TEST(HeldCallEnd, NothingButTheHangUpGoesOutOnceTheModemSaysTheCallHasEnded) {
    const std::string noCarrier = "\r\nNO CARRIER\r\n";
    const EndCase cases[] = {
        {"NO CARRIER as the result set's reply",
         "ATX1",
         0,
         noCarrier,
         {kDial, "ATX1", "ATH0"},
         "failed",
         "carrier-lost"},
        {"NO CARRIER in the return delay",
         "ATX1",
         3,
         noCarrier,
         {kDial, "ATX1", "ATH0"},
         "failed",
         "carrier-lost"},
        {"BUSY in the return delay",
         "ATX1",
         3,
         "\r\nBUSY\r\n",
         {kDial, "ATX1", "ATH0"},
         "failed",
         "carrier-lost"},
        {"NO ANSWER in the return delay",
         "ATX1",
         3,
         "\r\nNO ANSWER\r\n",
         {kDial, "ATX1", "ATH0"},
         "failed",
         "carrier-lost"},
        {"NO DIALTONE in the return delay",
         "ATX1",
         3,
         "\r\nNO DIALTONE\r\n",
         {kDial, "ATX1", "ATH0"},
         "failed",
         "carrier-lost"},
        // The dial's reply wait begins after its pause and reads both.
        {"NO CARRIER after the dial's OK, before its wait",
         kDial,
         0.5,
         noCarrier,
         {kDial, "ATH0"},
         "failed",
         "no-carrier"},
        // Its drain is over and its first characters are out: they are
        // taken back, and the line never ends.
        {"NO CARRIER while the result set is typed",
         kDial,
         1.4,
         noCarrier,
         {kDial, "ATH0"},
         "failed",
         "carrier-lost"},
        // Typed half: what went out is taken back before the line end, so
        // that a modem back on hook never dials the digits.
        {"NO CARRIER while the code is typed",
         "ATX1",
         6.8,
         noCarrier,
         {kDial, "ATX1", "ATH0"},
         "failed",
         "carrier-lost"},
        {"NO CARRIER before the code's OK",
         kCode,
         0,
         noCarrier,
         {kDial, "ATX1", kCode, "ATH0"},
         "failed",
         "carrier-lost"},
        {"NO CARRIER after the code's OK: the pager hangs up",
         kCode,
         0.5,
         noCarrier,
         {kDial, "ATX1", kCode, "ATH0", "ATH0"},
         "sent",
         "<none>"},
        {"OK and NO CARRIER as the code's reply",
         kCode,
         0,
         "\r\nOK\r\n" + noCarrier,
         {kDial, "ATX1", kCode, "ATH0", "ATH0"},
         "sent",
         "<none>"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), options());
        s.typeConfig();
        auto& modem = s.modem();
        Micros endAt = -1;
        modem.responder = [&](const std::string& line) -> std::optional<std::string> {
            if (line != c.after || endAt >= 0) return "\r\nOK\r\n";
            endAt = s.machine.monotonic() + seconds(c.seconds);
            if (c.seconds == 0) return c.reply;
            modem.sendAt(endAt, c.reply);
            return "\r\nOK\r\n";
        };
        modem.ringCall(s.at(60));
        s.machine.press(s.at(500), sim::escKey());
        EXPECT_EQ(s.run(), 0);

        EXPECT_EQ(from(s.lines(), kDial), joined({c.lines, {"ATZ"}}));
        const auto ends = eventsNamed(s.machine, "page-end");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(fieldOf(ends[0].event, "result"), c.result);
        EXPECT_EQ(fieldOf(ends[0].event, "reason"), c.reason);
        if (std::string(c.what) == "NO CARRIER in the return delay") {
            // At once: the hang-up does not wait for the delay's end.
            const auto starts = s.lineStarts();
            const auto lines = s.lines();
            const auto hangUp = std::find(lines.begin(), lines.end(), "ATX1") - lines.begin() + 1;
            EXPECT_LT(starts[static_cast<std::size_t>(hangUp)] - endAt, seconds(0.2));
        }
    }
}

TEST(HeldCallEnd, ACallLostIsTriedAgainWhenTheSettingsAskForIt) {
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), options(DialMode::held, 1));
    s.typeConfig();
    auto& modem = s.modem();
    bool lost = false;
    modem.responder = [&](const std::string& line) -> std::optional<std::string> {
        if (line == "ATX1" && !lost) {
            lost = true;
            modem.sendAt(s.machine.monotonic() + seconds(3), "\r\nNO CARRIER\r\n");
        }
        return "\r\nOK\r\n";
    };
    modem.ringCall(s.at(60));
    s.machine.press(s.at(600), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(from(s.lines(), kDial),
              (std::vector<std::string>{kDial, "ATX1", "ATH0", "ATH0", kDial, "ATX1", kCode, "ATH0",
                                        "ATH0", "ATZ"}));
    const auto retries = eventsNamed(s.machine, "page-retry");
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(fieldOf(retries[0].event, "reason"), "carrier-lost");
    const auto ends = eventsNamed(s.machine, "page-end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(fieldOf(ends[0].event, "result"), "sent");
    EXPECT_EQ(fieldOf(ends[0].event, "tries"), "2");
}

// Against a line that takes its time: a pager that hangs up 4 s after it
// answers, while the held call counts its return delay down or the one
// dial string pauses, on its first call only.
TEST(HeldCallEnd, APagerThatHangsUpBeforeTheCodeGetsNoneAndThePageIsMadeAgain) {
    for (const auto kind : {sim::DialModel::Kind::classic, sim::DialModel::Kind::soft}) {
        for (const DialMode mode : {DialMode::held, DialMode::oneString}) {
            const bool soft = kind == sim::DialModel::Kind::soft;
            const bool oneString = mode == DialMode::oneString;
            SCOPED_TRACE(std::string(soft ? "soft" : "classic") +
                         (oneString ? ", one string" : ", held"));
            Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), options(mode, 1));
            sim::DialModel model;
            model.kind = kind;
            model.hangUp = sim::DialModel::HangUp::afterAnswer;
            model.hangUpAfter = seconds(4);
            model.hangUpCalls = 1;
            s.modem().useDialModel(model);
            s.typeConfig();
            s.modem().ringCall(s.at(60));
            s.machine.press(s.at(700), sim::escKey());
            EXPECT_EQ(s.run(), 0);

            EXPECT_EQ(s.modem().pagerDisplays, std::vector<std::string>{"1115559876#"});
            EXPECT_TRUE(s.modem().dialedNumbers.empty()) << s.modem().dialedNumbers[0].number;
            const auto retries = eventsNamed(s.machine, "page-retry");
            ASSERT_EQ(retries.size(), 1u);
            // A classic modem is still dialing the one string: its dial fails.
            EXPECT_EQ(fieldOf(retries[0].event, "reason"),
                      oneString && !soft ? "no-carrier" : "carrier-lost");
            const auto ends = eventsNamed(s.machine, "page-end");
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_EQ(fieldOf(ends[0].event, "result"), "sent");
        }
    }
}

// The pager's usual hang-up once it has the end code is no failure, in
// any way of paging.
TEST(HeldCallEnd, APagerThatHangsUpAfterTheEndCodeHasThePageOnce) {
    for (const auto kind : {sim::DialModel::Kind::classic, sim::DialModel::Kind::soft}) {
        for (const DialMode mode : {DialMode::held, DialMode::oneString}) {
            SCOPED_TRACE(std::string(kind == sim::DialModel::Kind::soft ? "soft" : "classic") +
                         (mode == DialMode::oneString ? ", one string" : ", held"));
            Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), options(mode, 1));
            sim::DialModel model;
            model.kind = kind;
            model.hangUp = sim::DialModel::HangUp::afterEndCode;
            model.hangUpAfter = seconds(0.3);
            s.modem().useDialModel(model);
            s.typeConfig();
            s.modem().ringCall(s.at(60));
            s.machine.press(s.at(700), sim::escKey());
            EXPECT_EQ(s.run(), 0);
            EXPECT_EQ(s.modem().pagerDisplays, std::vector<std::string>{"1115559876#"});
            EXPECT_TRUE(eventsNamed(s.machine, "page-retry").empty());
            const auto ends = eventsNamed(s.machine, "page-end");
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_EQ(fieldOf(ends[0].event, "result"), "sent");
        }
    }
}

}  // namespace
}  // namespace talvex::testing

namespace talvex::testing {
namespace {

// The modem answers every line OK, and says NO CARRIER 3 s after the
// result set: the call is gone in the return delay.
void dropInTheReturnDelay(Session& s) {
    auto& modem = s.modem();
    modem.responder = [&s, &modem](const std::string& line) -> std::optional<std::string> {
        if (line == "ATX1") modem.sendAt(s.machine.monotonic() + seconds(3), "\r\nNO CARRIER\r\n");
        return "\r\nOK\r\n";
    };
}

TEST(HeldCallEnd, AnAlarmWhoseCallIsLostShowsFailAndATestPageSaysSo) {
    {
        SCOPED_TRACE("alarm");
        Session s;
        TypedConfig config;
        config.alarm1 = "1001";
        s.typeConfig(config);
        dropInTheReturnDelay(s);
        s.machine.press(s.at(300), sim::escKey());
        const Frame& after = s.screen.frameAt(s.at(299));
        EXPECT_EQ(s.run(), 0);
        EXPECT_EQ(from(s.lines(), kDial), (std::vector<std::string>{kDial, "ATX1", "ATH0", "ATZ"}));
        EXPECT_EQ(textOf(after, 20, 26, 4), "FAIL");
        EXPECT_TRUE(eventsNamed(s.machine, "alarm-sent").empty());
    }
    {
        SCOPED_TRACE("test page");
        StartOptions o;
        o.settingsSource = "/etc/talvex/tty8.conf";
        o.settingsKeys =
            settingsKeys({"5551234", "#", "5559876", "23:58", "23:59", "5", "1", "2400"});
        Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), o);
        dropInTheReturnDelay(s);
        EXPECT_EQ(s.program.runTestPage(), 1);
        EXPECT_EQ(from(s.lines(), kDial), (std::vector<std::string>{kDial, "ATX1", "ATH0", "ATZ"}));
        const auto ends = eventsNamed(s.machine, "page-end");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(fieldOf(ends[0].event, "reason"), "carrier-lost");
    }
}

}  // namespace
}  // namespace talvex::testing
