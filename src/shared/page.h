// One page, call or alarm: the record the page runner works on and the
// one a restart takes up. What a restart needs is kept (compared, written
// to the state file); the rest lives only as long as the run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "seam/platform.h"

namespace talvex {

// The steps of a page; the table in watch/page_steps.h says what each one
// does and where a page goes on from it.
enum class PageStep {
    hangUp,        // "ATH0": the caller's call ends; a call page's delay begins at its reply
    pagerDelay,    // a call page's 180 s, counted from that reply
    dial,          // the pager's number, held with ";" (or the one dial string)
    resultSet,     // "ATX1", on the held call
    returnDelay,   // the service answers
    code,          // the digits, on the held call
    hold,          // one dial string answered: its pauses and digits may still go out
    hangUps,       // "ATH0" twice: the page is made
    failedHangUp,  // "ATH0" once: the try failed (the dial, or the call lost), it is over
    redial,        // a try made again: "ATH0", then the dial
    done,
};

struct Page {
    enum class Kind { call, alarm };
    Kind kind = Kind::call;
    int number = 0;  // the call's number, or the alarm's (1 or 2)
    // No telephone number is longer than this; a longer one would make a
    // command that modems refuse, and the page would be lost: it is not
    // paged, nor taken up from a state file.
    static constexpr std::size_t maxCallerDigits = 15;
    // A call page that carries the caller's digits in place of the return
    // number; empty: the return number.
    std::string callerDigits{};
    int tryNumber = 1;
    // When its first hang-up was answered, on the local wall clock: a call
    // page taken up counts down only what is left of its delay.
    std::optional<Micros> hungUpAt{};
    // A failed try waits for its next one until then (the wall clock).
    std::optional<Micros> retryAt{};
    std::string reason{};  // why the latest try failed
    // Made at once, without the pager delay (a test page).
    bool test = false;

    // --- this run only --------------------------------------------------
    PageStep step = PageStep::hangUp;
    // The pager delay: its start as a steadySecondsOfDay reading (what the
    // countdown counts from) and on the monotonic clock (which does not
    // wrap at midnight).
    bool delayBegun = false;
    float delayStartReading = 0;
    Micros delayStart = 0;
    Micros retryDue = 0;  // retryAt on the monotonic clock
    // Who called, as the call's event names them (the number, "private"
    // or "unknown", and a name if told), for the page's events; not kept:
    // a page taken up gets them from its call's row.
    std::string caller = {};
    std::string callerName = {};
    int resetCuts = 0;       // dials cut by a reset of the modem
    bool tryFailed = false;  // the try failed: `reason` says how
    bool recorded = false;   // the try's end is logged and told (a failed one before its hang-up)
    // One dial string answered "OK" sooner than its tones could all have
    // gone out: the modem answers at the far end's answer, and sends them
    // in the hold; when it was answered (monotonic).
    bool tonesAfterOk = false;
    Micros answeredAt = 0;

    friend bool operator==(const Page& a, const Page& b) {
        return a.kind == b.kind && a.number == b.number && a.callerDigits == b.callerDigits &&
               a.tryNumber == b.tryNumber && a.hungUpAt == b.hungUpAt && a.retryAt == b.retryAt &&
               a.reason == b.reason && a.test == b.test;
    }
};

// A call's page waits this long from the answer to its first hang-up
// before it dials the pager.
inline constexpr int kPagerDelaySeconds = 180;

// Every reason a failed try is kept with: how its dial's wait ended (the
// reply's name, as the log gives it), or "abandoned" (every dial cut by a
// reset of the modem).
inline constexpr std::string_view kFailureReasons[] = {
    "no-carrier", "no-dialtone", "busy", "no-answer", "error", "timed-out", "abandoned"};

inline constexpr bool isFailureReason(std::string_view s) {
    for (std::string_view reason : kFailureReasons)
        if (s == reason) return true;
    return false;
}

// How a page ended, after its last try.
struct PageResult {
    Page::Kind kind = Page::Kind::call;
    int number = 0;
    bool sent = false;
    std::string reason;  // for a failed page: no-carrier, busy, carrier-lost, abandoned, ...
    Micros at = 0;       // the local wall clock
    friend bool operator==(const PageResult&, const PageResult&) = default;
};

}  // namespace talvex
