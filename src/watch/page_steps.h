// The steps of a page as one table: where each goes next for each way of
// paging, whether a reply that is not "OK" ends the try, whether it needs
// or makes the pager's held call, and where a page cut in it goes on. A
// page is cut by a loss of the modem (the line is let go of; the page
// waits for the modem to come back and be set up) or by a reset of the
// modem inside it (the recovery after a line fault: it ends any call the
// modem holds).
//
// The rule every row keeps: code digits go out only on the pager's call,
// held by a dial answered "OK" with nothing sent or opened since but the
// commands on that call (modem/modem_link.h). A dial answered any other
// way ends the try with one hang-up; only a row that needs the held call
// sends on it, and without it the page goes back to its dial.
#pragma once

#include <array>
#include <optional>

#include "shared/page.h"

namespace talvex {

// The ways of paging: a call page and an alarm page, each with the code
// as a second dial on the held call or inside one dial string.
enum class PageRoute { call, alarm, oneStringCall, oneStringAlarm };

// Where a page cut in a step goes on.
enum class Resume {
    here,  // the step again (what is left of a delay)
    next,  // the step after it (a hang-up whose reply never came)
    dial,  // the call is gone: made again from the dial
    done,  // the page is made already
};

struct PageStepRow {
    PageStep step;
    const char* name;  // for the log
    // The next step after its reply, per route: call, alarm, one string
    // for a call, one string for an alarm.
    std::array<PageStep, 4> next;
    // After a reply that is not "OK" (or none): where the try goes; empty,
    // on as after "OK".
    std::optional<PageStep> notOk;
    bool needsHeldCall;  // sends on, or waits on, the pager's held call
    bool holdsCall;      // its reply "OK" leaves the pager's call held
    Resume afterLoss;
    Resume afterReset;
};

// clang-format off
namespace page_table {
using S = PageStep;
// A loss before the delay has begun (in the hang-up) counts the whole delay
// down once the modem is back; in the delay only what is left of it. From
// the dial to the code's reply the call is gone with the line, and the page
// is made again from its dial: twice rather than never, since the pager
// may have had the code. In the hang-ups the page is already made.
inline constexpr std::array<PageStepRow, 11> pageSteps{{
    //  step             name             next: call          alarm          one string call  one string alarm
    {S::hangUp,       "hang-up",       {S::pagerDelay,  S::dial,        S::pagerDelay,  S::dial},        {},
     false, false, Resume::next, Resume::next},
    {S::pagerDelay,   "pager-delay",   {S::dial,        S::dial,        S::dial,        S::dial},        {},
     false, false, Resume::here, Resume::here},
    {S::dial,         "dial",          {S::resultSet,   S::resultSet,   S::hold,        S::hold},        S::failedHangUp,
     false, true,  Resume::dial, Resume::dial},
    {S::resultSet,    "result-set",    {S::returnDelay, S::returnDelay, S::done,        S::done},        {},
     true,  false, Resume::dial, Resume::dial},
    {S::returnDelay,  "return-delay",  {S::code,        S::code,        S::done,        S::done},        {},
     true,  false, Resume::dial, Resume::dial},
    {S::code,         "code",          {S::hangUps,     S::hangUps,     S::done,        S::done},        {},
     true,  false, Resume::dial, Resume::dial},
    {S::hold,         "hold",          {S::done,        S::done,        S::hangUps,     S::hangUps},     {},
     true,  false, Resume::dial, Resume::dial},
    {S::hangUps,      "hang-ups",      {S::done,        S::done,        S::done,        S::done},        {},
     false, false, Resume::done, Resume::here},
    {S::failedHangUp, "failed-hang-up", {S::done,       S::done,        S::done,        S::done},        {},
     false, false, Resume::done, Resume::here},
    {S::redial,       "redial",        {S::dial,        S::dial,        S::dial,        S::dial},        {},
     false, false, Resume::next, Resume::next},
    {S::done,         "done",          {S::done,        S::done,        S::done,        S::done},        {},
     false, false, Resume::done, Resume::done},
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

// The table keeps the rule: the only row that makes the held call is the
// dial, and every row that sends or waits on it needs it.
constexpr bool everyRowInOrder() {
    for (std::size_t i = 0; i < pageSteps.size(); ++i) {
        if (static_cast<std::size_t>(pageSteps[i].step) != i) return false;
        if (pageSteps[i].holdsCall != (pageSteps[i].step == PageStep::dial)) return false;
    }
    return rowOf(PageStep::code).needsHeldCall && rowOf(PageStep::resultSet).needsHeldCall &&
           rowOf(PageStep::hold).needsHeldCall;
}
static_assert(everyRowInOrder());

}  // namespace talvex
