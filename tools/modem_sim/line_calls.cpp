#include "line_calls.h"

#include <algorithm>

namespace modemsim {
namespace {

// The quiet between one call's last ring and the next call's first: twice
// the cadence, so that no one can take them for one call.
double quietBetweenCalls(double cadence) { return 2 * cadence; }

}  // namespace

void LineCalls::add(const Caller& caller, int rings, double now, bool withReportLater) {
    Call c{caller, std::max(rings, 1), 0, now, withReportLater, std::nullopt};
    if (!calls_.empty()) {
        const Call& last = calls_.back();
        c.nextAt =
            last.nextAt + (last.rings - last.rung - 1) * cadence_ + quietBetweenCalls(cadence_);
    } else {
        c.nextAt = std::max(now, lastRing_ + quietBetweenCalls(cadence_));
    }
    calls_.push_back(c);
}

std::optional<double> LineCalls::next() const {
    if (calls_.empty()) return std::nullopt;
    const Call& c = calls_.front();
    if (c.reportAt && *c.reportAt < c.nextAt) return c.reportAt;
    return c.nextAt;
}

LineCalls::Due LineCalls::take(double now) {
    Due due;
    if (calls_.empty()) return due;
    Call& c = calls_.front();
    if (c.reportAt && *c.reportAt <= now && *c.reportAt < c.nextAt) {
        due.reportOf = c.caller;
        c.reportAt.reset();
        return due;
    }
    if (c.nextAt > now) return due;
    ++c.rung;
    lastRing_ = c.nextAt;
    due.ring = Ring{c.caller, c.rung, c.rings, !c.reportLater};
    if (c.rung == 1 && c.reportLater) c.reportAt = c.nextAt + cadence_ / 3;
    if (c.rung >= c.rings) {
        due.gaveUp = true;
        calls_.pop_front();
        // A call rung once: its report, if any, is dropped with it.
    } else {
        c.nextAt += cadence_;
    }
    return due;
}

}  // namespace modemsim
