// The steps of a page, in order, and what a cut in each one means. A page
// is cut by a loss of the modem (the line is let go of; the page waits for
// the modem to come back and be set up) or by a reset of the modem inside
// it (the recovery after a line fault: it ends any call the modem holds).
//
// The rule every row keeps: code digits go out only on a call held by a
// pager dial made after the latest reset, loss or hang-up. A step marked
// `onHeldCall` relies on that call and goes back to the dial when it is
// gone; the code itself is in such a step.
#pragma once

#include <array>

namespace talvex {

enum class PageStep {
    hangUp,       // "ATH0": the caller's call ends; a call page's delay begins at its reply
    pagerDelay,   // a call page's 180 s, counted from that reply
    dial,         // the pager's number, held with ";" (or the one dial string)
    resultSet,    // "ATX1"
    returnDelay,  // the service answers
    code,         // the digits, on the held call
    hangUps,      // "ATH0" twice: the page is made
    done,
};

struct PageStepRow {
    PageStep step;
    const char* name;  // for the log
    bool onHeldCall;   // needs the call held by the page's latest dial
    PageStep afterLoss;
};

// A loss before the delay has begun (in the hang-up) counts the whole delay
// down once the modem is back; in the delay only what is left of it. From
// the dial to the code's reply the call is gone with the line, and the page
// is made again from its dial. In the hang-ups the page is already made.
// An alarm page has no pager delay: its hang-up goes on to the dial.
inline constexpr std::array<PageStepRow, 8> pageSteps{{
    {PageStep::hangUp, "hang-up", false, PageStep::pagerDelay},
    {PageStep::pagerDelay, "pager-delay", false, PageStep::pagerDelay},
    {PageStep::dial, "dial", false, PageStep::dial},
    {PageStep::resultSet, "result-set", true, PageStep::dial},
    {PageStep::returnDelay, "return-delay", true, PageStep::dial},
    {PageStep::code, "code", true, PageStep::dial},
    {PageStep::hangUps, "hang-ups", false, PageStep::done},
    {PageStep::done, "done", false, PageStep::done},
}};

// A line that resets the modem at every dial would keep a page dialing for
// ever, with the watch held up: after this many dials cut by a reset the
// page is given up, as a page whose dial failed.
inline constexpr int redialsAfterReset = 3;

constexpr const PageStepRow& rowOf(PageStep step) { return pageSteps[static_cast<std::size_t>(step)]; }

}  // namespace talvex
