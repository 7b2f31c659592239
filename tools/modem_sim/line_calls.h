// The incoming calls on the simulated telephone line, rung as a line rings:
// a RING every cadence seconds until the caller gives up after so many
// rings, whatever the modem does. A call asked for while another rings
// begins once that one has given up and the line has been quiet a while,
// so that the two are told apart. Pure: times go in, rings come out.
#pragma once

#include <deque>
#include <optional>

#include "caller.h"

namespace modemsim {

class LineCalls {
public:
    explicit LineCalls(double cadence) : cadence_(cadence) {}

    // A call from caller, ringing rings times; withReportLater: the caller
    // ID report comes a third of the cadence after the first RING, as
    // modems print it between the first two rings (else with the RING).
    void add(const Caller& caller, int rings, double now, bool withReportLater);

    struct Ring {
        Caller caller;
        int number = 1;  // of this call, from 1
        int of = 1;      // the call's rings
        bool reportNow = true;
    };
    struct Due {
        std::optional<Ring> ring;
        std::optional<Caller> reportOf;  // the report that follows a first RING
        bool gaveUp = false;             // the ring was the call's last
    };
    // What is due at now: a ring, a report, or nothing.
    Due take(double now);
    std::optional<double> next() const;
    double cadence() const { return cadence_; }
    bool ringing() const { return !calls_.empty(); }

private:
    struct Call {
        Caller caller;
        int rings = 1;
        int rung = 0;
        double nextAt = 0;
        bool reportLater = false;
        std::optional<double> reportAt;
    };
    double cadence_;
    std::deque<Call> calls_;  // the first one rings, the others wait for it
    double lastRing_ = -1e9;
};

}  // namespace modemsim
