#include "modem/line_keeper.h"

#include "screen/places.h"
#include "screen/settings.h"
#include "services/errors.h"
#include "services/runtime.h"

namespace talvex {

void LineKeeper::showLoss() {
    rt_.console.writeLineAt(messageLine.row, messageLine.col, "Device Timeout!");
}

void LineKeeper::onLoss() {
    down_ = true;
    rt_.traps.periodicTrapOff();
    nextAttempt_ = rt_.platform.monotonic() + attemptInterval;
    showLoss();
    rt_.platform.logEvent(LogEvent{"device-lost", {{"device", rt_.serial.devicePath()}, {"cause", "vanished"}}});
    // Shown as "Device Timeout!", as a modem switched off is.
    lastFault_ = rt_.serial.faultBehind(errDeviceTimeout);
    lastFault_->cause = "the modem went away";
}

bool LineKeeper::attemptDue() { return down_ && rt_.platform.monotonic() >= nextAttempt_; }

bool LineKeeper::attemptReopen() {
    nextAttempt_ = rt_.platform.monotonic() + attemptInterval;
    try {
        // Plain open() of the same path: a /dev/serial/by-id link is
        // followed anew, so an adapter that came back under another ttyUSB
        // number is found.
        rt_.serial.openSerialLine(settings_.portSpec, readyWait);
    } catch (const DeviceError&) {
        return false;
    }
    down_ = false;
    rt_.platform.logEvent(LogEvent{"device-back", {{"device", rt_.serial.devicePath()}}});
    return true;
}

Micros LineKeeper::nextAttemptWake() const { return down_ ? nextAttempt_ : kForever; }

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
