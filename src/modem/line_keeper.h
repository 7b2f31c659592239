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

// Where the line to the modem stands, for everything above the serial line.
enum class LineState {
    open,       // opened and the modem set up: commands may go out
    lost,       // the device vanished; an opening is tried once a second
    reopening,  // an opening is under way (it waits briefly for DSR)
    settingUp,  // opened again; the modem is being reset and set up anew
};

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

    static constexpr const char* awayCaption = "   M O D E M   A W A Y   ";

    // The modem cannot be used: lost, being opened or being set up.
    bool down() const { return state_ != LineState::open; }
    // The loss has just been seen (a LineLost caught): a reply wait it cut
    // short is over, "Device Timeout!" and the away caption are shown and
    // the loss logged. The first opening comes a second later.
    void onLoss();
    void showLoss();
    // The modem has been set up anew after a loss: the line is open, and
    // the message of the loss is wiped from the message line.
    void onSetUp();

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
    LineState state_ = LineState::open;
    Micros nextAttempt_ = 0;  // monotonic
};

}  // namespace talvex
