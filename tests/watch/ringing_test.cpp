// One call per ringing: a call rung as a real line rings (a RING every 6 s
// until the caller gives up) is one call, its rings during its own page
// belong to it, and another call that rings during a page is one missed
// call, with its caller, however often it rings. RING is a modem result:
// the fields of a caller-ID report are never taken for one.
#include <gtest/gtest.h>

#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

const Micros kStart = sim::localMicros(2026, 12, 20, 10, 0, 0);

StartOptions withCallerId(bool on) {
    StartOptions o;
    if (on) o.modem.callerId = "on";
    return o;
}

// A run taken up after six calls: a call is counted, never paged, so all
// its rings come in the watch.
StartOptions pastTheSixthCall(bool callerId) {
    StartOptions o = withCallerId(callerId);
    RunState six;
    six.callCount = 6;
    o.resumed = six;
    return o;
}

std::vector<sim::SimMachine::LoggedEvent> ringsFor(const sim::SimMachine& m, const char* call) {
    std::vector<sim::SimMachine::LoggedEvent> found;
    for (const auto& e : eventsNamed(m, "ring-during-page"))
        if (fieldOf(e.event, "call") == call) found.push_back(e);
    return found;
}

// The page of the first call runs from its first RING (or report) to well
// past 240 s: its pager delay alone is 180 s.
TEST(Ringing, ACallRungAsALineRingsIsPagedOnceAndLeavesNoMissedCall) {
    for (const bool callerId : {false, true}) {
        SCOPED_TRACE(callerId ? "caller ID on" : "caller ID off");
        Session s(kStart, withCallerId(callerId));
        s.typeConfig();
        s.modem().ringCall(s.at(60), sim::withCaller("5550000", "SMITH JOHN"));
        s.machine.press(s.at(600), sim::escKey());
        EXPECT_EQ(s.run(), 0);

        EXPECT_EQ(s.program.watch.callCount, 1);
        EXPECT_EQ(eventsNamed(s.machine, "call").size(), 1u);
        EXPECT_EQ(eventsNamed(s.machine, "page-begin").size(), 1u);
        EXPECT_EQ(s.modem().pagerDisplays, std::vector<std::string>{"1115559876#"});
        EXPECT_TRUE(eventsNamed(s.machine, "missed-call").empty());
        // Its four later rings come during its page: one line for the
        // ringing, naming the call it belongs to.
        const auto during = eventsNamed(s.machine, "ring-during-page");
        ASSERT_EQ(during.size(), 1u);
        EXPECT_EQ(fieldOf(during[0].event, "call"), "1");
        EXPECT_EQ(fieldOf(during[0].event, "for"), "call");
        EXPECT_EQ(during[0].at, s.at(66));
    }
}

// A second call in the page's pager delay: one missed call with its
// caller, logged once, one ring-during-page line for its ringing.
TEST(Ringing, ASecondCallDuringAPageIsOneMissedCallWithItsCaller) {
    struct Case {
        const char* what;
        bool callerId;
        Micros gap;  // from the first call's last RING to the second's first
    };
    const Case cases[] = {
        {"caller ID off, a minute later", false, seconds(60)},
        {"caller ID on, a minute later", true, seconds(60)},
        // Only the report tells a call that rings at once after the first
        // gave up from the first ringing on.
        {"caller ID on, at once", true, seconds(6)},
        {"caller ID off, 10 s later", false, seconds(10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(kStart, withCallerId(c.callerId));
        s.typeConfig();
        const Micros secondEnds =
            s.modem().ringTwoCalls(s.at(60), sim::withCaller("5550000", "SMITH JOHN"),
                                   sim::withCaller("5550147", "ADA LOVELACE"), c.gap);
        ASSERT_LT(secondEnds, s.at(200)) << "both calls end in the pager delay";
        s.machine.press(s.at(600), sim::escKey());
        EXPECT_EQ(s.run(), 0);

        EXPECT_EQ(s.program.watch.callCount, 1);
        const auto missed = eventsNamed(s.machine, "missed-call");
        ASSERT_EQ(missed.size(), 1u);
        EXPECT_EQ(fieldOf(missed[0].event, "caller"), c.callerId ? "5550147" : "<none>");
        EXPECT_EQ(fieldOf(missed[0].event, "name"), c.callerId ? "ADA LOVELACE" : "<none>");
        // Logged as soon as its caller is known, not when the page is over:
        // at its first RING without caller ID, at its report with it.
        const sim::RingingCall ringing;
        const Micros secondBegins = secondEnds - (ringing.rings - 1) * ringing.cadence;
        EXPECT_EQ(missed[0].at, secondBegins + (c.callerId ? ringing.reportAfter : 0));
        EXPECT_EQ(ringsFor(s.machine, "missed").size(), 1u);
        EXPECT_EQ(ringsFor(s.machine, "1").size(), 1u);
        EXPECT_EQ(eventsNamed(s.machine, "ring-during-page").size(), 2u);
    }
}

// With caller ID on, a missed call whose report never comes is logged at
// its second RING, before which any report would have come, or, if it
// rang only once, when the page is over.
TEST(Ringing, AMissedCallWithNoReportIsLoggedAtItsSecondRingOrThePagesEnd) {
    for (const int rings : {5, 1}) {
        SCOPED_TRACE(std::to_string(rings) + " rings");
        Session s(kStart, withCallerId(true));
        s.typeConfig();
        s.modem().ringCall(s.at(60), sim::withCaller("5550000", "SMITH JOHN"));
        sim::RingingCall noReport;
        noReport.rings = rings;
        s.modem().ringCall(s.at(120), noReport);
        s.machine.press(s.at(600), sim::escKey());
        EXPECT_EQ(s.run(), 0);
        const auto missed = eventsNamed(s.machine, "missed-call");
        ASSERT_EQ(missed.size(), 1u);
        EXPECT_EQ(fieldOf(missed[0].event, "caller"), "unknown");
        const auto ends = eventsNamed(s.machine, "page-end");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(missed[0].at, rings > 1 ? s.at(120) + noReport.cadence : ends[0].at);
    }
}

// With caller ID on, a missed call that rings on after the page is over is
// then a call the watch sees: counted and paged, as the watch counts it
// without caller ID, with the caller its report gave during the page (the
// page's reply waits read that report, the watch never does).
TEST(Ringing, AMissedCallThatRingsOnPastThePageIsACallWithItsCaller) {
    Session s(kStart, withCallerId(true));
    s.typeConfig();
    s.modem().ringCall(s.at(60), sim::withCaller("5550000", "SMITH JOHN"));
    // The page ends at 258 s: two of its rings come during it, three after.
    s.modem().ringCall(s.at(250), sim::withCaller("5550147", "ADA LOVELACE"));
    s.machine.press(s.at(900), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.program.watch.callCount, 2);
    const auto missed = eventsNamed(s.machine, "missed-call");
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_EQ(fieldOf(missed[0].event, "caller"), "5550147");
    const auto calls = eventsNamed(s.machine, "call");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(fieldOf(calls[1].event, "caller"), "5550147");
    EXPECT_EQ(fieldOf(calls[1].event, "name"), "ADA LOVELACE");
    const auto ends = eventsNamed(s.machine, "page-end");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_LT(ends[0].at, s.at(262)) << "the ringing goes on past its page";
    EXPECT_EQ(fieldOf(ends[1].event, "caller"), "5550147");
}

// Without caller ID nothing tells a call that rings at once after the
// first gave up from the first's ringing: it is taken for the first's.
TEST(Ringing, WithoutCallerIdACallRingingAtOnceAfterTheFirstIsTakenForIt) {
    Session s(kStart, withCallerId(false));
    s.typeConfig();
    s.modem().ringTwoCalls(s.at(60), {}, {}, seconds(6));
    s.machine.press(s.at(600), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    EXPECT_TRUE(eventsNamed(s.machine, "missed-call").empty());
    EXPECT_EQ(ringsFor(s.machine, "1").size(), 1u);
}

// In the watch, every RING stays a call without caller ID (past the sixth
// call, where none is paged, a ringing call is as many calls as rings); with
// it, a ringing is one call.
TEST(Ringing, TheWatchCountsAsBeforeWithCallerIdOffAndOneCallARingingWithIt) {
    for (const bool callerId : {false, true}) {
        SCOPED_TRACE(callerId ? "caller ID on" : "caller ID off");
        Session s(kStart, pastTheSixthCall(callerId));
        s.typeConfig();
        s.modem().ringCall(s.at(60), sim::withCaller("5550000"));
        s.machine.press(s.at(200), sim::escKey());
        EXPECT_EQ(s.run(), 0);
        EXPECT_EQ(s.program.watch.callCount, callerId ? 7 : 11);
        EXPECT_TRUE(eventsNamed(s.machine, "missed-call").empty());
        EXPECT_TRUE(eventsNamed(s.machine, "ring-during-page").empty());
    }
}

// In the watch with caller ID on, the report of a call that rings at once
// after another gave up tells it from the other: it is a call of its own,
// with its caller. Without caller ID each of their RINGs is a call.
TEST(Ringing, TwoCallsInARowInTheWatchAreTwoCallsWithCallerId) {
    for (const bool callerId : {false, true}) {
        SCOPED_TRACE(callerId ? "caller ID on" : "caller ID off");
        Session s(kStart, pastTheSixthCall(callerId));
        s.typeConfig();
        s.modem().ringTwoCalls(s.at(60), sim::withCaller("5550000", "SMITH JOHN"),
                               sim::withCaller("5550147", "ADA LOVELACE"), seconds(6));
        s.machine.press(s.at(200), sim::escKey());
        EXPECT_EQ(s.run(), 0);
        EXPECT_EQ(s.program.watch.callCount, callerId ? 8 : 16);
        if (!callerId) continue;
        const auto calls = eventsNamed(s.machine, "call");
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(fieldOf(calls[0].event, "caller"), "5550000");
        EXPECT_EQ(fieldOf(calls[1].event, "caller"), "5550147");
        EXPECT_EQ(fieldOf(calls[1].event, "name"), "ADA LOVELACE");
        EXPECT_EQ(calls[1].at, s.at(93)) << "at the report that told it";
    }
}

// A report tells a new ringing only in the ring's silence: one that comes
// long after the latest RING is no call.
TEST(Ringing, AReportLongAfterTheLatestRingBeginsNoCall) {
    Session s(kStart, pastTheSixthCall(true));
    s.typeConfig();
    sim::RingingCall call = sim::withCaller("5550000", "SMITH JOHN");
    call.rings = 2;
    s.modem().ringCall(s.at(60), call);
    s.modem().sendAt(s.at(80), sim::callerIdReport({"5550147", "ADA LOVELACE"}, s.at(80)));
    s.machine.press(s.at(200), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.program.watch.callCount, 7);
}

// With caller ID on, a field of a report holding "RING" is no ring: not in
// the watch, not while the caller watch waits for the rest of the report,
// not during a page. A RING result in two pieces still is one.
TEST(Ringing, AReportsFieldsAreNeverTakenForARing) {
    const std::string kringle = "\r\nNMBR = 5550000\r\nNAME = KRINGLE KRIS\r\n";
    {
        SCOPED_TRACE("in the watch, a report with no RING");
        Session s(kStart, withCallerId(true));
        s.typeConfig();
        s.modem().sendAt(s.at(60), kringle);
        s.machine.press(s.at(100), sim::escKey());
        EXPECT_EQ(s.run(), 0);
        EXPECT_EQ(s.program.watch.callCount, 0);
    }
    {
        SCOPED_TRACE("the name in two pieces, the first ending in RING");
        Session s(kStart, withCallerId(true));
        s.typeConfig();
        s.modem().ringAt(s.at(60));
        s.modem().sendAt(s.at(61), "\r\nNMBR = 5550000\r\nNAME = KRING");
        s.modem().sendAt(s.at(61.5), "LE KRIS\r\n");
        s.machine.press(s.at(600), sim::escKey());
        EXPECT_EQ(s.run(), 0);
        const auto calls = eventsNamed(s.machine, "call");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(fieldOf(calls[0].event, "name"), "KRINGLE KRIS");
        EXPECT_EQ(calls[0].at, s.at(61.5));
    }
    {
        SCOPED_TRACE("during a page: a report and one RING");
        Session s(kStart, withCallerId(true));
        s.typeConfig();
        s.modem().ringAt(s.at(60));
        sim::RingingCall second;
        second.rings = 1;
        second.report = kringle;
        s.modem().ringCall(s.at(100), second);
        s.machine.press(s.at(600), sim::escKey());
        EXPECT_EQ(s.run(), 0);
        EXPECT_EQ(eventsNamed(s.machine, "ring-during-page").size(), 1u);
        const auto missed = eventsNamed(s.machine, "missed-call");
        ASSERT_EQ(missed.size(), 1u);
        EXPECT_EQ(fieldOf(missed[0].event, "name"), "KRINGLE KRIS");
    }
    {
        SCOPED_TRACE("a RING result in two pieces");
        Session s(kStart, withCallerId(true));
        s.typeConfig();
        s.modem().sendAt(s.at(60), "\r\nRI");
        s.modem().sendAt(s.at(60.5), "NG\r\n");
        s.machine.press(s.at(600), sim::escKey());
        EXPECT_EQ(s.run(), 0);
        EXPECT_EQ(s.program.watch.callCount, 1);
    }
}

}  // namespace
}  // namespace talvex::testing
