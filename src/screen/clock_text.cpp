#include "screen/clock_text.h"

#include <algorithm>

#include "services/clock.h"
#include "services/console.h"
#include "services/runtime.h"

namespace talvex {

std::string clockTextFor(const std::string& timeText) {
    int hour = 0;
    for (char c : timeText) {
        if (c < '0' || c > '9') break;
        hour = hour * 10 + (c - '0');
    }
    std::string suffix = hour < 12 ? " AM" : " PM";
    if (hour > 12) hour -= 12;
    std::string hourText = numberText(hour);
    if (hourText.size() == 3) hourText.erase(0, 1);
    return hourText + timeText.substr(2, 3) + suffix;
}

void ClockText::makeClockText() { clockText = clockTextFor(rt_.clock.timeOfDayText()); }

Micros ClockText::nextChange(Micros now) {
    // The text shows the minute of the rounded seconds, which moves on half
    // a second before each whole minute.
    Micros dayStart = now - ((now % kMicrosPerDay) + kMicrosPerDay) % kMicrosPerDay;
    Micros hundredths = (now - dayStart) / kMicrosPerHundredth;
    Micros second = (hundredths + 50) / 100;
    Micros nextMinute = (second / 60 + 1) * 60;
    // From 23:59:59.50 the text reads hour 24 ("12:00 PM"); at midnight the
    // hour starts again from 0, before any rounding moves the minute on.
    Micros midnight = dayStart + kMicrosPerDay;
    return std::min(midnight, dayStart + (nextMinute * 100 - 50) * kMicrosPerHundredth);
}

}  // namespace talvex
