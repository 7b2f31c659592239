// Taking the line up again after the modem's device vanished (a USB adapter
// unplugged, a modem powered off, the far end of the line closed): the loss
// shown and logged, the same port opened again once a second, and the state
// that tells the monitor loop the line is down meanwhile.
#pragma once

#include <optional>

#include "seam/platform.h"
#include "services/serial_line.h"

namespace talvex {

class Runtime;
struct Settings;

class LineKeeper {
public:
    static constexpr Micros attemptInterval = 1'000'000;
    // How long an opening waits for DSR: a modem that is on says so at once,
    // and a key typed meanwhile (Esc) waits no longer than this.
    static constexpr Micros readyWait = 500'000;

    // `lastFault` is where the cause of the last device error is kept for
    // the message at exit; a loss is one.
    LineKeeper(Runtime& rt, const Settings& settings, std::optional<DeviceFault>& lastFault)
        : rt_(rt), settings_(settings), lastFault_(lastFault) {}

    // The line is down: lost and not yet opened again.
    bool down() const { return down_; }
    // The loss has just been seen (a LineLost caught): a reply wait it cut
    // short is over, "Device Timeout!" is shown and the loss logged. The
    // first opening comes a second later.
    void onLoss();
    void showLoss();

    // An opening is due: a second has passed since the loss or the last one.
    bool attemptDue();
    // One opening of the same port, with the same speed and settings; DSR
    // is given `readyWait` to come on. True when the line is open again (the
    // modem then still has to be set up anew).
    bool attemptReopen();
    // When the next opening is due, as a (monotonic) deadline for the
    // program's waits; kForever while the line is up.
    Micros nextAttemptWake() const;
    // Blocks until the line is open again, one opening a second, passing
    // check points between them; each failure goes to the error trap.
    void awaitReturn();

private:
    Runtime& rt_;
    const Settings& settings_;
    std::optional<DeviceFault>& lastFault_;
    bool down_ = false;
    Micros nextAttempt_ = 0;  // monotonic
};

}  // namespace talvex
