// Control commands that switch the simulator's behaviour at run time, from a
// FIFO, from stdin, or from single keys on its own terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "caller.h"
#include "far_end.h"
#include "quirks.h"

namespace modemsim {

struct Command {
    enum class Kind {
        ring,
        silent,
        noCarrier,
        noDialtone,
        lowercase,
        numeric,
        normal,
        eof,
        flood,
        vanish,
        dialTime,
        pagerNumber,
        caller,
        call,
        twoCalls,
        pagerHangUp,
        lineDrop,
        modemKind,
        quit,
    };
    Kind kind = Kind::ring;
    bool on = true;           // for the switches
    double number = 0;        // ring count, flood size, vanish or dial seconds
    std::string text;         // the digits of pager-number
    Caller caller;            // who calls from now on
    bool callerNext = false;  // caller next: the next of the sample callers
    bool hasCaller = false;   // call: who calls is given (caller), else the current one
    HangUpMoment moment;      // pager-hang-up, line-drop
    ModemKind modemKind = ModemKind::classic;
};

// Parses one line such as "flood 100" or "silent off". nullopt when the line
// is not a command; error then says why (empty for a blank line).
std::optional<Command> parseCommand(std::string_view line, std::string& error);

// Applies a switch command to the quirks; false for commands that are not
// switches.
bool applySwitch(const Command& c, Quirks& q);

// The command line that a key on the simulator's terminal stands for, given
// the current quirks (the switch keys toggle); empty when the key means
// nothing.
std::string commandForKey(char key, const Quirks& q, const FarEnd& farEnd);

extern const char* const kKeyHelp;

}  // namespace modemsim
