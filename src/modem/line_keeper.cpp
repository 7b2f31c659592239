#include "modem/line_keeper.h"

#include "screen/places.h"
#include "services/errors.h"
#include "services/runtime.h"
#include "shared/settings.h"

namespace talvex {

void LineKeeper::showLoss() {
    rt_.console.writeLineAt(messageLine.row, messageLine.col, "Device Timeout!");
}

void LineKeeper::onLoss() {
    state_ = LineState::lost;
    rt_.console.writeLineAt(statusLine.row, statusLine.col, awayCaption);
    rt_.traps.periodicTrapOff();
    nextAttempt_ = rt_.platform.monotonic() + attemptInterval;
    showLoss();
    rt_.platform.logEvent(
        LogEvent{"device-lost", {{"device", rt_.serial.devicePath()}, {"cause", "vanished"}}});
    // Shown as "Device Timeout!", as a modem switched off is.
    lastFault_ = rt_.serial.faultBehind(errDeviceTimeout);
    lastFault_->cause = "the modem went away";
}

void LineKeeper::onSetUp() {
    if (state_ == LineState::open) return;
    state_ = LineState::open;
    // Everything left of the Esc notice: what is shown there now belongs to
    // a modem that is back.
    rt_.console.writeLineAt(messageLine.row, messageLine.col,
                            std::string(exitNoticeLine.col - messageLine.col, ' '));
}

bool LineKeeper::attemptDue() {
    return state_ == LineState::lost && rt_.platform.monotonic() >= nextAttempt_;
}

bool LineKeeper::attemptReopen() {
    nextAttempt_ = rt_.platform.monotonic() + attemptInterval;
    state_ = LineState::reopening;
    try {
        // Plain open() of the same path: a /dev/serial/by-id link is
        // followed anew, so an adapter that came back under another ttyUSB
        // number is found.
        rt_.serial.openSerialLine(settings_.portSpec, readyWait);
    } catch (const DeviceError&) {
        state_ = LineState::lost;
        return false;
    }
    state_ = LineState::settingUp;
    rt_.platform.logEvent(LogEvent{"device-back", {{"device", rt_.serial.devicePath()}}});
    return true;
}

Micros LineKeeper::nextAttemptWake() const {
    return state_ == LineState::lost ? nextAttempt_ : kForever;
}

void LineKeeper::awaitReturn() {
    rt_.step("reopenSerialLine", [&] {
        for (;;) {
            rt_.checkPoint();
            if (attemptDue()) break;
            rt_.idleUntil(nextAttemptWake());
        }
        if (!attemptReopen()) throw DeviceError{errDeviceTimeout};
    });
}

}  // namespace talvex
