// What a supervisor (systemd, on Linux) is told of the run: that the
// program is up once the watch begins, and the status line a person reads,
// each at the event that changes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem/commands.h"
#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

const std::string kDevice = "/dev/simS0";

// `last`: how the last page ended, as told ("call 1, sent 10:03").
std::string watching(int calls, const std::string& last = {}) {
    // One call is singular and any other count plural, so 0 gives "0 calls". With an empty `last`
    // the part about the last page is left out, semicolon included.
    return "watching " + kDevice + ", " + std::to_string(calls) +
           (calls == 1 ? " call" : " calls") + (last.empty() ? "" : "; last page: " + last);
}

// Takes the texts alone, so a test can compare the whole sequence first and then check the times
// and the watching flag by place.
std::vector<std::string> textsOf(const std::vector<sim::SimMachine::StatusReport>& reports) {
    std::vector<std::string> texts;
    for (const auto& r : reports) texts.push_back(r.status);
    return texts;
}

// `i` counts from 0 among the events of that name. When there are too few the result is -1, which
// matches no real report time, so the comparison fails without reading past the end.
Micros eventAt(const sim::SimMachine& m, const std::string& name, std::size_t i = 0) {
    auto events = eventsNamed(m, name);
    return i < events.size() ? events[i].at : -1;
}

TEST(SupervisorStatus, UpOnceTheWatchBeginsThenACallItsPageAndTheModemAwayAndBack) {
    Session s;
    s.typeConfig();
    s.modem().ringCall(s.at(30));
    const Micros lost = s.at(400), back = s.at(435.5);
    s.modem().vanishAt(lost);
    s.modem().comeBackAt(back);
    s.machine.press(s.at(600), sim::escKey());
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    EXPECT_EQ(s.run(), 0);

    const auto& r = s.machine.reports;
    ASSERT_EQ(textsOf(r), (std::vector<std::string>{
                              watching(0), "paging for call 1", watching(1, "call 1, sent 10:03"),
                              "the modem on " + kDevice + " is away since 10:06, 1 call",
                              watching(1, "call 1, sent 10:03")}));
    // Nothing before the watch, and nothing that takes the watch back.
    for (const auto& report : r) EXPECT_TRUE(report.watching) << report.status;
    EXPECT_EQ(r[0].at, firstShown(captions, kAwaiting));
    EXPECT_GT(r[0].at, s.lineStarts()[1]) << "up before the modem was set up";
    EXPECT_EQ(r[1].at, eventAt(s.machine, "call"));
    EXPECT_EQ(r[2].at, eventAt(s.machine, "page-end"));
    EXPECT_EQ(r[3].at, lost);
    // Back once the modem is set up anew, as the watch's caption returns.
    EXPECT_GT(r[4].at, eventAt(s.machine, "device-back"));
    EXPECT_EQ(r[4].at, firstShown(captions, kAwaiting, lost));
}

TEST(SupervisorStatus, APageCutByALossWaitsForTheModemAndGoesOnOnceItIsBack) {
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
    EXPECT_EQ(s.run(), 0);
    ASSERT_GT(hungUp, 0);

    const auto& r = s.machine.reports;
    ASSERT_EQ(textsOf(r), (std::vector<std::string>{
                              watching(0), "paging for call 1",
                              "the modem on " + kDevice +
                                  " is away since 10:01, 1 call, the page for call 1 waits for it",
                              "paging for call 1", watching(1, "call 1, sent 10:04")}));
    EXPECT_EQ(r[2].at, hungUp + seconds(30));
    EXPECT_GT(r[3].at, hungUp + seconds(35));
    EXPECT_EQ(r[3].at, firstShown(captions, kCounting, hungUp + seconds(35)));
    EXPECT_EQ(r[4].at, eventAt(s.machine, "page-end"));
}

TEST(SupervisorStatus, BeforeTheWatchOnlyAModemAwayIsToldAndTheProgramIsNotUpYet) {
    Session s;
    auto& modem = s.modem();
    bool cut = false;
    modem.responder = [&](const std::string& line) -> std::optional<std::string> {
        // The flag limits the loss to the first set-up command. Without it the repeated set-up
        // would lose the modem again each time.
        if (line == initCommand && !cut) {
            cut = true;
            modem.vanishAt(s.machine.now() + seconds(0.5));
            modem.comeBackAt(s.machine.now() + seconds(6));
        }
        return "\r\nOK\r\n";
    };
    s.typeConfig();
    s.machine.press(s.at(120), sim::escKey());
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    EXPECT_EQ(s.run(), 0);

    const auto& r = s.machine.reports;
    // The modem's return gets no report of its own; the next one comes only when the watch begins.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, "starting: the modem on " + kDevice + " is away since 10:00");
    // The loss is told while the program is still starting, so this report must not claim that the
    // watch is up.
    EXPECT_FALSE(r[0].watching);
    EXPECT_EQ(r[0].at, eventAt(s.machine, "device-lost"));
    EXPECT_EQ(r[1].status, watching(0));
    EXPECT_TRUE(r[1].watching);
    EXPECT_EQ(r[1].at, firstShown(captions, kAwaiting));
}

TEST(SupervisorStatus, AnAlarmPageAndCallsPastTheSixthAreToldToo) {
    Session s;
    TypedConfig config;
    config.alarm1 = "1001";
    s.typeConfig(config);
    for (int i = 0; i < 6; ++i)
        s.modem().ringCall(s.at(400 + 300 * i));  // each page is over in time
    // Past the sixth no page hangs up, and every RING is a call: a caller
    // who gives up after one ring.
    sim::RingingCall once;
    once.rings = 1;
    s.modem().ringCall(s.at(2400), once);
    s.machine.press(s.at(2500), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    std::vector<std::string> expected = {watching(0), "paging for alarm 1",
                                         watching(0, "alarm 1, sent 10:01")};
    const char* made[] = {"", "10:09", "10:14", "10:19", "10:24", "10:29", "10:34"};
    for (int n = 1; n <= 6; ++n) {
        expected.push_back("paging for call " + std::to_string(n));
        expected.push_back(watching(n, "call " + std::to_string(n) + ", sent " + made[n]));
    }
    expected.push_back(watching(7, "call 6, sent 10:34"));
    const auto& r = s.machine.reports;
    ASSERT_EQ(textsOf(r), expected);
    EXPECT_EQ(r[1].at, eventAt(s.machine, "page-begin"));
    EXPECT_EQ(r.back().at, eventAt(s.machine, "call", 6));
}

// The end is told as it begins: before the modem's reset on Esc, at once
// on a signal. Whatever outside the watch makes the run a failure (here:
// a state not saved) is the status the exit line says and the run ends
// with.
TEST(SupervisorStatus, TheEndIsToldAsItBeginsAndTheExitSaysTheStatusTheRunEndsWith) {
    struct Case {
        const char* what;
        bool signal;
        int status;  // the way out's
    };
    for (const Case c : {Case{"Esc", false, 0}, Case{"SIGTERM", true, 143}}) {
        SCOPED_TRACE(c.what);
        StartOptions options;
        options.exitStatus = [](int status) { return status == 0 ? 1 : status; };
        Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), std::move(options));
        s.typeConfig();
        if (c.signal)
            s.machine.requestEnd(s.at(60), 15);
        else
            s.machine.press(s.at(60), sim::escKey());
        EXPECT_EQ(s.run(), c.signal ? c.status : 1);
        const auto exits = eventsNamed(s.machine, "exit");
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(fieldOf(exits[0].event, "status"), std::to_string(c.signal ? c.status : 1));
        ASSERT_TRUE(s.machine.endingReported.has_value());
        EXPECT_GE(*s.machine.endingReported, s.at(60));
        if (c.signal) {
            EXPECT_LE(*s.machine.endingReported, exits[0].at);
        } else {
            // Told before the reset that ends the watch is sent.
            ASSERT_EQ(s.lines().back(), "ATZ");
            EXPECT_LE(*s.machine.endingReported, s.lineStarts().back());
        }
    }
}

}  // namespace
}  // namespace talvex::testing
