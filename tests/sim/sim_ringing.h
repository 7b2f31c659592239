// A call on the simulated telephone line, ringing as a real line rings: a
// RING result every `cadence` (6 s, as in North America: 2 s of ringing,
// 4 s of silence), the caller-ID report in the silence after the first
// ring (when the call has a caller), and the caller giving up after
// `rings` rings. Nothing the program sends stops it: going on hook on a
// modem that is already on hook does not end a call that rings.
#pragma once

#include <optional>
#include <string>

#include "seam/platform.h"

namespace talvex::sim {

struct Caller {
    std::string number;  // as the modem prints it after NMBR; "P" withheld, "O" out of area
    std::string name;    // after NAME; empty: no NAME line
};

struct RingingCall {
    int rings = 5;                      // the caller gives up after this many
    Micros cadence = 6'000'000;         // from one RING to the next
    std::optional<Caller> caller;       // its report, sent reportAfter the first RING
    Micros reportAfter = 3'000'000;     // the burst comes in the first silence
    std::optional<std::string> report;  // raw report text, sent instead of the caller's
};

// A call with a caller, as a one-liner: withCaller("5550000", "SMITH JOHN").
RingingCall withCaller(std::string number, std::string name = {});

// The report a modem prints in verbose mode for `caller`, with the date and
// time (MMDD, HHMM) of `wallAt`.
std::string callerIdReport(const Caller& caller, Micros wallAt);

// SimModem::ringCall and ringTwoCalls schedule such calls (sim_ringing.cpp).

}  // namespace talvex::sim
