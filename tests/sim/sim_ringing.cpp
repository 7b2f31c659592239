/*
 * Turns a described call into timed modem output: ringCall queues each RING and one caller-ID
 * report on the machine, and ringTwoCalls chains two calls by the time the first returns.
 * Everything goes out through SimModem::send, so a vanished modem rings unheard.
 */
#include "sim/sim_ringing.h"

#include <cstdio>

#include "sim/sim_machine.h"
#include "sim/sim_modem.h"

namespace talvex::sim {
namespace {

const std::string kRing = "\r\nRING\r\n";

// Month and day of a count of days since 1970-01-01 (the civil calendar).
std::pair<int, int> monthDayOf(long days) {
    // Counts from 1 March of year 0, which puts the leap day at the year's end. For 20 December
    // 2026, 20807 becomes 740275: era 5, doe 9790, yoe 26, doy 294, mp 9, hence day 20, month 12.
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {month, day};
}

}  // namespace

RingingCall withCaller(std::string number, std::string name) {
    RingingCall call;
    call.caller = Caller{std::move(number), std::move(name)};
    return call;
}

std::string callerIdReport(const Caller& caller, Micros wallAt) {
    const long long secs = wallAt / 1'000'000;
    const long days = static_cast<long>(secs / 86400);
    const long inDay = static_cast<long>(secs % 86400);
    const auto [month, day] = monthDayOf(days);
    char date[8], time[8];
    std::snprintf(date, sizeof date, "%02d%02d", month, day);
    std::snprintf(time, sizeof time, "%02ld%02ld", inDay / 3600, inDay / 60 % 60);
    std::string report = "\r\nDATE = " + std::string(date) + "\r\nTIME = " + time +
                         "\r\nNMBR = " + caller.number + "\r\n";
    if (!caller.name.empty()) report += "NAME = " + caller.name + "\r\n";
    return report;
}

Micros SimModem::ringCall(Micros firstRing, const RingingCall& call) {
    Micros last = firstRing;
    for (int i = 0; i < call.rings; ++i) {
        // Five rings 6 s apart put the last one 24 s after the first. With no rings firstRing is
        // returned, and a report is still sent.
        last = firstRing + i * call.cadence;
        sendAt(last, kRing);
    }
    // The burst comes between the first and the second ring; a caller who
    // gives up after one ring is still reported.
    const Micros reportAt = firstRing + call.reportAfter;
    if (call.report) {
        sendAt(reportAt, *call.report);
    } else if (call.caller) {
        const Caller caller = *call.caller;
        // The text is built when the event runs, so its date and time are the wall clock's at that
        // moment.
        machine_.at(reportAt, [this, caller] { send(callerIdReport(caller, machine_.now())); });
    }
    return last;
}

Micros SimModem::ringTwoCalls(Micros firstRing, const RingingCall& first, const RingingCall& second,
                              Micros gap) {
    // With default calls, a start at 60 s and a gap of 10 s, the first ends at 84 s and the second
    // rings from 94 s to 118 s.
    return ringCall(ringCall(firstRing, first) + gap, second);
}

}  // namespace talvex::sim
