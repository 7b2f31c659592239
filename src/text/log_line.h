// One line of the event log: the local time, the event's name and its
// fields, ended by a line feed.
#pragma once

#include <string>

#include "seam/platform.h"

namespace talvex {

// A moment of local time as the log stamps it.
struct LocalStamp {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    long utcOffsetSeconds = 0;  // east of UTC positive
};

// "2026-12-21T03:35:12+01:00 call number=1\n". A value that is empty or
// holds a blank, a quote or a backslash is quoted, with the quote and the
// backslash escaped; control characters are written as \xHH inside quotes,
// so a value can never start a line of its own.
std::string logLine(const LocalStamp& stamp, const LogEvent& event);

// The line without its stamp and its line feed: "call number=1". What the
// journal's MESSAGE holds, which stamps each entry itself.
std::string eventText(const LogEvent& event);

}  // namespace talvex
