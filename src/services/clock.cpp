/*
 * Converts a microsecond count into the readings and texts the program uses. Each conversion first
 * splits the count into a day number and hundredths since midnight; the date comes from the first,
 * the time of day from the second.
 */
#include "services/clock.h"

#include <cstdio>

namespace talvex {
namespace {

// C++ division truncates toward zero; this rounds down, so a moment just before 1970 falls in day
// -1 and its time of day stays positive.
Micros floorDiv(Micros a, Micros b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct DayTime {
    long day;         // days since 1970-01-01
    long hundredths;  // since midnight
};

DayTime split(Micros t) {
    long day = static_cast<long>(floorDiv(t, kMicrosPerDay));
    Micros inDay = t - static_cast<Micros>(day) * kMicrosPerDay;
    return {day, static_cast<long>(inDay / kMicrosPerHundredth)};
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(long z, int& y, int& m, int& d) {
    // Moves the origin to 1 March of year 0. With years starting in March the leap day comes last,
    // and January and February (mp 10 and 11) need one added to the year.
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

float Clock::readingAt(Micros t) {
    long h = split(t).hundredths;
    // Whole seconds plus hundredths, rounded once to the 32-bit real.
    return static_cast<float>(static_cast<double>(h / 100) + static_cast<double>(h % 100) / 100.0);
}

std::string Clock::timeOfDayTextAt(Micros t) {
    long h = split(t).hundredths;
    // The sum is not wrapped at midnight: 23:59:59.50 gives 86400 seconds and the text "24:00:00".
    long seconds = (h + 50) / 100;  // half a second or more counts as the next
    char text[40];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

std::string Clock::dateTextAt(Micros t) {
    int y, m, d;
    civilFromDays(split(t).day, y, m, d);
    char text[40];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", m, d, y);
    return text;
}

float Clock::elapsed(float start, float now) {
    float d = now - start;
    // From 86399 to 1 the difference is -86398, which becomes 2 seconds. Only one midnight can be
    // made up for this way.
    if (d < 0) d += 86400.0f;
    return d;
}

long Clock::intervalTicks(long n) {
    // Integer rounding of n / 5: for 4 seconds it gives 1, so the result is 72 + 1 = 73 ticks.
    long fifth = n / 5 + (n % 5 >= 3 ? 1 : 0);
    return 18 * n + fifth;
}

}  // namespace talvex
