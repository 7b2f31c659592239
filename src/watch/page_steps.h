// The steps of a page as one table, which the runner (watch/paging.cpp)
// follows: for each step, where the page goes once its command is done,
// per way of paging; where a try goes that the step finds failed; whether
// its end makes the page; and where a page cut in it goes on. The runner's
// switch only sends each step's command and says how it ended.
//
// A step ends in one of four ways:
// - ok: its reply came (or its time was up, or a reply that changes
//   nothing): `next`.
// - notOk: the dial was answered with anything but "OK": the modem holds
//   no call; the try failed and goes to `notOk`.
// - callLost: the modem said the pager's call has ended (NO CARRIER, NO
//   DIALTONE, BUSY or NO ANSWER) while the step needed it: the try failed
//   (carrier-lost) and goes to `callLost`.
// - reset: the modem was reset inside the step (the recovery after a line
//   fault; it ends any call the modem holds): `afterReset`.
// A loss of the modem cuts the page wherever it is (the line is let go of;
// the page waits for the modem to come back and be set up): `afterLoss`.
//
// The rule: code digits go out only on the pager's call, held by a dial
// answered "OK" with nothing sent, reset or opened since but the commands
// on that call, and not ended by the modem since. It is kept at the one
// place those commands leave the program, ModemLink::sendOnHeldCall. In
// one-string mode nothing is sent on the call: the digits go out inside
// the dial string, and the hold only waits for them.
#pragma once

#include <array>
#include <optional>

#include "shared/page.h"

namespace talvex {

// The ways of paging: with the pager delay (a call page) or at once (an
// alarm page, a test page), each with the code as a second dial on the
// held call or inside one dial string.
enum class PageRoute { withDelay, atOnce, oneStringWithDelay, oneStringAtOnce };

// How a step ended, as the runner reads it.
enum class StepOutcome { ok, notOk, callLost, reset };

// Where a page cut in a step goes on.
enum class Resume {
    here,  // the step again (what is left of a delay)
    next,  // the step after it (the modem is on hook: a hang-up is done)
    dial,  // the call is gone: made again from the dial
    done,  // the page is made already
};

struct PageStepRow {
    PageStep step;
    const char* name;  // for the log
    // After ok, per route: with the delay, at once, one string with the
    // delay, one string at once.
    std::array<PageStep, 4> next;
    // Where a failed try goes; empty: the step cannot fail that way.
    std::optional<PageStep> notOk;
    std::optional<PageStep> callLost;
    bool makesPage;  // ended ok, the code is out: the page is made
    Resume afterLoss;
    Resume afterReset;
};

// clang-format off
namespace page_table {
using S = PageStep;
using R = Resume;
inline constexpr std::optional<PageStep> none{};
// A loss before the delay has begun (in the hang-up) counts the whole delay
// down once the modem is back; in the delay only what is left of it. From
// the dial to the code's reply the call is gone with the line, and the page
// is made again from its dial: twice rather than never, since the pager
// may have had the code. In the hang-ups the page is already made. A
// countdown or the hold reads nothing from the modem, so no reset comes in
// them (a line fault there is read by the next step).
inline constexpr std::array<PageStepRow, 11> pageSteps{{
    //  step            name              next: with delay  at once        one string, delay  one string, at once
    //                  notOk            callLost         makesPage  afterLoss  afterReset
    {S::hangUp,       "hang-up",        {S::pagerDelay,  S::dial,       S::pagerDelay,  S::dial},
                      none,            none,            false,     R::next,   R::next},
    {S::pagerDelay,   "pager-delay",    {S::dial,        S::dial,       S::dial,        S::dial},
                      none,            none,            false,     R::here,   R::here},
    {S::dial,         "dial",           {S::resultSet,   S::resultSet,  S::hold,        S::hold},
                      S::failedHangUp, none,            false,     R::dial,   R::dial},
    {S::resultSet,    "result-set",     {S::returnDelay, S::returnDelay, S::done,       S::done},
                      none,            S::failedHangUp, false,     R::dial,   R::dial},
    // Ended early when the modem says the call has ended; the code's send
    // then finds it gone.
    {S::returnDelay,  "return-delay",   {S::code,        S::code,       S::done,        S::done},
                      none,            none,            false,     R::dial,   R::dial},
    {S::code,         "code",           {S::hangUps,     S::hangUps,    S::done,        S::done},
                      none,            S::failedHangUp, true,      R::dial,   R::dial},
    {S::hold,         "hold",           {S::done,        S::done,       S::hangUps,     S::hangUps},
                      none,            S::failedHangUp, true,      R::dial,   R::dial},
    {S::hangUps,      "hang-ups",       {S::done,        S::done,       S::done,        S::done},
                      none,            none,            false,     R::done,   R::done},
    // The failed try is recorded before it, so that nothing cut here can
    // lose it or make it again.
    {S::failedHangUp, "failed-hang-up", {S::done,        S::done,       S::done,        S::done},
                      none,            none,            false,     R::done,   R::done},
    {S::redial,       "redial",         {S::dial,        S::dial,       S::dial,        S::dial},
                      none,            none,            false,     R::next,   R::next},
    {S::done,         "done",           {S::done,        S::done,       S::done,        S::done},
                      none,            none,            false,     R::done,   R::done},
}};
}  // namespace page_table
// clang-format on
using page_table::pageSteps;

// A line that resets the modem at every dial would keep a page dialing for
// ever, with the watch held up: after this many dials cut by a reset the
// page is given up, as a page whose dial failed.
inline constexpr int redialsAfterReset = 3;

constexpr const PageStepRow& rowOf(PageStep step) {
    return pageSteps[static_cast<std::size_t>(step)];
}

constexpr PageStep nextOf(PageStep step, PageRoute route) {
    return rowOf(step).next[static_cast<std::size_t>(route)];
}

// Where a page cut in `step` goes on, for its route.
constexpr PageStep resumeAt(PageStep step, Resume resume, PageRoute route) {
    switch (resume) {
        case Resume::here:
            return step;
        case Resume::next:
            return nextOf(step, route);
        case Resume::dial:
            return PageStep::dial;
        case Resume::done:
            return PageStep::done;
    }
    return step;
}

// The table keeps its rows in the order of the steps, and the page's
// shape: only the dial's reply can fail a try that way, a try that fails
// is hung up once, and a page is made only where its code goes out.
constexpr bool tableInOrder() {
    for (std::size_t i = 0; i < pageSteps.size(); ++i) {
        const PageStepRow& row = pageSteps[i];
        if (static_cast<std::size_t>(row.step) != i) return false;
        if (row.notOk.has_value() != (row.step == PageStep::dial)) return false;
        if (row.notOk && *row.notOk != PageStep::failedHangUp) return false;
        if (row.callLost && *row.callLost != PageStep::failedHangUp) return false;
        if (row.makesPage != (row.step == PageStep::code || row.step == PageStep::hold))
            return false;
    }
    return true;
}
static_assert(tableInOrder());

}  // namespace talvex
