// The two alarm times: once per pass, the next one is checked against the
// time of day as text; when it has passed, the alarm page runs and the alarm
// is marked "SENT" (or "FAIL" when its page failed after its last try).
#pragma once

#include <string>

#include "seam/platform.h"

namespace talvex {

class Runtime;
struct Settings;
struct WatchState;
class Paging;

class AlarmSchedule {
public:
    AlarmSchedule(Runtime& rt, const Settings& settings, WatchState& watch, Paging& paging)
        : rt_(rt), settings_(settings), watch_(watch), paging_(paging) {}

    void checkAlarm();
    // The alarm's page is made: the alarm marked "SENT" and logged, and
    // the one after it due.
    void markSent(int alarm);
    // Its page failed after its last try: marked "FAIL", the next one due.
    void markFailed(int alarm);
    // Its page is over or waits for its next try: the next one is due.
    void markPaged(int alarm);
    // The first moment after `now` at which the next alarm falls due, or
    // kForever when none is left. The alarm texts are compared with the
    // time-of-day text, which only grows through a day, so the moment is
    // found by a search over the day's seconds.
    Micros nextDueMoment(Micros now) const;

private:
    Runtime& rt_;
    const Settings& settings_;
    WatchState& watch_;
    Paging& paging_;
};

}  // namespace talvex
