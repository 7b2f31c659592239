/*
 * Turns typed words into a caller, and a caller with the time of the call into the text lines a
 * modem would report for it. The words are checked when they are parsed, and the report lines are
 * then built from the caller's kind, number and name without checking them again. The layout of
 * those lines depends on the dialect, whose name can be read and written here. A fixed list of
 * sample callers can be stepped through in a circle. No state changes between calls.
 */
#include "caller.h"

#include <cstdio>

#include "hayes.h"

namespace modemsim {
namespace {

// Strips blanks and tabs at both ends. The result is a view into the same characters, so the text
// behind it must outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Pads with a zero, so 7 gives "07"; a number of three digits is written in full.
std::string twoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

}  // namespace

std::optional<CallerIdDialect> parseDialect(std::string_view word) {
    // The words are compared with what dialectName gives, so the spelling is kept in one place.
    // The match is exact, capitals included. A new dialect has to be added to this list too, or
    // its name will not be recognised.
    for (CallerIdDialect d : {CallerIdDialect::formatted, CallerIdDialect::compact,
                              CallerIdDialect::named, CallerIdDialect::none}) {
        if (word == dialectName(d)) return d;
    }
    return std::nullopt;
}

std::string_view dialectName(CallerIdDialect d) {
    switch (d) {
        case CallerIdDialect::formatted:
            return "formatted";
        case CallerIdDialect::compact:
            return "compact";
        case CallerIdDialect::named:
            return "named";
        case CallerIdDialect::none:
            return "none";
    }
    // Reached only by a value outside the enumeration.
    return "none";
}

// The list is built at the first call and lasts to the end of the program, so references into it
// stay good. Its order is the order in which nextSample goes round.
const std::vector<Caller>& sampleCallers() {
    // No name holds a word the program looks for in replies (RING, OK ...).
    static const std::vector<Caller> callers = {
        {Caller::Kind::number, "5550000", "SMITH JOHN"}, {Caller::Kind::number, "5550123", ""},
        {Caller::Kind::privateNumber, "", ""},           {Caller::Kind::outOfArea, "", ""},
        {Caller::Kind::number, "5559876", "DOE JANE"},   {Caller::Kind::none, "", ""},
    };
    return callers;
}

Caller nextSample(const Caller& c) {
    const std::vector<Caller>& all = sampleCallers();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Caller& s = all[i];
        // Kind, number and name must all agree, since several samples share an empty number or
        // name.
        if (s.kind == c.kind && s.number == c.number && s.name == c.name) {
            // The remainder closes the circle: from the last of the six, (5 + 1) % 6 is 0. A
            // caller that is not in the list starts at the front.
            return all[(i + 1) % all.size()];
        }
    }
    return all.front();
}

std::string describe(const Caller& c) {
    switch (c.kind) {
        case Caller::Kind::number:
            return c.name.empty() ? c.number : c.number + " " + c.name;
        case Caller::Kind::privateNumber:
            return "PRIVATE";
        case Caller::Kind::outOfArea:
            return "OUT OF AREA";
        case Caller::Kind::none:
            return "NONE";
    }
    return "NONE";
}

// On failure the result is empty and `error` says why; on success `error` is left as it was.
std::optional<Caller> parseCaller(std::string_view words, std::string& error) {
    words = trim(words);
    std::size_t blank = words.find_first_of(" \t");
    std::string_view first = words.substr(0, blank);
    // With a single word there is no blank to cut at, and substr with npos as its start would
    // throw.
    std::string_view rest = blank == std::string_view::npos ? "" : trim(words.substr(blank));
    Caller c;
    if (first == "private" || first == "out-of-area" || first == "none") {
        if (!rest.empty()) {
            error = "caller " + std::string(first) + " takes no name";
            return std::nullopt;
        }
        c.kind = first == "private"       ? Caller::Kind::privateNumber
                 : first == "out-of-area" ? Caller::Kind::outOfArea
                                          : Caller::Kind::none;
        return c;
    }
    if (!isTelephoneNumber(first)) {
        error =
            "caller takes a number of 1 to 20 digits and a name, private, out-of-area, none "
            "or next";
        return std::nullopt;
    }
    // Where char is signed, bytes above 127 are negative and fall to the first test; elsewhere the
    // second catches them. A tab inside the name is refused, though one between number and name
    // was trimmed away.
    for (char ch : rest) {
        if (ch < 32 || ch > 126) {
            error = "a caller's name is printable ASCII";
            return std::nullopt;
        }
    }
    c.number = std::string(first);
    c.name = std::string(rest);
    return c;
}

std::vector<std::string> reportLines(CallerIdDialect d, const Caller& c, const CallTime& t) {
    // Either the modem reports no callers or the exchange sent nothing, and both give an empty
    // list.
    if (d == CallerIdDialect::none || c.kind == Caller::Kind::none) return {};
    const bool known = c.kind == Caller::Kind::number;
    // The letter for a number or name the exchange does not give.
    const std::string reason = c.kind == Caller::Kind::privateNumber ? "P" : "O";
    // Month comes before day, so 7 March gives "0307".
    const std::string date = twoDigits(t.month) + twoDigits(t.day);
    const std::string time = twoDigits(t.hour) + twoDigits(t.minute);
    std::vector<std::string> lines;
    switch (d) {
        case CallerIdDialect::formatted:
            lines = {"DATE = " + date, "TIME = " + time, "NMBR = " + (known ? c.number : reason)};
            // A withheld caller has the letter in both places, so a private one gives "NMBR = P"
            // and "NAME = P". A known number without a name gets no NAME line at all.
            if (!known) lines.push_back("NAME = " + reason);
            if (known && !c.name.empty()) lines.push_back("NAME = " + c.name);
            break;
        case CallerIdDialect::compact:
            lines = {"DATE=" + date, "TIME=" + time};
            // Here the name goes before the number, the other way round from the formatted
            // dialect, and the equals sign has no blanks around it.
            if (!known) lines.push_back("NAME=" + reason);
            if (known && !c.name.empty()) lines.push_back("NAME=" + c.name);
            lines.push_back("NMBR=" + (known ? c.number : reason));
            break;
        case CallerIdDialect::named:
            // Date and time share one line: 7 March at five past nine gives "TIME: 03-07 09:05".
            lines = {"TIME: " + twoDigits(t.month) + "-" + twoDigits(t.day) + " " +
                     twoDigits(t.hour) + ":" + twoDigits(t.minute)};
            if (known) {
                lines.push_back("CALLER NUMBER: " + c.number);
                if (!c.name.empty()) lines.push_back("CALLER NAME: " + c.name);
            } else {
                lines.push_back("REASON FOR NO CALLER NUMBER: " + reason);
                lines.push_back("REASON FOR NO CALLER NAME: " + reason);
            }
            break;
        case CallerIdDialect::none:
            break;
    }
    return lines;
}

}  // namespace modemsim
