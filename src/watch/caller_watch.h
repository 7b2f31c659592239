// Who called, with caller ID on: the text the modem sends around a call's
// first RING read as a caller-ID report, and the wait after the first RING
// for the report to be over. Which RINGs are one call is told by the
// ringings (ringings.h). With caller ID off nothing here runs, and every
// RING is a call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modem/caller_id.h"
#include "seam/platform.h"
#include "shared/modem_options.h"
#include "watch/ring_scanner.h"

namespace talvex {

class Runtime;

class CallerWatch {
public:
    // After the first RING the report is awaited at most this long (or
    // until the second RING).
    static constexpr Micros reportWait = 7'000'000;

    CallerWatch(Runtime& rt, const ModemOptions& options) : rt_(rt), options_(options) {}

    bool on() const { return !options_.callerId.empty(); }
    // What the watch read from the modem: a report may come before the
    // first RING.
    void noteReceived(std::string_view bytes);
    // The report of the call whose first RING has just been found: waits
    // until it is complete, the second RING comes, or reportWait is over.
    // `rings` is the watch's scanner, which has read what came before.
    CallerIdReport awaitReport(RingScanner& rings);

    // The caller as the log names it: the number, "private" or "unknown".
    static std::string logName(const CallerIdReport& report);
    // The caller's digits for a page: the number without what is not a
    // digit; empty when there is none.
    static std::string digitsOf(const CallerIdReport& report);
    // Three characters for the call log panel: the number's last three
    // digits, "PRV" for a private number, "---" for none.
    static std::string panelText(const CallerIdReport& report);
    // The same from the caller as the log names it (logName), for a row
    // taken up from the state.
    static std::string panelTextOf(const std::string& loggedCaller);

private:
    Runtime& rt_;
    const ModemOptions& options_;
    std::string text_;   // read since the last report was taken
    Micros textAt_ = 0;  // monotonic, when text_ last grew
};

}  // namespace talvex
