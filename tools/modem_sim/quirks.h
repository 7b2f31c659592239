// Ways the simulated modem can be told to misbehave, so that tests can see
// how the program copes with a modem that is not cooperating.
#pragma once

namespace modemsim {

enum class DialFailure { none, noCarrier, noDialtone };

struct Quirks {
    bool silent = false;     // sends nothing at all: no echo, no result codes, no rings
    bool lowercase = false;  // result codes in lower case ("ok", "ring")
    bool numeric = false;    // numeric result codes whatever V says
    DialFailure dialFailure = DialFailure::none;  // every call placed fails so
};

}  // namespace modemsim
