// The two alarm times: once per pass, the next one is checked against the
// time of day as text; when it has passed, the alarm page runs and the alarm
// is marked "SENT".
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
    // The alarm's page is made: logged, the alarm marked "SENT", and the
    // one after it due.
    void markSent(int alarm);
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
