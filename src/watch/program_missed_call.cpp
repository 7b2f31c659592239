// The calls that ring while a page runs: logged, never counted.
#include "watch/program.h"

namespace talvex {

// A ring while a page runs is read as reply text and never counted; the
// log keeps it, so that the missed call is known.
void Program::onArrival(std::string_view bytes) {
    if (!paging.running()) {
        ringsDuringPage_.reset();
        logMissedCall();
        return;
    }
    const Page& page = *paging.page();
    const Micros now = rt.platform.monotonic();
    if (missed_.open && !missed_.logged) {
        missed_.text.append(bytes);
        if (missed_.text.size() > MissedCall::textLimit)
            missed_.text.erase(0, missed_.text.size() - MissedCall::textLimit);
    }
    for (int n = ringsDuringPage_.scan(bytes); n > 0; --n) {
        rt.platform.logEvent({"ring-during-page", pageLogFields(page)});
        // The RINGs of one call come a few seconds apart.
        const bool sameCall = missed_.open && now - missed_.lastRing < CallerWatch::sameCallWindow;
        if (!sameCall) {
            logMissedCall();
            // A report may come before the first RING.
            missed_ = MissedCall{true, false, now, std::string(bytes)};
        } else if (callers.on()) {
            // The second RING: the report, if any, came before it.
            logMissedCall();
        }
        missed_.lastRing = now;
    }
    if (missed_.open && !missed_.logged && callers.on() && parseCallerId(missed_.text).complete)
        logMissedCall();
}

// A call that rang while a page ran, logged once, with its caller where
// caller ID is on and the report came.
void Program::logMissedCall() {
    if (!missed_.open || missed_.logged) return;
    missed_.logged = true;
    LogEvent event{"missed-call", {}};
    if (callers.on()) {
        const CallerIdReport report = parseCallerId(missed_.text);
        event.fields.emplace_back("caller", CallerWatch::logName(report));
        if (!report.name.empty()) event.fields.emplace_back("name", report.name);
    }
    rt.platform.logEvent(event);
    missed_.text.clear();
}

}  // namespace talvex
