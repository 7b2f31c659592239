// Who calls the simulated line, and the caller ID report the modem prints
// about it in each of the ways modems do. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modemsim {

// How the modem prints a caller ID report.
enum class CallerIdDialect {
    formatted,  // "DATE = 1221", "TIME = 0513", "NMBR = 5550000", "NAME = SMITH JOHN" after RING
    compact,    // "DATE=1221", "TIME=0513", "NAME=SMITH JOHN", "NMBR=5550000" before RING
    named,      // "TIME: 12-21 05:13", "CALLER NUMBER: 5550000", "CALLER NAME: SMITH JOHN"
    none,       // no caller ID: the commands that switch it on are errors
};

std::optional<CallerIdDialect> parseDialect(std::string_view word);
std::string_view dialectName(CallerIdDialect d);

// What the exchange tells about a call.
struct Caller {
    enum class Kind { number, privateNumber, outOfArea, none };
    Kind kind = Kind::number;
    std::string number;  // Kind::number: the digits
    std::string name;    // Kind::number: empty when the exchange sends no name
};

// The callers `caller next` goes through, the first of them the one that
// calls until another is set.
const std::vector<Caller>& sampleCallers();
// The sample after c (the first when c is none of them).
Caller nextSample(const Caller& c);

// "5550000 SMITH JOHN", "5550123", "PRIVATE", "OUT OF AREA", "NONE".
std::string describe(const Caller& c);

// The words after "caller": NUMBER [NAME...], private, out-of-area or none.
// nullopt with error set when they are none of these.
std::optional<Caller> parseCaller(std::string_view words, std::string& error);

// The date and time the exchange sends with the number.
struct CallTime {
    int month = 1, day = 1, hour = 0, minute = 0;
};

// The report's lines, without line ends, in the order the dialect prints
// them; none for Caller::Kind::none or CallerIdDialect::none. A private or
// out-of-area caller's name is withheld too.
std::vector<std::string> reportLines(CallerIdDialect d, const Caller& c, const CallTime& t);

}  // namespace modemsim
