// The state file's text: what a run writes reads back the same, and
// anything else (empty, cut short, changed by hand, another file) is
// refused with the line and what is wrong, never taken up in part.
#include "app/state_file.h"

#include <gtest/gtest.h>

#include "modem/reply_waiter.h"

namespace talvex {
namespace {

// Turns run states into text with stateFileText and back with parseStateText, and compares the
// result with the state it began from. Exact texts are compared as well, since a round trip alone
// would still pass if writer and reader changed together. The refusal test goes the other way: it
// damages a good text, then expects no state and one exact reason. Most cases copy sample() and
// change a field or two, so a change to sample() moves the line numbers that the refusal table
// expects.
RunState sample() {
    RunState s;
    // The count runs ahead of the rows on purpose: a count of 7 goes with rows 1 to 6 and is
    // accepted, while the same count with only five rows is refused below.
    s.callCount = 7;
    // Times are eight characters wide, an hour of one digit led by a blank: " 9:03 AM" for row 3,
    // "10:14 PM" for row 4. The reader must keep that blank for the states to compare equal.
    for (int n = 1; n <= 6; ++n)
        s.calls.push_back(
            {n, "12-21-2026",
             n < 4 ? " 9:0" + std::to_string(n) + " AM" : "10:1" + std::to_string(n) + " PM"});
    s.alarmSentOn[1] = "12-21-2026";
    // The page names a call within the count of 7; the refusal table shows that 8 is not accepted.
    s.page = Page{Page::Kind::call, 6};
    s.page->hungUpAt = 1797760890123456;
    return s;
}

TEST(StateFile, WhatIsWrittenReadsBackTheSame) {
    RunState fresh;
    RunState alarmPage;
    alarmPage.alarmSentOn[1] = "12-20-2026";
    alarmPage.page = Page{Page::Kind::alarm, 2};
    RunState notHungUp = sample();
    // No hang-up time is a state of its own, and must come back as an empty optional, not as a
    // time of 0.
    notHungUp.page->hungUpAt.reset();
    // With caller ID on: the caller of each row (and a name, when told).
    RunState callers = sample();
    // The index is one less than the call's number: calls[0] is written as caller 1, and calls[3]
    // below as caller 4.
    callers.calls[0].caller = "5550147";
    callers.calls[0].callerName = "Ada Lovelace";
    callers.calls[1].caller = "private";
    callers.calls[3].caller = "unknown";
    RunState notified = sample();
    // This is 2^64 - 1, the largest number 64 unsigned bits hold. The refusal table tries the next
    // one up, which must be refused and not wrap round to 0.
    notified.notifySeq = 18446744073709551615u;
    // Failed pages waiting for their next try, a caller's digits, how the
    // last page ended, alarms that failed or wait.
    RunState retrying = sample();
    retrying.page->callerDigits = "5550000";
    // A page in retries needs its retryAt, while the page under way must have none; the refusal
    // table checks both sides of this rule.
    Page retry{Page::Kind::call, 5};
    retry.tryNumber = 2;
    retry.retryAt = 1797760890999999;
    retry.reason = "busy";
    retrying.retries = {retry};
    Page alarmRetry{Page::Kind::alarm, 2};
    // Ten is the last try that reads back; 11 is refused as a bad try.
    alarmRetry.tryNumber = 10;
    alarmRetry.retryAt = 1797760891000000;
    alarmRetry.reason = "no-carrier";
    retrying.retries.push_back(alarmRetry);
    retrying.alarmSentOn[2] = "12-21-2026";
    // Outcomes are kept for each alarm separately, so the two differ here: a reader that mixed up
    // the slots would fail the comparison.
    retrying.alarmOutcome[2] = RunState::AlarmOutcome::retrying;
    retrying.alarmOutcome[1] = RunState::AlarmOutcome::failed;
    // A failed result carries a reason, without which its line is refused. sentLast below has the
    // other form: sent, with the reason empty.
    retrying.lastPage = PageResult{Page::Kind::call, 4, false, "timed-out", 1797760890000000};
    RunState sentLast;
    sentLast.callCount = 1;
    sentLast.calls.push_back({1, "12-21-2026", " 9:01 AM"});
    sentLast.lastPage = PageResult{Page::Kind::call, 1, true, "", 1797760890000000};
    // The most calls a run counts.
    RunState most = sample();
    most.callCount = kMostCalls;
    for (const RunState& s :
         {fresh, sample(), alarmPage, notHungUp, notified, retrying, sentLast, callers, most}) {
        std::string why;
        // Each state gets its own empty why, so a message printed on failure belongs to this state
        // and not to one before it.
        const auto back = parseStateText(stateFileText(s), why);
        // ASSERT leaves the test here when the text is refused, so the next check never
        // dereferences an empty optional.
        ASSERT_TRUE(back) << why << "\n" << stateFileText(s);
        EXPECT_EQ(*back, s) << stateFileText(s);
    }
    // Rows 1 to 3 show two blanks before the hour: one separates the fields, the other belongs to
    // the time itself.
    EXPECT_EQ(stateFileText(sample()),
              "talvex-state 1\ncalls 7\n"
              "call 1 12-21-2026  9:01 AM\ncall 2 12-21-2026  9:02 AM\ncall 3 12-21-2026  9:03 AM\n"
              "call 4 12-21-2026 10:14 PM\ncall 5 12-21-2026 10:15 PM\ncall 6 12-21-2026 10:16 PM\n"
              "alarm 1 12-21-2026\npage call 6 hung-up 1797760890123456\nend\n");
    // Caller lines stand together after the rows and before the alarm, each name right after its
    // caller. Rows 3, 5 and 6 have no caller and so get no line.
    EXPECT_EQ(stateFileText(callers),
              "talvex-state 1\ncalls 7\n"
              "call 1 12-21-2026  9:01 AM\ncall 2 12-21-2026  9:02 AM\ncall 3 12-21-2026  9:03 AM\n"
              "call 4 12-21-2026 10:14 PM\ncall 5 12-21-2026 10:15 PM\ncall 6 12-21-2026 10:16 PM\n"
              "caller 1 5550147\ncaller-name 1 Ada Lovelace\ncaller 2 private\ncaller 4 unknown\n"
              "alarm 1 12-21-2026\npage call 6 hung-up 1797760890123456\nend\n");
    // The number of the last event notified, after the count; none in the
    // file of a run that notified nothing (and of a run before it was kept).
    RunState few;
    few.callCount = 1;
    few.calls.push_back({1, "12-21-2026", " 9:01 AM"});
    few.notifySeq = 3;
    // With notifyRun equal to notifySeq nothing waits, and the text has no seq-run line. The
    // refusal table holds the reader to the same rule: "seq 4" with "seq-run 4" is refused.
    few.notifyRun = 3;
    EXPECT_EQ(stateFileText(few),
              "talvex-state 1\ncalls 1\nseq 3\ncall 1 12-21-2026  9:01 AM\nend\n");
    // Events 2 and 3 wait for their run: the last one run follows.
    RunState waiting = few;
    waiting.notifyRun = 1;
    EXPECT_EQ(stateFileText(waiting),
              "talvex-state 1\ncalls 1\nseq 3\nseq-run 1\ncall 1 12-21-2026  9:01 AM\nend\n");
    std::string why;
    // The optional is compared whole: an empty one equals no RunState, so a refused text fails
    // here and prints why, without a check beforehand.
    EXPECT_EQ(parseStateText(stateFileText(waiting), why), waiting) << why;
    // This text has no seq-run line although notifyRun is 3, so the reader has to take the seq
    // number for it when the line is missing.
    EXPECT_EQ(parseStateText(stateFileText(few), why), few) << why;
}

// Every reason a try can fail with is one a state file keeps: each way its
// dial's wait can end but OK, and every dial cut by a reset.
TEST(StateFile, EveryFailureReasonReadsBack) {
    // The list is kept by hand: a new Reply that can end a dial must be added here too, or its
    // reason goes untested.
    std::vector<std::string> reasons = {"abandoned"};
    for (Reply r : {Reply::noCarrier, Reply::noDialtone, Reply::busy, Reply::noAnswer, Reply::error,
                    Reply::timedOut})
        reasons.push_back(reasonName(r));
    for (const std::string& reason : reasons) {
        RunState s = sample();
        Page retry{Page::Kind::call, 2};
        retry.tryNumber = 2;
        // Any moment will do: the reader does not compare a retry's time with the clock, so 5
        // microseconds is accepted.
        retry.retryAt = 5;
        retry.reason = reason;
        s.retries = {retry};
        // The same reason goes into the last page as well, because retry lines and last-page lines
        // are refused separately, each with its own message.
        s.lastPage = PageResult{Page::Kind::alarm, 1, false, reason, 7};
        std::string why;
        const auto back = parseStateText(stateFileText(s), why);
        ASSERT_TRUE(back) << reason << ": " << why;
        EXPECT_EQ(*back, s);
    }
}

TEST(StateFile, AnythingElseIsRefusedWithWhy) {
    // Its lines are the header (1), the count (2), the rows (3 to 8), the alarm (9), the page (10)
    // and the end (11). The line numbers expected below are counted from this, plus the lines a
    // case inserts.
    const std::string good = stateFileText(sample());
    // Changes the first match only. The searched text must occur in good: otherwise find gives
    // npos and replace throws std::out_of_range, which fails the test before any case runs.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        const char* what;
        std::string text;
        std::string why;
    };
    // A reason names a line when that line alone gives the fault away; faults seen only over the
    // whole file, such as a missing end, name none. Cutting 10 bytes removes "23456", its newline
    // and "end" with its own, so the text stops inside the page line. Caller 7 is refused although
    // the count is 7, as only rows 1 to 6 are there. The binary literal is split after \x7f
    // because E is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"empty", "", "the file is empty"},
        {"cut inside a line", good.substr(0, good.size() - 10), "the last line is cut short"},
        {"cut at a line end", good.substr(0, good.find("page")),
         "the file is cut short (no end line)"},
        {"a settings file", "pager-number = 5551234\n", "line 1: not a state file of this program"},
        {"a later format", replaced("talvex-state 1", "talvex-state 2"),
         "line 1: not a state file of this program"},
        {"binary",
         std::string("\x7f"
                     "ELF\x02\x01\x01\n",
                     8),
         "line 1: not a state file of this program"},
        {"a count that is no number", replaced("calls 7", "calls seven"),
         "line 2: a bad number of calls"},
        {"rows out of order", replaced("call 2 ", "call 3 "), "line 4: a call row out of order"},
        {"a row past the count", replaced("calls 7", "calls 5"), "line 8: a call row out of order"},
        {"a bad date", replaced("call 1 12-21-2026", "call 1 2026-12-21"),
         "line 3: a bad date or time"},
        {"a missing row", replaced("call 6 12-21-2026 10:16 PM\n", ""),
         "the call rows do not match the count"},
        {"an alarm twice",
         replaced("alarm 1 12-21-2026\n", "alarm 1 12-21-2026\nalarm 1 12-21-2026\n"),
         "line 10: a bad alarm line"},
        {"alarm 3", replaced("alarm 1 ", "alarm 3 "), "line 9: a bad alarm line"},
        {"a page of a call not counted", replaced("page call 6", "page call 8"),
         "line 10: a bad page number"},
        {"a bad hang-up time", replaced("hung-up 1797760890123456", "hung-up soon"),
         "line 10: a bad hang-up time"},
        {"an unknown line", replaced("end\n", "mode fast\nend\n"),
         "line 11: not a line of a state file"},
        {"event number 0", replaced("calls 7\n", "calls 7\nseq 0\n"), "line 3: a bad event number"},
        {"an event number past the largest",
         replaced("calls 7\n", "calls 7\nseq 18446744073709551616\n"),
         "line 3: a bad event number"},
        {"an event number twice", replaced("calls 7\n", "calls 7\nseq 4\nseq 5\n"),
         "line 4: not a line of a state file"},
        {"the last event run not before the last numbered",
         replaced("calls 7\n", "calls 7\nseq 4\nseq-run 4\n"),
         "the last event run is not before the last event numbered"},
        {"an event run of none numbered", replaced("calls 7\n", "calls 7\nseq-run 0\n"),
         "the last event run is not before the last event numbered"},
        {"the last event run twice",
         replaced("calls 7\n", "calls 7\nseq 4\nseq-run 1\nseq-run 2\n"),
         "line 5: not a line of a state file"},
        {"a last event run that is no number", replaced("calls 7\n", "calls 7\nseq 4\nseq-run x\n"),
         "line 4: a bad number of the last event run"},
        {"something after the end", good + "calls 9\n", "the file is cut short (no end line)"},
        {"a caller of no row", replaced("alarm 1", "caller 7 5550147\nalarm 1"),
         "line 9: a bad caller line"},
        {"a caller twice", replaced("alarm 1", "caller 1 555\ncaller 1 556\nalarm 1"),
         "line 10: a bad caller line"},
        {"a caller with controls", replaced("alarm 1", "caller 1 5\x1b[2J\nalarm 1"),
         "line 9: a bad caller line"},
        {"an empty caller", replaced("alarm 1", "caller 1 \nalarm 1"), "line 9: a bad caller line"},
        {"a name of no caller", replaced("alarm 1", "caller-name 1 Ada\nalarm 1"),
         "line 9: a bad caller line"},
        {"a retry without its time", replaced("end\n", "retry call 1 try 2 reason busy\nend\n"),
         "line 11: a retry without its time"},
        {"a page under way with a retry time", replaced("hung-up 1797760890123456", "retry-at 5"),
         "line 10: a page under way with a retry time"},
        {"a try past the tenth", replaced("end\n", "retry call 1 try 11 retry-at 5\nend\n"),
         "line 11: a bad try"},
        {"a reason with a blank",
         replaced("end\n", "retry call 1 retry-at 5 reason NO CARRIER\nend\n"),
         "line 11: a bad page line"},
        {"a caller too long", replaced("hung-up 1797760890123456", "caller 1234567890123456"),
         "line 10: a bad caller"},
        {"a failed page without its reason",
         replaced("end\n", "last-page call 1 failed at 5\nend\n"),
         "line 11: a failed page without its reason"},
        {"a count past the most a run counts",
         replaced("calls 7", "calls " + std::to_string(kMostCalls + 1LL)),
         "line 2: a bad number of calls"},
        {"a retry twice",
         replaced("end\n",
                  "retry call 1 try 2 retry-at 5 reason busy\n"
                  "retry call 1 try 2 retry-at 5 reason busy\nend\n"),
         "line 12: a second retry of call 1"},
        {"a retry of the same page at another try",
         replaced("end\n",
                  "retry alarm 2 try 2 retry-at 5 reason busy\n"
                  "retry alarm 2 try 3 retry-at 9 reason busy\nend\n"),
         "line 12: a second retry of alarm 2"},
        {"an unknown reason", replaced("end\n", "retry call 1 retry-at 5 reason frobbed\nend\n"),
         "line 11: a bad reason"},
        {"a last page of an unknown reason",
         replaced("end\n", "last-page call 1 failed at 5 reason frobbed\nend\n"),
         "line 11: a bad last-page line"},
        {"an alarm of no outcome", replaced("alarm 1 12-21-2026", "alarm 1 12-21-2026 lost"),
         "line 9: a bad alarm line"},
    };
    for (const Case& c : cases) {
        // The refused texts look much alike, so the label tells which case a failure came from.
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(parseStateText(c.text, why));
        EXPECT_EQ(why, c.why);
    }
}

// A caller's digits as long as a telephone number can be (15) are kept; one
// more is no caller a run would have paged.
TEST(StateFile, ACallersDigitsAreKeptUpToFifteen) {
    // The two lengths stand on either side of the limit, so moving it by one in either direction
    // fails the test.
    for (const std::size_t digits : {15u, 16u}) {
        SCOPED_TRACE(digits);
        RunState state = sample();
        // The parentheses matter: they ask for that many copies of '5', where braces would make a
        // string of two characters.
        state.page->callerDigits = std::string(digits, '5');
        std::string why;
        const auto back = parseStateText(stateFileText(state), why);
        // One check serves both lengths: 15 digits must give a state, 16 must give none.
        ASSERT_EQ(back.has_value(), digits <= 15) << why;
        if (back)
            EXPECT_EQ(back->page->callerDigits, state.page->callerDigits);
        else
            EXPECT_EQ(why.substr(why.find(':')), ": a bad caller");
    }
}

}  // namespace
}  // namespace talvex
