// Caller ID on the simulated machine: the command that switches it on at
// every set-up, one call however often it rings, the page's hang-up
// waiting for the report, and the caller in the log, the call log panel
// and (with page-code = caller) on the pager.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/state_file.h"
#include "modem/commands.h"
#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

const std::string kReport =
    "\r\nDATE = 1220\r\nTIME = 1001\r\nNMBR = 5550000\r\nNAME = SMITH JOHN\r\n";

StartOptions callerIdOn(bool pageCaller = false, std::optional<RunState> resumed = std::nullopt) {
    StartOptions o;
    o.modem.callerId = "on";
    o.modem.pageCaller = pageCaller;
    o.resumed = std::move(resumed);
    return o;
}

// A run that has had six calls already, so that no call of the test is
// paged.
RunState sixCallsBefore() {
    RunState s;
    s.callCount = 6;
    for (int n = 1; n <= 6; ++n)
        s.calls.push_back({n, "12-20-2026", " 9:0" + std::to_string(n) + " AM"});
    return s;
}

const Micros kStart = sim::localMicros(2026, 12, 20, 10, 0, 0);

TEST(CallerIdCommand, TheFirstAnsweredOkIsKeptAndSentAtEverySetUp) {
    Session s(kStart, callerIdOn());
    auto& modem = s.modem();
    modem.responder = [](const std::string& line) -> std::optional<std::string> {
        if (line == "AT+VCID=1") return "\r\nERROR\r\n";
        return "\r\nOK\r\n";
    };
    s.typeConfig();
    modem.sendAt(s.at(100), "\xff", true);  // a line fault: the recovery
    modem.vanishAt(s.at(200));
    modem.comeBackAt(s.at(203));
    s.machine.press(s.at(300), sim::escKey());
    const auto& message = s.screen.region(22, 32, 11);
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.lines(), joined({kStartLines,
                                 {"AT+VCID=1", "AT#CID=1"},
                                 {recoveryCommand, "AT#CID=1"},
                                 kStartLines,
                                 {"AT#CID=1", "ATZ"}}));
    EXPECT_EQ(firstShown(message, "Timed Out! "), -1) << "an ERROR ends the wait at once";
    const auto logged = eventsNamed(s.machine, "caller-id");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(fieldOf(logged[0].event, "command"), "AT#CID=1");
}

TEST(CallerIdCalls, ACallIsOneCallHoweverOftenItRings) {
    Session s(kStart, callerIdOn(false, sixCallsBefore()));
    s.typeConfig();
    // A call that rings five times, 6 s apart, with its report after the
    // first RING; then another call a minute later, ringing twice.
    sim::RingingCall first = sim::withCaller("5550000", "SMITH JOHN");
    first.reportAfter = seconds(1);
    sim::RingingCall second;
    second.rings = 2;
    s.modem().ringCall(s.at(60), first);
    s.modem().ringCall(s.at(120), second);
    s.machine.press(s.at(200), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.program.watch.callCount, 8);
    const auto calls = eventsNamed(s.machine, "call");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(fieldOf(calls[0].event, "number"), "7");
    EXPECT_EQ(fieldOf(calls[0].event, "caller"), "5550000");
    EXPECT_EQ(fieldOf(calls[0].event, "name"), "SMITH JOHN");
    EXPECT_EQ(calls[0].at, s.at(61)) << "logged once the report is complete";
    EXPECT_EQ(fieldOf(calls[1].event, "caller"), "unknown");
    EXPECT_EQ(calls[1].at, s.at(126)) << "no report: logged at the second RING";
}

TEST(CallerIdCalls, WithCallerIdOffEveryRingIsACall) {
    StartOptions o;
    o.resumed = sixCallsBefore();
    Session s(kStart, std::move(o));
    s.typeConfig();
    s.modem().ringCall(s.at(60));
    s.machine.press(s.at(200), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.program.watch.callCount, 11);
    EXPECT_EQ(s.lines(), joined({kStartLines, {"ATZ"}}));
}

// The page's first hang-up waits for the report (it would cut the caller
// off before the modem heard the number), at most until the second RING
// or 7 s after the first; the page carries the caller's digits with
// page-code = caller.
TEST(CallerIdCalls, ThePageWaitsForTheCallerAndCarriesItsDigits) {
    struct Case {
        const char* what;
        std::string report;  // sent 1.5 s after the first RING
        bool secondRing;     // 6 s after the first (the caller rings five times), or none
        double hangUpAfter;  // when the ATH0 goes out, after the first RING
        std::string code;
        std::string panel;
        std::string caller;
    };
    const std::string privateReport = "\r\nDATE = 1220\r\nTIME = 1001\r\nNMBR = P\r\nNAME = P\r\n";
    const Case cases[] = {
        {"a report", kReport, true, 1.5, "ATDT1115550000#;", "000", "5550000"},
        {"a private number", privateReport, true, 1.5, "ATDT1115559876#;", "PRV", "private"},
        {"no report, a second ring", "", true, 6, "ATDT1115559876#;", "---", "unknown"},
        {"no report, no second ring", "", false, 7, "ATDT1115559876#;", "---", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartOptions options = callerIdOn(true);
        auto states = std::make_shared<std::vector<RunState>>();
        options.stateChanged = [states](const RunState& state) { states->push_back(state); };
        Session s(kStart, std::move(options));
        s.typeConfig();
        sim::RingingCall call;
        call.rings = c.secondRing ? 5 : 1;
        if (!c.report.empty()) call.report = c.report;
        call.reportAfter = seconds(1.5);
        s.modem().ringCall(s.at(60), call);
        s.machine.press(s.at(600), sim::escKey());
        const Frame& paging = s.screen.frameAt(s.at(100));
        EXPECT_EQ(s.run(), 0);

        const auto lines = s.lines();
        const auto starts = s.lineStarts();
        const std::vector<std::string> setUp = joined({kStartLines, {"AT+VCID=1"}});
        ASSERT_GT(lines.size(), setUp.size() + 4);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), setUp);
        EXPECT_EQ(lines[3], "ATH0");
        EXPECT_GE(starts[3], s.at(60 + c.hangUpAfter));
        EXPECT_LT(starts[3], s.at(60 + c.hangUpAfter + 0.2));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.code), 1);
        EXPECT_EQ(textOf(paging, 11, 64, 12), "10:01 AM " + c.panel)
            << "the time, a blank, the caller";
        ASSERT_EQ(eventsNamed(s.machine, "call").size(), 1u);
        EXPECT_EQ(fieldOf(eventsNamed(s.machine, "call")[0].event, "caller"), c.caller);
        // The page's beginning and end say whose call it is, as the call
        // does: a receiver need not match them up by number.
        const std::string name = c.report == kReport ? "SMITH JOHN" : "<none>";
        for (const char* event : {"page-begin", "page-end"}) {
            SCOPED_TRACE(event);
            ASSERT_EQ(eventsNamed(s.machine, event).size(), 1u);
            const LogEvent e = eventsNamed(s.machine, event)[0].event;
            EXPECT_EQ(fieldOf(e, "number"), "1");
            EXPECT_EQ(fieldOf(e, "caller"), c.caller);
            EXPECT_EQ(fieldOf(e, "name"), name);
        }
        // The box's frame and headings stay.
        EXPECT_EQ(textOf(paging, 9, 68, 4), "Time");
        // The state keeps the caller with the call's row once its report
        // is in.
        ASSERT_FALSE(states->empty());
        ASSERT_EQ(states->back().calls.size(), 1u);
        EXPECT_EQ(states->back().calls[0].caller, c.caller);
        EXPECT_EQ(states->back().calls[0].callerName, c.report == kReport ? "SMITH JOHN" : "");
    }
}

// A run taken up from its state shows each row's caller as it was.
TEST(CallerIdCalls, ARunTakenUpShowsTheCallersOfItsRows) {
    RunState before;
    before.callCount = 3;
    before.calls = {{1, "12-20-2026", " 9:01 AM", "5550147", "Ada Lovelace"},
                    {2, "12-20-2026", " 9:02 AM", "private", ""},
                    {3, "12-20-2026", " 9:03 AM", "", ""}};
    Session s(kStart, callerIdOn(false, before));
    s.typeConfig();
    s.machine.press(s.at(60), sim::escKey());
    const Frame& watching = s.screen.frameAt(s.at(50));
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(textOf(watching, 11, 64, 12), " 9:01 AM 147");
    EXPECT_EQ(textOf(watching, 12, 64, 12), " 9:02 AM PRV");
    EXPECT_EQ(textOf(watching, 13, 64, 12), "  9:03 AM   ") << "no caller known: as before";
}

// The caller's digits are part of the page: a restart keeps them, and a
// restart while the report is awaited still has the call and its page.
TEST(CallerIdCalls, TheCallIsKeptFromItsFirstRingAndItsPageWithTheCallersDigits) {
    StartOptions o = callerIdOn(true);
    std::vector<RunState> states;
    o.stateChanged = [&states](const RunState& st) { states.push_back(st); };
    Session s(kStart, o);
    s.typeConfig();
    sim::RingingCall call = sim::withCaller("5550000", "SMITH JOHN");
    call.reportAfter = seconds(1);
    s.modem().ringCall(s.at(60), call);
    s.machine.press(s.at(120), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    ASSERT_GE(states.size(), 2u);
    // Saved at the RING, before the report came.
    const RunState& atRing = states[0];
    EXPECT_EQ(atRing.callCount, 1);
    EXPECT_EQ(atRing.calls.size(), 1u);
    ASSERT_TRUE(atRing.page);
    EXPECT_EQ(atRing.page->number, 1);
    EXPECT_TRUE(atRing.page->callerDigits.empty());
    // Then with the caller's digits, as the page begins.
    const auto begun = std::find_if(states.begin(), states.end(), [](const RunState& st) {
        return st.page && !st.page->callerDigits.empty();
    });
    ASSERT_NE(begun, states.end());
    EXPECT_EQ(begun->page->callerDigits, "5550000");
    std::string why;
    const auto back = parseStateText(stateFileText(*begun), why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->page->callerDigits, "5550000");
}

// The modem lost while the call's caller is awaited: the call is logged
// without its caller, and its page waits for the modem, as a page cut by a
// loss does.
TEST(CallerIdCalls, ACallWhoseModemIsLostWhileItsCallerIsAwaitedIsStillPaged) {
    Session s(kStart, callerIdOn(true));
    s.typeConfig();
    // A caller who gives up after one ring: a RING after the modem is back
    // would be taken for a call of its own.
    sim::RingingCall once = sim::withCaller("5550000", "SMITH JOHN");
    once.rings = 1;
    s.modem().ringCall(s.at(60), once);
    s.modem().vanishAt(s.at(61));
    s.modem().comeBackAt(s.at(70));
    s.machine.press(s.at(600), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    ASSERT_EQ(eventsNamed(s.machine, "call").size(), 1u);
    EXPECT_EQ(fieldOf(eventsNamed(s.machine, "call")[0].event, "caller"), "unknown");
    EXPECT_EQ(s.modem().pagerDisplays, std::vector<std::string>{"1115559876#"});
    EXPECT_EQ(eventsNamed(s.machine, "page-begin").size(), 1u);
    EXPECT_EQ(eventsNamed(s.machine, "page-end").size(), 1u);
}

// No telephone number is longer than 15 digits: one of 15 is paged, a
// longer one is not (the return number is), and the log says why.
TEST(CallerIdCalls, ANumberLongerThanAnyTelephoneNumberIsNotPaged) {
    for (const std::size_t digits : {15u, 16u, 400u}) {
        SCOPED_TRACE(digits);
        Session s(kStart, callerIdOn(true));
        s.typeConfig();
        const std::string number(digits, '7');
        s.modem().ringCall(s.at(60), sim::withCaller(number, "X"));
        s.machine.press(s.at(500), sim::escKey());
        EXPECT_EQ(s.run(), 0);
        const bool paged = digits <= 15;
        EXPECT_EQ(s.modem().pagerDisplays,
                  std::vector<std::string>{"111" + (paged ? number : "5559876") + "#"});
        const auto why = eventsNamed(s.machine, "caller-not-paged");
        ASSERT_EQ(why.size(), paged ? 0u : 1u);
        if (!paged) {
            EXPECT_EQ(fieldOf(why[0].event, "digits"), std::to_string(digits));
            EXPECT_EQ(fieldOf(why[0].event, "why"),
                      "longer than 15 digits: the return number is paged");
        }
        for (const auto& line : s.lines()) EXPECT_LE(line.size(), 40u) << line;
    }
}

}  // namespace
}  // namespace talvex::testing
