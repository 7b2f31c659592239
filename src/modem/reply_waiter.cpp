#include "modem/reply_waiter.h"

#include <algorithm>
#include <cmath>

#include "modem/commands.h"
#include "services/runtime.h"
#include "screen/places.h"

namespace talvex {

void ReplyWaiter::showMessage(const char* text) {
    rt_.console.writeLineAt(messageLine.row, messageLine.col, text);
}

void ReplyWaiter::onReplyTimeout() {
    showMessage("Timed Out! ");
    okFlag = true;
    timedOut_ = true;
}

void ReplyWaiter::logOutcome(const std::string& command) const {
    const char* result = noCarrierFlag ? "NO-CARRIER"
                         : noDialtoneFlag ? "NO-DIALTONE"
                         : timedOut_ ? "timeout"
                         : error_ ? "ERROR"
                                     : "OK";
    rt_.platform.logEvent({"reply", {{"command", command}, {"result", result}}});
}

void ReplyWaiter::awaitReply(long seconds) { wait(seconds, false); }

bool ReplyWaiter::awaitOkOrError() {
    wait(replyTimeout, true);
    return okFlag && !timedOut_ && !error_ && !noCarrierFlag && !noDialtoneFlag;
}

void ReplyWaiter::wait(long seconds, bool endOnError) {
    const std::string command = awaitedCommand;
    okFlag = false;
    timedOut_ = false;
    error_ = false;
    replyBuffer.clear();
    noCarrierFlag = noDialtoneFlag = false;
    rt_.periodicTrapOn();
    rt_.setPeriodicTrap(seconds, [this] { onReplyTimeout(); });

    // Inside the error handler no trap is delivered, so a wait run by the
    // recovery watches its own 15 seconds, counted in the same ticks.
    Micros ownTimeout = rt_.platform.monotonic() +
                        static_cast<Micros>(std::ceil(Clock::intervalTicks(seconds) * kTickMicros));
    for (;;) {
        rt_.checkPoint();
        if (okFlag) break;
        if (rt_.traps.errorHandlerRunning() && rt_.platform.monotonic() >= ownTimeout) {
            onReplyTimeout();
            continue;
        }
        if (rt_.step("awaitReply.bytesWaiting", [&] { return rt_.serial.bytesWaiting(); }) == 0) {
            rt_.idleUntil(rt_.traps.errorHandlerRunning() ? ownTimeout : kForever);
            continue;
        }
        rt_.step("awaitReply.readBytes", [&] { replyChunk = rt_.serial.readBytes(rt_.serial.bytesWaiting()); });
        replyBuffer += replyChunk;
        if (replyBuffer.find(okReply) != std::string::npos) okFlag = true;
        if (replyBuffer.find(noCarrierReply) != std::string::npos) noCarrierFlag = true;
        if (replyBuffer.find(noDialtoneReply) != std::string::npos) noDialtoneFlag = true;
        if (endOnError && !okFlag && replyBuffer.find(errorReply) != std::string::npos) {
            error_ = true;
            break;
        }
        if (noCarrierFlag) {
            showMessage("   No Carrier!");
            break;
        }
        if (noDialtoneFlag) {
            showMessage("   No Dialtone!");
            break;
        }
    }
    rt_.traps.periodicTrapOff();
    logOutcome(command);
}

}  // namespace talvex
