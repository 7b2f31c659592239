/*
 * Turns a line of text into a Command, and a key press into such a line, so that keys and typed
 * commands go through one parser. parseCommand looks the first word up in a table that gives the
 * kind, the form of the argument and a default number, then checks the other words by that form.
 * applySwitch carries out the commands that only change the quirks and turns down the rest, which
 * its caller has to handle. Nothing here keeps state between calls.
 */
#include "control.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "hayes.h"

namespace modemsim {

const char* const kKeyHelp =
    "keys: r/Enter ring, k a call, 2 two calls, s silent, c no-carrier, d no-dialtone,\n"
    "      l lowercase, n numeric, 0 normal, e eof, f flood, v vanish 10 s, i next caller,\n"
    "      p pager hangs up after answering (toggle), q quit, h this help";

namespace {

struct Entry {
    std::string_view name;
    Command::Kind kind;
    enum { none, onOff, count, seconds, telephone, caller, call, moment, modemKind } arg;
    // Used when the number is left out. -1 marks a number that must be given: "flood" alone means
    // 600, while "vanish" alone keeps -1 and is refused at the end of parseCommand.
    double defaultNumber;
};

// Names are compared as whole words, so "call" and "caller" do not clash and the order is free.
// "dial-time" and "answer-time" yield the same kind, so nothing after parsing can tell them apart.
constexpr Entry kEntries[] = {
    {"ring", Command::Kind::ring, Entry::count, 1},
    {"silent", Command::Kind::silent, Entry::onOff, 0},
    {"no-carrier", Command::Kind::noCarrier, Entry::onOff, 0},
    {"no-dialtone", Command::Kind::noDialtone, Entry::onOff, 0},
    {"lowercase", Command::Kind::lowercase, Entry::onOff, 0},
    {"numeric", Command::Kind::numeric, Entry::onOff, 0},
    {"normal", Command::Kind::normal, Entry::none, 0},
    {"eof", Command::Kind::eof, Entry::none, 0},
    {"flood", Command::Kind::flood, Entry::count, 600},
    {"vanish", Command::Kind::vanish, Entry::seconds, -1},
    {"dial-time", Command::Kind::dialTime, Entry::seconds, -1},
    {"pager-number", Command::Kind::pagerNumber, Entry::telephone, 0},
    {"caller", Command::Kind::caller, Entry::caller, 0},
    {"call", Command::Kind::call, Entry::call, 0},
    {"two-calls", Command::Kind::twoCalls, Entry::none, 0},
    {"pager-hang-up", Command::Kind::pagerHangUp, Entry::moment, 0},
    {"line-drop", Command::Kind::lineDrop, Entry::moment, 0},
    {"modem", Command::Kind::modemKind, Entry::modemKind, 0},
    {"answer-time", Command::Kind::dialTime, Entry::seconds, -1},
    {"quit", Command::Kind::quit, Entry::none, 0},
};

}  // namespace

std::optional<Command> parseCommand(std::string_view line, std::string& error) {
    // A message left from an earlier call would make a blank line look like an error.
    error.clear();
    std::istringstream words{std::string(line)};
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) return std::nullopt;
    for (const Entry& e : kEntries) {
        if (w[0] != e.name) continue;
        Command c;
        c.kind = e.kind;
        c.number = e.defaultNumber;
        if (e.arg == Entry::caller) {
            // The name is the rest of the line, its blanks as they are.
            std::string_view words = line.substr(line.find(w[0]) + w[0].size());
            // Only these exact two words step through the samples; with more words after it,
            // "next" goes to parseCaller like any other text.
            if (w.size() == 2 && w[1] == "next") {
                c.callerNext = true;
                return c;
            }
            std::optional<Caller> who = parseCaller(words, error);
            if (!who) return std::nullopt;
            c.caller = *who;
            return c;
        }
        if (e.arg == Entry::call) {
            // call [RINGS [CALLER...]]: 0 rings stands for --call-rings.
            if (w.size() < 2) return c;
            char* end = nullptr;
            long rings = std::strtol(w[1].c_str(), &end, 10);
            // The end check refuses "3x", where strtol stops at the x. A number too large for a
            // long comes back clamped, so the range check catches it too.
            if (*end != '\0' || rings < 1 || rings > 99) {
                error = "call takes a number of rings from 1 to 99, then who calls";
                return std::nullopt;
            }
            c.number = static_cast<double>(rings);
            if (w.size() == 2) return c;
            // The search for the ring count starts after the command word, and the cut keeps the
            // blanks inside a name: "call 3 5550000 SMITH JOHN" hands " 5550000 SMITH JOHN" to
            // parseCaller.
            std::string_view after =
                line.substr(line.find(w[1], line.find(w[0]) + w[0].size()) + w[1].size());
            std::optional<Caller> who = parseCaller(after, error);
            if (!who) return std::nullopt;
            c.caller = *who;
            c.hasCaller = true;
            return c;
        }
        // The two commands with free text have returned by now; what is left takes one argument at
        // most.
        if (w.size() > 2 || (e.arg == Entry::none && w.size() > 1)) {
            error = "too many words: " + std::string(line);
            return std::nullopt;
        }
        // Without a second word c.on keeps its default of true, so "silent" means the same as
        // "silent on".
        if (e.arg == Entry::onOff && w.size() == 2) {
            if (w[1] != "on" && w[1] != "off") {
                error = std::string(e.name) + " takes on or off";
                return std::nullopt;
            }
            c.on = (w[1] == "on");
        } else if (e.arg == Entry::telephone) {
            if (w.size() != 2 || !isTelephoneNumber(w[1])) {
                error = std::string(e.name) + " takes a telephone number of 1 to 20 digits";
                return std::nullopt;
            }
            c.text = w[1];
        } else if (e.arg == Entry::moment) {
            std::optional<HangUpMoment> m = w.size() == 2 ? parseHangUpMoment(w[1]) : std::nullopt;
            if (!m) {
                error = std::string(e.name) + " takes never, answer+SECONDS or code+SECONDS";
                return std::nullopt;
            }
            c.moment = *m;
        } else if (e.arg == Entry::modemKind) {
            std::optional<ModemKind> k = w.size() == 2 ? parseModemKind(w[1]) : std::nullopt;
            if (!k) {
                error = "modem takes classic or soft";
                return std::nullopt;
            }
            c.modemKind = *k;
        } else if ((e.arg == Entry::count || e.arg == Entry::seconds) && w.size() == 2) {
            char* end = nullptr;
            c.number = std::strtod(w[1].c_str(), &end);
            // Counts must be whole while seconds may have a fraction: "flood 2.5" is refused and
            // "vanish 2.5" is accepted.
            bool whole = e.arg != Entry::count || c.number == static_cast<long>(c.number);
            if (*end != '\0' || c.number < 0 || !whole) {
                error = "bad number: " + w[1];
                return std::nullopt;
            }
        }
        // Only the table's -1 can be below zero here, since a typed negative number was refused
        // above.
        if (c.number < 0) {
            error = std::string(e.name) + " needs a number of seconds";
            return std::nullopt;
        }
        return c;
    }
    error = "unknown command: " + w[0];
    return std::nullopt;
}

bool applySwitch(const Command& c, Quirks& q) {
    // The two dial failures share one field, so switching one on replaces the other. Switching off
    // clears the field only if it holds that same failure: after "no-dialtone on", "no-carrier
    // off" changes nothing.
    auto failure = [&](DialFailure f) {
        if (c.on) {
            q.dialFailure = f;
        } else if (q.dialFailure == f) {
            q.dialFailure = DialFailure::none;
        }
    };
    switch (c.kind) {
        case Command::Kind::silent:
            q.silent = c.on;
            return true;
        case Command::Kind::lowercase:
            q.lowercase = c.on;
            return true;
        case Command::Kind::numeric:
            q.numeric = c.on;
            return true;
        case Command::Kind::noCarrier:
            failure(DialFailure::noCarrier);
            return true;
        case Command::Kind::noDialtone:
            failure(DialFailure::noDialtone);
            return true;
        case Command::Kind::normal:
            // Puts the whole struct back to its defaults, including any quirk that has no switch
            // in this function.
            q = Quirks{};
            return true;
        default:
            return false;
    }
}

std::string commandForKey(char key, const Quirks& q, const FarEnd& farEnd) {
    // Names the opposite of the present state, so pressing the key again undoes it: while q.silent
    // is true, 's' gives "silent off".
    auto toggle = [](std::string name, bool on) { return name + (on ? " off" : " on"); };
    switch (key) {
        case 'r':
        case 'R':
        case '\r':
        case '\n':
            return "ring";
        case 's':
            return toggle("silent", q.silent);
        case 'c':
            return toggle("no-carrier", q.dialFailure == DialFailure::noCarrier);
        case 'd':
            return toggle("no-dialtone", q.dialFailure == DialFailure::noDialtone);
        case 'l':
            return toggle("lowercase", q.lowercase);
        case 'n':
            return toggle("numeric", q.numeric);
        case '0':
            return "normal";
        case 'e':
            return "eof";
        case 'f':
            return "flood";
        case 'v':
            // vanish has no default number, so the key has to supply the seconds itself.
            return "vanish 10";
        case 'i':
            return "caller next";
        case 'k':
            return "call";
        case '2':
            return "two-calls";
        case 'p':
            // Flips between never and one second after the answer. Any other moment, such as
            // code+5, goes to never first and is not remembered.
            return farEnd.pagerHangUp.after == HangUpMoment::After::never ? "pager-hang-up answer+1"
                                                                          : "pager-hang-up never";
        case 'q':
            return "quit";
        default:
            return "";
    }
}

}  // namespace modemsim
