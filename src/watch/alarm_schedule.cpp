/*
 * Fires the alarms in order, with watch_.nextAlarm as the one piece of shared progress: 1 or 2 is
 * the alarm to come, 3 means none is left. checkAlarm hands a due alarm to paging and leaves
 * nextAlarm alone; the mark methods advance it. nextDueMoment predicts when checkAlarm's text
 * comparison will turn true.
 */
#include "watch/alarm_schedule.h"

#include <algorithm>

#include "services/clock.h"
#include "services/errors.h"
#include "services/runtime.h"
#include "shared/settings.h"
#include "watch/paging.h"
#include "watch/watch_state.h"

namespace talvex {

void AlarmSchedule::checkAlarm() {
    std::string now = rt_.clock.timeOfDayText();
    int next = watch_.nextAlarm;
    // Equal is not due: the alarm of hh:mm fires from hh:mm:01 on.
    if (next >= 3 || !(now > settings_.alarmTime[next])) return;
    rt_.platform.logEvent({"page-begin", pageLogFields(Page{Page::Kind::alarm, next})});
    paging_.pageForAlarm(next);
}

void AlarmSchedule::markSent(int alarm) {
    rt_.console.writeLineAt(alarm + 19, 26, "SENT");
    rt_.platform.logEvent({"alarm-sent", {{"alarm", std::to_string(alarm)}}});
    markPaged(alarm);
}

void AlarmSchedule::markFailed(int alarm) {
    rt_.console.writeLineAt(alarm + 19, 26, "FAIL");
    markPaged(alarm);
}

void AlarmSchedule::markPaged(int alarm) {
    // The maximum keeps a late mark from reviving an alarm already passed: markPaged(1) at
    // nextAlarm 3 leaves 3.
    watch_.nextAlarm = std::max(watch_.nextAlarm, alarm + 1);
}

Micros AlarmSchedule::nextDueMoment(Micros now) const {
    int next = watch_.nextAlarm;
    if (next >= 3) return kForever;
    const std::string& alarm = settings_.alarmTime[next];
    // The second modulo keeps the remainder non-negative, so dayStart is never after now.
    Micros dayStart = now - ((now % kMicrosPerDay) + kMicrosPerDay) % kMicrosPerDay;
    // Second s of the rounded time of day is shown from hundredth 100 s - 50.
    auto shownFrom = [&](long s) { return dayStart + (100 * s - 50) * kMicrosPerHundredth; };
    auto textOf = [&](long s) { return Clock::timeOfDayTextAt(shownFrom(s)); };
    long nowSecond = ((now - dayStart) / kMicrosPerHundredth + 50) / 100;
    long lo = nowSecond, hi = 86400;
    if (!(textOf(hi) > alarm)) return dayStart + kMicrosPerDay;  // not today; look again tomorrow
    // Finds the first second whose text is greater than the alarm's: for "03:30:00" that is second
    // 12601, shown from 03:30:00.50.
    while (lo < hi) {
        long mid = (lo + hi) / 2;
        if (textOf(mid) > alarm)
            hi = mid;
        else
            lo = mid + 1;
    }
    Micros due = shownFrom(lo);
    return due > now ? due : now;
}

}  // namespace talvex
