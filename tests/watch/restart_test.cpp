// A run ended without warning (kill -9, a crash, a power cut) and started
// again with the state it handed out: nothing lost, nothing repeated. The
// first run is cut off where its state last changed before the moment of
// the kill; the second begins ten seconds later with that state.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "app/state_file.h"
#include "screen/places.h"
#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

const std::string kDial = "ATDT5551234;";
const std::string kCallCode = "ATDT1115559876#;";

struct ProgramRun {
    std::unique_ptr<Session> session;
    std::shared_ptr<std::vector<RunState>> states = std::make_shared<std::vector<RunState>>();
    std::string stateText() const { return states->empty() ? "" : stateFileText(states->back()); }
};

// A run whose states are kept as the state file keeps them: written as
// text and read back.
ProgramRun startRun(Micros start, const std::string& stateText) {
    ProgramRun run;
    StartOptions options;
    if (!stateText.empty()) {
        std::string why;
        options.resumed = parseStateText(stateText, why);
        EXPECT_TRUE(options.resumed) << why;
    }
    options.stateChanged = [states = run.states](const RunState& s) { states->push_back(s); };
    run.session = std::make_unique<Session>(start, std::move(options));
    return run;
}

struct KillCase {
    const char* what;
    std::string line;  // killed this long after the modem received this line
    double after;
    std::vector<std::string> then;  // the second run's lines
    int displays = 1;               // times the code reached the pager in both runs
    friend void PrintTo(const KillCase& c, std::ostream* os) { *os << c.what; }
};

class KilledInAPage : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledInAPage, IsMadeOnceFromItsDialAfterTheRestart) {
    const KillCase& c = GetParam();
    const Micros start = sim::localMicros(2026, 12, 20, 10, 0, 0);
    ProgramRun first = startRun(start, "");
    Session& a = *first.session;
    a.typeConfig();
    Micros killed = -1, hungUp = -1;
    a.modem().responder = [&](const std::string& line) -> std::optional<std::string> {
        if (line == "ATH0" && hungUp < 0) hungUp = a.machine.now();
        if (line == c.line && killed < 0) killed = a.machine.monotonic() + seconds(c.after);
        return "\r\nOK\r\n";
    };
    a.modem().ringCall(a.at(60));
    // Run until the line comes, then to the moment of the kill.
    a.machine.timeLimit = a.at(600);
    a.machine.presentHooks.push_back([&](const Frame&) {
        if (killed >= 0 && a.machine.monotonic() >= killed) a.machine.timeLimit = killed;
    });
    EXPECT_THROW(a.run(), sim::SimStalled);
    ASSERT_GE(killed, 0);
    const std::string left = first.stateText();
    ASSERT_FALSE(left.empty());

    ProgramRun second = startRun(killed + seconds(10), left);
    Session& b = *second.session;
    b.typeConfig();
    b.machine.press(b.at(400), sim::escKey());
    const Frame& watching = b.screen.frameAt(b.at(399));
    EXPECT_EQ(b.run(), 0);

    EXPECT_EQ(b.lines(), joined({kStartLines, c.then, {"ATZ"}}));
    EXPECT_EQ(a.modem().pagerDisplays.size() + b.modem().pagerDisplays.size(),
              static_cast<std::size_t>(c.displays));
    EXPECT_TRUE(b.modem().dialedNumbers.empty());
    EXPECT_EQ(b.program.watch.callCount, 1);
    EXPECT_EQ(textOf(watching, 19, 48, 18), " 1  Call  Detected");
    // The pager is dialed no sooner than the delay after the first run's
    // hang-up was answered (on the wall clock both runs share).
    const auto lines = b.lines();
    const auto ends = b.modem().lineEndTimes();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != kDial) continue;
        EXPECT_GE(ends[i], hungUp + seconds(180)) << "dialed before the delay was over";
    }
    const std::string last = second.states->empty() ? left : second.stateText();
    EXPECT_EQ(last.find("\npage "), std::string::npos) << "the page is made:\n" << last;
    // Taken up, the page begins and ends in the second run's events.
    const auto begun = eventsNamed(b.machine, "page-begin");
    ASSERT_EQ(begun.size(), c.then.empty() ? 0u : 1u);
    if (!c.then.empty()) {
        EXPECT_EQ(fieldOf(begun[0].event, "taken-up"), "yes");
        ASSERT_EQ(eventsNamed(b.machine, "page-end").size(), 1u);
        EXPECT_EQ(fieldOf(eventsNamed(b.machine, "page-end")[0].event, "result"), "sent");
    }
}

const std::vector<std::string> kFromDial = {kDial, "ATX1", kCallCode, "ATH0", "ATH0"};

INSTANTIATE_TEST_SUITE_P(Kills, KilledInAPage,
                         ::testing::Values(KillCase{"InTheFirstHangUp", "ATH0", 0.01, kFromDial},
                                           KillCase{"InThePagerDelay", "ATH0", 60, kFromDial},
                                           KillCase{"InTheDialReply", kDial, 0.5, kFromDial},
                                           KillCase{"InTheReturnDelay", "ATX1", 3, kFromDial},
                                           KillCase{"InTheCodeReply", kCallCode, 0.01, kFromDial,
                                                    2},
                                           KillCase{"InTheHangUps", kCallCode, 2, {}}),
                         [](const auto& info) { return std::string(info.param.what); });

// A run whose alarm 1 is at 10:01: paged once, sent or failed, then
// restarted the same day or the next. The same day the alarm is not paged
// again and its row says how it ended; the next day it is paged anew.
TEST(Restart, AnAlarmPagedTodayKeepsItsOutcomeAndIsNotPagedAgainButOnePagedYesterdayIs) {
    for (const bool sent : {true, false}) {
        for (double restartAfter : {600.0, 86400.0}) {
            SCOPED_TRACE(std::string(sent ? "sent" : "failed") + " " +
                         std::to_string(restartAfter));
            const Micros start = sim::localMicros(2026, 12, 20, 10, 0, 0);
            ProgramRun first = startRun(start, "");
            Session& a = *first.session;
            TypedConfig config;
            config.alarm1 = "1001";
            a.typeConfig(config);
            if (!sent)
                a.modem().responder = [](const std::string& line) -> std::optional<std::string> {
                    return line == kDial ? "\r\nBUSY\r\n" : "\r\nOK\r\n";
                };
            a.machine.press(a.at(300), sim::escKey());
            EXPECT_EQ(a.run(), 0);
            ASSERT_EQ(a.modem().pagerDisplays.size(), sent ? 1u : 0u);

            ProgramRun second = startRun(start + seconds(restartAfter), first.stateText());
            Session& b = *second.session;
            b.typeConfig(config);
            b.machine.press(b.at(300), sim::escKey());
            const Frame& watching = b.screen.frameAt(b.at(299));
            EXPECT_EQ(b.run(), 0);
            const bool sameDay = restartAfter < 86400;
            EXPECT_EQ(b.modem().pagerDisplays.size(), sameDay ? 0u : 1u);
            EXPECT_EQ(b.program.watch.nextAlarm, 2);
            EXPECT_EQ(textOf(watching, 20, 26, 4), sameDay && !sent ? "FAIL" : "SENT");
        }
    }
}

// A call's count and caption are on the screen when its state is handed
// out to be saved (the save waits for the disk, the screen need not); and
// the call is saved before anything is sent to the modem for it.
TEST(Restart, ACallIsShownBeforeItsStateIsSavedAndSavedBeforeItsPageBegins) {
    struct AtSave {
        std::string count, status;
        std::size_t lines = 0;
    };
    std::optional<AtSave> atSave;
    Session* session = nullptr;
    const std::vector<Shown>* count = nullptr;
    const std::vector<Shown>* status = nullptr;
    StartOptions options;
    options.stateChanged = [&](const RunState& state) {
        if (state.callCount != 1 || atSave) return;
        const Micros now = session->machine.monotonic();
        atSave = AtSave{shownAt(*count, now), shownAt(*status, now), session->lines().size()};
    };
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), std::move(options));
    session = &s;
    count = &s.screen.region(19, 48, 18);
    status = &s.screen.region(statusLine.row, statusLine.col, 25);
    s.typeConfig();
    s.modem().ringAt(s.at(60));
    s.machine.press(s.at(500), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    ASSERT_TRUE(atSave);
    EXPECT_EQ(atSave->count, " 1  Call  Detected");
    EXPECT_EQ(atSave->status, "C A L L   D E T E C T E D");
    EXPECT_EQ(atSave->lines, kStartLines.size()) << "the hang-up before the save";
    EXPECT_EQ(s.lines(), joined({kStartLines, kCallPageLines, {"ATZ"}}));
}

TEST(Restart, TheCallLogAndCountAreShownAsTheyWere) {
    const Micros start = sim::localMicros(2026, 12, 20, 10, 0, 0);
    ProgramRun first = startRun(start, "");
    Session& a = *first.session;
    a.typeConfig();
    // Past the sixth no page hangs up, and every RING is a call: callers
    // that give up after one ring.
    sim::RingingCall once;
    once.rings = 1;
    for (int i = 0; i < 8; ++i)
        a.modem().ringCall(a.at(60 + 300 * i), i < 6 ? sim::RingingCall{} : once);
    a.machine.press(a.at(2700), sim::escKey());
    const Frame& before = a.screen.frameAt(a.at(2699));
    EXPECT_EQ(a.run(), 0);
    ASSERT_EQ(a.program.watch.callCount, 8);

    ProgramRun second = startRun(a.machine.now() + seconds(10), first.stateText());
    Session& b = *second.session;
    b.typeConfig();
    b.modem().ringCall(b.at(60), once);
    b.machine.press(b.at(120), sim::escKey());
    const Frame& after = b.screen.frameAt(b.at(59));
    EXPECT_EQ(b.run(), 0);
    for (int row = 7; row <= 20; ++row)
        EXPECT_EQ(textOf(after, row, 39, 41), textOf(before, row, 39, 41)) << row;
    EXPECT_EQ(b.program.watch.callCount, 9);
    EXPECT_EQ(b.lines(), joined({kStartLines, {"ATZ"}})) << "a ninth call is not paged";
    EXPECT_EQ(second.states->back().callCount, 9);
}

// A count at the most a run counts stays there: the calls past it are
// logged as the last one, it is said once, and the state written still
// reads back.
TEST(Restart, TheCountStopsAtTheMostARunCounts) {
    const Micros start = sim::localMicros(2026, 12, 20, 10, 0, 0);
    ProgramRun first = startRun(start, "");
    Session& a = *first.session;
    a.typeConfig();
    for (int i = 0; i < 6; ++i) a.modem().ringAt(a.at(60 + 300 * i));
    a.machine.press(a.at(2000), sim::escKey());
    EXPECT_EQ(a.run(), 0);
    RunState most = first.states->back();
    most.callCount = kMostCalls - 1;

    ProgramRun second = startRun(a.machine.now() + seconds(10), stateFileText(most));
    Session& b = *second.session;
    b.typeConfig();
    for (int i = 0; i < 3; ++i) b.modem().ringAt(b.at(60 + 10 * i));
    b.machine.press(b.at(120), sim::escKey());
    EXPECT_EQ(b.run(), 0);
    EXPECT_EQ(b.program.watch.callCount, kMostCalls);
    const std::string last = std::to_string(kMostCalls);
    std::vector<std::string> numbers;
    for (const auto& call : eventsNamed(b.machine, "call"))
        numbers.push_back(fieldOf(call.event, "number"));
    EXPECT_EQ(numbers, (std::vector<std::string>{last, last, last}));
    ASSERT_EQ(eventsNamed(b.machine, "calls-counted-up").size(), 1u);
    EXPECT_EQ(fieldOf(eventsNamed(b.machine, "calls-counted-up")[0].event, "count"), last);
    std::string why;
    const auto back = parseStateText(second.stateText(), why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->callCount, kMostCalls);
}

// A run whose failed page is tried once more after `delay` seconds, its
// states kept in `states`.
StartOptions triedOnceMore(int delay, const std::shared_ptr<std::vector<RunState>>& states) {
    StartOptions options;
    options.modem.pageRetries = 1;
    options.modem.pageRetryDelay = delay;
    options.stateChanged = [states](const RunState& st) { states->push_back(st); };
    return options;
}

// A run killed while a failed page waits for its next try: the next run
// makes that try at its time, not before, and not as a new page.
TEST(Restart, APageWaitingForItsNextTryIsTriedAtItsTime) {
    const Micros start = sim::localMicros(2026, 12, 20, 10, 0, 0);
    auto states = std::make_shared<std::vector<RunState>>();
    const StartOptions options = triedOnceMore(600, states);
    auto a = std::make_unique<Session>(start, options);
    a->typeConfig();
    a->modem().responder = [](const std::string& line) -> std::optional<std::string> {
        return line == kDial ? "\r\nBUSY\r\n" : "\r\nOK\r\n";
    };
    a->modem().ringCall(a->at(60));
    a->machine.press(a->at(400), sim::escKey());
    EXPECT_EQ(a->run(), 0);
    ASSERT_FALSE(states->empty());
    const std::string left = stateFileText(states->back());
    ASSERT_NE(left.find("\nretry call 1 "), std::string::npos) << left;
    const Micros failedAt = eventsNamed(a->machine, "page-retry").at(0).at;

    // Restarted 100 s later: the try is due 500 s after that.
    std::string why;
    StartOptions again = options;
    again.resumed = parseStateText(left, why);
    ASSERT_TRUE(again.resumed) << why;
    auto b = std::make_unique<Session>(a->machine.now() + seconds(100), again);
    b->typeConfig();
    b->machine.press(b->at(900), sim::escKey());
    EXPECT_EQ(b->run(), 0);
    EXPECT_EQ(b->lines(),
              joined({kStartLines, {"ATH0", kDial, "ATX1", kCallCode, "ATH0", "ATH0", "ATZ"}}));
    EXPECT_EQ(b->modem().pagerDisplays, std::vector<std::string>{"1115559876#"});
    // The wall clocks of both runs are one: the dial comes no sooner than
    // the retry delay after the failed try.
    const Micros dialedAt =
        b->modem().lineEndTimes()[3] - b->machine.monotonic() + b->machine.now();
    EXPECT_GE(dialedAt, failedAt + seconds(600));
    EXPECT_LE(dialedAt, failedAt + seconds(610));
    const auto ends = eventsNamed(b->machine, "page-end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(fieldOf(ends[0].event, "result"), "sent");
    EXPECT_EQ(fieldOf(ends[0].event, "tries"), "2");
    EXPECT_EQ(b->program.watch.callCount, 1);
}

// An alarm page killed in its second try: the next run makes that try,
// though the alarm counts as paged today, and marks the alarm as it ends.
TEST(Restart, AnAlarmPageKilledInALaterTryIsMadeByTheNextRun) {
    const Micros start = sim::localMicros(2026, 12, 20, 10, 0, 0);
    auto states = std::make_shared<std::vector<RunState>>();
    const StartOptions options = triedOnceMore(60, states);
    auto a = std::make_unique<Session>(start, options);
    TypedConfig config;
    config.alarm1 = "1001";
    a->typeConfig(config);
    int dials = 0;
    Micros killed = -1;
    a->modem().responder = [&](const std::string& line) -> std::optional<std::string> {
        if (line != kDial) return "\r\nOK\r\n";
        if (++dials == 1) return "\r\nBUSY\r\n";
        killed = a->machine.monotonic() + seconds(1);  // in the second try's dial
        return "\r\nOK\r\n";
    };
    a->machine.timeLimit = a->at(600);
    a->machine.presentHooks.push_back([&](const Frame&) {
        if (killed >= 0 && a->machine.monotonic() >= killed) a->machine.timeLimit = killed;
    });
    EXPECT_THROW(a->run(), sim::SimStalled);
    ASSERT_GE(killed, 0);
    const std::string left = stateFileText(states->back());
    ASSERT_NE(left.find("\npage alarm 1 try 2"), std::string::npos) << left;

    std::string why;
    StartOptions again = options;
    again.resumed = parseStateText(left, why);
    ASSERT_TRUE(again.resumed) << why;
    auto b = std::make_unique<Session>(killed + seconds(10), again);
    b->typeConfig(config);
    b->machine.press(b->at(300), sim::escKey());
    const Frame& watching = b->screen.frameAt(b->at(299));
    EXPECT_EQ(b->run(), 0);
    EXPECT_EQ(b->modem().pagerDisplays, std::vector<std::string>{"9995559876#"});
    EXPECT_EQ(textOf(watching, 20, 26, 4), "SENT");
    EXPECT_EQ(b->program.watch.nextAlarm, 2);
}

}  // namespace
}  // namespace talvex::testing
