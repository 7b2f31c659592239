#include "modem/error_recovery.h"

#include <string>

#include "modem/commands.h"
#include "modem/modem_link.h"
#include "modem/reply_waiter.h"
#include "screen/places.h"
#include "services/errors.h"
#include "services/runtime.h"

namespace talvex {

void ErrorRecovery::showMessage(const char* text) {
    rt_.console.writeLineAt(messageLine.row, messageLine.col, text);
}

void ErrorRecovery::drainModemInput() {
    if (rt_.serial.bytesWaiting() != 0) rt_.serial.readBytes(rt_.serial.bytesWaiting());
}

namespace {

LogEvent deviceErrorEvent(int number, const std::string& device, const std::string& cause) {
    return {"device-error",
            {{"number", std::to_string(number)}, {"device", device}, {"cause", cause}}};
}

}  // namespace

void ErrorRecovery::logFault(const DeviceFault& fault) {
    const Micros now = rt_.platform.monotonic();
    const auto key = std::make_tuple(fault.number, fault.device, fault.cause);
    const auto found = logged_.find(key);
    if (found != logged_.end() && now - found->second.at < repeatLogInterval) {
        ++found->second.unwritten;
        return;
    }
    LogEvent event = deviceErrorEvent(fault.number, fault.device, fault.cause);
    if (found != logged_.end())
        event.fields.emplace_back("repeated", std::to_string(found->second.unwritten + 1));
    rt_.platform.logEvent(event);
    logged_[key] = Logged{now, 0};
}

void ErrorRecovery::logUnwrittenRepeats() {
    const Micros now = rt_.platform.monotonic();
    for (auto& [key, logged] : logged_) {
        if (logged.unwritten == 0) continue;
        const auto& [number, device, cause] = key;
        LogEvent event = deviceErrorEvent(number, device, cause);
        event.fields.emplace_back("repeated", std::to_string(logged.unwritten));
        rt_.platform.logEvent(event);
        logged = Logged{now, 0};
    }
}

void ErrorRecovery::onDeviceError() {
    errorNumber = rt_.traps.currentErrorNumber();
    lastFault = rt_.serial.faultBehind(errorNumber);
    logFault(*lastFault);
    if (errorNumber == errDeviceTimeout) {
        showMessage("Device Timeout!");
    } else if (errorNumber == errDeviceIO) {
        drainModemInput();
        link_.sendCommand(recoveryCommand);
        replies_.awaitReply();
        link_.sendModemInit();
        showMessage("Device I/O Error");
        // No further send follows the recovery. Sending the interrupted
        // command again after the reset could dial the page digits as a
        // telephone number, and an empty line would only cost a pause; the
        // interrupted step is simply run again below.
    } else {
        rt_.console.moveCursor(messageLine.row, messageLine.col, 0);
        rt_.console.writeText(" Error # ");
        rt_.console.writeNumber(errorNumber);
        rt_.console.writeLine(std::string(16, ' '));
        // Received data errors clear on the retry. Anything else (a port
        // that is not there) would fail again at once: retry it once a
        // second rather than burn a core.
        if (errorNumber != errInputPastEnd && errorNumber != errCommBufferOverflow)
            rt_.waitElapsed(rt_.clock.steadySecondsOfDay(), hopelessRetryPause);
    }
    Traps::retryFailedStep();
}

}  // namespace talvex
