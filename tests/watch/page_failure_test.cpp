// A pager dial answered with anything but "OK" (or not at all): the modem
// is on hook again, so the try ends there with one hang-up, no result set
// and no code, for a call page and an alarm page, with the code as a
// second dial or inside the one dial string. The page is reported failed,
// and tried again when the settings ask for it.
#include <gtest/gtest.h>

#include <algorithm>

#include "modem/commands.h"
#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

const std::string kDial = "ATDT5551234;";

struct FailCase {
    const char* what;
    std::optional<std::string> reply;  // to the pager dial; none: no reply
    std::string reason;
    std::string message;  // row 22 after it
};

const FailCase kFailures[] = {
    {"NoCarrier", "\r\nNO CARRIER\r\n", "no-carrier", "   No Carrier!"},
    {"NoDialtone", "\r\nNO DIALTONE\r\n", "no-dialtone", "   No Dialtone!"},
    {"Busy", "\r\nBUSY\r\n", "busy", "Timed Out! "},
    {"NoAnswer", "\r\nNO ANSWER\r\n", "no-answer", "Timed Out! "},
    {"Error", "\r\nERROR\r\n", "error", "Timed Out! "},
    {"Silence", std::nullopt, "timed-out", "Timed Out! "},
};

bool isDial(const std::string& line) { return line.rfind("ATDT", 0) == 0; }

StartOptions options(DialMode mode, int retries = 0, int delay = 300) {
    StartOptions o;
    o.modem.dialMode = mode;
    o.modem.pageRetries = retries;
    o.modem.pageRetryDelay = delay;
    return o;
}

TEST(FailedDial, EndsTheTryWithOneHangUpAndNoCodeInEveryWayOfPaging) {
    for (const FailCase& f : kFailures) {
        for (const bool alarm : {false, true}) {
            for (const DialMode mode : {DialMode::held, DialMode::oneString}) {
                const bool oneString = mode == DialMode::oneString;
                SCOPED_TRACE(std::string(f.what) + (alarm ? ", alarm" : ", call") +
                             (oneString ? ", one string" : ""));
                Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), options(mode));
                TypedConfig config;
                if (alarm) config.alarm1 = "1001";
                s.typeConfig(config);
                auto& modem = s.modem();
                std::string dialed;
                modem.responder = [&](const std::string& line) -> std::optional<std::string> {
                    if (!isDial(line)) return "\r\nOK\r\n";
                    dialed = line;
                    return f.reply;
                };
                if (!alarm) modem.ringCall(s.at(60));
                s.machine.press(s.at(700), sim::escKey());
                const Frame& after = s.screen.frameAt(s.at(699));
                EXPECT_EQ(s.run(), 0);

                ASSERT_FALSE(dialed.empty());
                const std::vector<std::string> setUp =
                    oneString ? joined({kStartLines, {commaLengthCommand}}) : kStartLines;
                EXPECT_EQ(s.lines(), joined({setUp, {"ATH0", dialed, "ATH0", "ATZ"}}));
                EXPECT_TRUE(modem.dialedNumbers.empty()) << modem.dialedNumbers.front().number;
                EXPECT_TRUE(modem.pagerDisplays.empty());
                EXPECT_EQ(textOf(after, 22, 32, static_cast<int>(f.message.size())), f.message);

                const auto ends = eventsNamed(s.machine, "page-end");
                ASSERT_EQ(ends.size(), 1u);
                EXPECT_EQ(fieldOf(ends[0].event, "result"), "failed");
                // A one dial string's wait covers all of it: at its end the
                // code may be out.
                const bool afterCode = oneString && f.reason == "timed-out";
                EXPECT_EQ(fieldOf(ends[0].event, "reason"),
                          afterCode ? "timed-out-after-code" : f.reason);
                EXPECT_TRUE(eventsNamed(s.machine, "page-retry").empty());
                if (alarm) {
                    EXPECT_EQ(textOf(after, 20, 26, 4), "FAIL");
                    EXPECT_TRUE(eventsNamed(s.machine, "alarm-sent").empty());
                    EXPECT_EQ(s.program.watch.nextAlarm, 2);
                }
            }
        }
    }
}

TEST(FailedDial, ASuccessfulPageIsReportedSent) {
    Session s;
    s.typeConfig();
    s.modem().ringCall(s.at(60));
    s.machine.press(s.at(500), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.lines(), joined({kStartLines, kCallPageLines, {"ATZ"}}));
    const auto ends = eventsNamed(s.machine, "page-end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(fieldOf(ends[0].event, "result"), "sent");
    EXPECT_EQ(fieldOf(ends[0].event, "reason"), "<none>");
}

// Retries: a failed try is made again from its dial, with the hang-up
// first, once the delay is over; the watch goes on meanwhile.
TEST(PageRetry, AFailedTryIsMadeAgainAfterTheDelayUntilItIsSentOrTheTriesAreOver) {
    struct Case {
        const char* what;
        int retries;
        int busyDials;  // the first this many dials are answered BUSY
        int dials;
        const char* result;
    };
    const Case cases[] = {
        {"sent at the third try", 2, 2, 3, "sent"},
        {"failed after its last try", 2, 5, 3, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), options(DialMode::held, c.retries, 60));
        s.typeConfig();
        auto& modem = s.modem();
        int dials = 0;
        modem.responder = [&](const std::string& line) -> std::optional<std::string> {
            if (line == kDial && ++dials <= c.busyDials) return "\r\nBUSY\r\n";
            return "\r\nOK\r\n";
        };
        modem.ringCall(s.at(60));
        s.machine.press(s.at(900), sim::escKey());
        EXPECT_EQ(s.run(), 0);

        const auto lines = s.lines();
        const auto ends = modem.lineEndTimes();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kDial), c.dials);
        // Each try after a failed one: its hang-up, then its dial, the
        // delay after the failed try's hang-up.
        for (std::size_t i = 0, seen = 0; i < lines.size(); ++i) {
            if (lines[i] != kDial || seen++ == 0) continue;
            ASSERT_GE(i, 2u);
            EXPECT_EQ(lines[i - 1], "ATH0");
            EXPECT_EQ(lines[i - 2], "ATH0");
            EXPECT_GE(ends[i - 1] - ends[i - 2], seconds(60));
            EXPECT_LE(ends[i - 1] - ends[i - 2], seconds(62));
        }
        const auto retries = eventsNamed(s.machine, "page-retry");
        ASSERT_EQ(retries.size(), 2u);
        EXPECT_EQ(fieldOf(retries[0].event, "try"), "2");
        EXPECT_EQ(fieldOf(retries[1].event, "try"), "3");
        EXPECT_EQ(fieldOf(retries[0].event, "reason"), "busy");
        const auto pageEnds = eventsNamed(s.machine, "page-end");
        ASSERT_EQ(pageEnds.size(), 1u);
        EXPECT_EQ(fieldOf(pageEnds[0].event, "result"), c.result);
        EXPECT_EQ(modem.pagerDisplays.size(), std::string(c.result) == "sent" ? 1u : 0u);
        EXPECT_TRUE(modem.dialedNumbers.empty());
    }
}

TEST(PageRetry, TheWatchGoesOnDuringTheDelay) {
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), options(DialMode::held, 1, 600));
    s.typeConfig();
    auto& modem = s.modem();
    int dials = 0;
    modem.responder = [&](const std::string& line) -> std::optional<std::string> {
        if (line == kDial && ++dials == 1) return "\r\nNO CARRIER\r\n";
        return "\r\nOK\r\n";
    };
    modem.ringCall(s.at(60));
    // Call 1's try fails about 250 s in; call 2 rings in its delay.
    modem.ringCall(s.at(400));
    s.machine.press(s.at(1500), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.program.watch.callCount, 2);
    // Call 2's page is made in the delay, call 1's next try after it.
    EXPECT_EQ(modem.pagerDisplays, (std::vector<std::string>{"1115559876#", "1115559876#"}));
    const auto ends = eventsNamed(s.machine, "page-end");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(fieldOf(ends[0].event, "number"), "2");
    EXPECT_EQ(fieldOf(ends[1].event, "number"), "1");
    EXPECT_EQ(fieldOf(ends[1].event, "result"), "sent");
    EXPECT_EQ(fieldOf(ends[1].event, "tries"), "2");
    EXPECT_GE(ends[1].at - eventsNamed(s.machine, "page-retry")[0].at, seconds(600));
}

TEST(PageRetry, ATryStillWaitingWhenTheRunEndsIsLoggedCutWithoutAStateFile) {
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), options(DialMode::held, 1, 600));
    s.typeConfig();
    s.modem().responder = [](const std::string& line) -> std::optional<std::string> {
        return line == kDial ? "\r\nBUSY\r\n" : "\r\nOK\r\n";
    };
    s.modem().ringCall(s.at(60));
    s.machine.press(s.at(400), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    const auto ends = eventsNamed(s.machine, "page-end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(fieldOf(ends[0].event, "result"), "failed");
    EXPECT_EQ(fieldOf(ends[0].event, "reason"), "cut");
    EXPECT_LT(ends[0].at, eventsNamed(s.machine, "exit").at(0).at + 1);
}

}  // namespace
}  // namespace talvex::testing

namespace talvex::testing {
namespace {

// A failed try is logged and handed to the state before its hang-up goes
// out, so that a kill in the hang-up neither loses it nor makes it again;
// an end signal in that hang-up ends the program with the try recorded.
TEST(FailedTry, IsRecordedBeforeItsHangUp) {
    for (const int retries : {0, 1}) {
        for (const bool signalled : {false, true}) {
            SCOPED_TRACE(std::to_string(retries) + " retries" + (signalled ? ", signalled" : ""));
            StartOptions o = options(DialMode::held, retries, 60);
            std::vector<std::pair<Micros, RunState>> saved;
            Session* session = nullptr;
            o.stateChanged = [&](const RunState& state) {
                saved.emplace_back(session->machine.monotonic(), state);
            };
            Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), o);
            session = &s;
            s.typeConfig();
            bool busy = false;
            s.modem().responder = [&](const std::string& line) -> std::optional<std::string> {
                if (line != kDial || busy) return "\r\nOK\r\n";
                busy = true;
                // The end signal comes while the failed try's hang-up is typed.
                if (signalled) s.machine.requestEnd(s.machine.monotonic() + seconds(1.45), 15);
                return "\r\nNO CARRIER\r\n";
            };
            s.modem().ringCall(s.at(60));
            s.machine.press(s.at(500), sim::escKey());
            EXPECT_EQ(s.run(), signalled ? 143 : 0);

            // The failed hang-up: the first ATH0 after the dial (cut by the
            // end signal while it is typed).
            const auto lines = s.lines();
            const auto dial = std::find(lines.begin(), lines.end(), kDial);
            ASSERT_NE(dial, lines.end());
            const auto hangUp = static_cast<std::size_t>(dial + 1 - lines.begin());
            if (!signalled) {
                ASSERT_LT(hangUp, lines.size());
                EXPECT_EQ(lines[hangUp], "ATH0");
            }
            const auto starts = s.lineStarts();
            ASSERT_LT(hangUp, starts.size());
            const Micros hangUpStart = starts[hangUp];
            const auto recorded = eventsNamed(s.machine, retries ? "page-retry" : "page-end");
            ASSERT_FALSE(recorded.empty());
            EXPECT_LT(recorded[0].at, hangUpStart);
            EXPECT_EQ(fieldOf(recorded[0].event, "reason"), "no-carrier");
            // The state handed out before the hang-up: no page under way,
            // and the try waiting for its next, or the page ended failed.
            const RunState* before = nullptr;
            for (const auto& [at, state] : saved)
                if (at < hangUpStart) before = &state;
            ASSERT_NE(before, nullptr);
            EXPECT_FALSE(before->page.has_value());
            EXPECT_EQ(before->retries.size(), static_cast<std::size_t>(retries));
            if (!retries) {
                ASSERT_TRUE(before->lastPage.has_value());
                EXPECT_FALSE(before->lastPage->sent);
            }
        }
    }
}

// A retry whose first hang-up is cut by a reset of the modem (the recovery
// after a line fault) still dials.
TEST(PageRetry, ATryWhoseHangUpIsResetStillDials) {
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), options(DialMode::held, 1, 60));
    s.typeConfig();
    auto& modem = s.modem();
    int dials = 0, hangUps = 0;
    modem.responder = [&](const std::string& line) -> std::optional<std::string> {
        if (line == kDial && ++dials == 1) return "\r\nBUSY\r\n";
        // The retry's hang-up: the second ATH0 after the failed dial.
        if (line == "ATH0" && dials == 1 && ++hangUps == 2) {
            modem.send("\r\n", true);
            return std::nullopt;
        }
        return "\r\nOK\r\n";
    };
    modem.ringCall(s.at(60));
    s.machine.press(s.at(700), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(dials, 2);
    EXPECT_EQ(modem.pagerDisplays, std::vector<std::string>{"1115559876#"});
    const auto ends = eventsNamed(s.machine, "page-end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(fieldOf(ends[0].event, "result"), "sent");
    EXPECT_EQ(fieldOf(ends[0].event, "tries"), "2");
}

}  // namespace
}  // namespace talvex::testing
