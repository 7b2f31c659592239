/*
 * Collects what the modem sends after a command until a reply or the time limit ends the wait,
 * then classes how it ended. The public waits differ in the Kind they hand to wait, which clears
 * the shared flags and buffer, arms the periodic trap and loops over the serial port. Afterwards
 * outcome reads those flags and the buffer in a fixed order. The sender must set awaitedCommand
 * before the wait begins.
 */
#include "modem/reply_waiter.h"

#include <algorithm>
#include <cmath>

#include "modem/commands.h"
#include "screen/places.h"
#include "services/runtime.h"

namespace talvex {

void ReplyWaiter::showMessage(const char* text) {
    rt_.console.writeLineAt(messageLine.row, messageLine.col, text);
}

void ReplyWaiter::onReplyTimeout() {
    showMessage("Timed Out! ");
    // Ends the loop in wait just as an "OK" does; timedOut_ is what tells outcome the two apart.
    okFlag = true;
    timedOut_ = true;
}

namespace {

// Each way a wait ends, as a failure's reason names it and as the reply
// line of the log names it.
struct ReplyNames {
    Reply reply;
    const char* reason;
    const char* logged;
};
// A new Reply needs its row here: namesOf falls back to the first row, so a missing one would be
// named "ok".
constexpr ReplyNames replyNames[] = {
    {Reply::ok, "ok", "OK"},
    {Reply::noCarrier, "no-carrier", "NO-CARRIER"},
    {Reply::noDialtone, "no-dialtone", "NO-DIALTONE"},
    {Reply::busy, "busy", "BUSY"},
    {Reply::noAnswer, "no-answer", "NO-ANSWER"},
    {Reply::error, "error", "ERROR"},
    {Reply::timedOut, "timed-out", "timeout"},
};

const ReplyNames& namesOf(Reply reply) {
    for (const ReplyNames& n : replyNames)
        if (n.reply == reply) return n;
    return replyNames[0];
}

}  // namespace

const char* reasonName(Reply reply) { return namesOf(reply).reason; }

std::string replyPhrase(Reply reply) {
    if (reply == Reply::timedOut)
        return "no answer within " + std::to_string(ReplyWaiter::replyTimeout) + " seconds";
    return std::string("answered ") + namesOf(reply).logged;
}

// The order decides when several replies came. "BUSY" followed by "OK" ends a dial's wait without
// a timeout, yet refused makes it busy; in a plain wait the same text is ok.
Reply ReplyWaiter::outcome(Kind kind) const {
    if (noCarrierFlag) return Reply::noCarrier;
    if (noDialtoneFlag) return Reply::noDialtone;
    if (error_) return Reply::error;
    // A dial that the line has refused holds no call, whatever follows.
    const bool refused =
        kind == Kind::dial && (replyBuffer.find(busyReply) != std::string::npos ||
                               replyBuffer.find(noAnswerReply) != std::string::npos);
    if (!timedOut_ && !refused) return Reply::ok;
    // The replies the wait does not end on, seen once it timed out.
    if (replyBuffer.find(busyReply) != std::string::npos) return Reply::busy;
    if (replyBuffer.find(noAnswerReply) != std::string::npos) return Reply::noAnswer;
    if (replyBuffer.find(errorReply) != std::string::npos) return Reply::error;
    return Reply::timedOut;
}

void ReplyWaiter::logOutcome(const std::string& command, Reply reply) const {
    rt_.platform.logEvent({"reply", {{"command", command}, {"result", namesOf(reply).logged}}});
}

Reply ReplyWaiter::awaitReply(long seconds) { return wait(seconds, Kind::plain); }

Reply ReplyWaiter::awaitDialReply(long seconds) { return wait(seconds, Kind::dial); }

bool ReplyWaiter::awaitOkOrError() { return wait(replyTimeout, Kind::okOrError) == Reply::ok; }

Reply ReplyWaiter::wait(long seconds, Kind kind) {
    const bool endOnError = kind == Kind::okOrError;
    // Copied, so that the log names this wait's command even if awaitedCommand is set anew before
    // it ends.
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
            // Calls the trap's own handler, so both kinds of timeout leave the same state; the
            // next pass then breaks on okFlag.
            onReplyTimeout();
            continue;
        }
        if (rt_.step("awaitReply.bytesWaiting", [&] { return rt_.serial.bytesWaiting(); }) == 0) {
            rt_.idleUntil(rt_.traps.errorHandlerRunning() ? ownTimeout : kForever);
            continue;
        }
        rt_.step("awaitReply.readBytes",
                 [&] { replyChunk = rt_.serial.readBytes(rt_.serial.bytesWaiting()); });
        // The whole buffer is searched, not the chunk, as a reply can be split between reads: "NO
        // CAR", then "RIER".
        replyBuffer += replyChunk;
        if (replyBuffer.find(okReply) != std::string::npos) okFlag = true;
        if (replyBuffer.find(noCarrierReply) != std::string::npos) noCarrierFlag = true;
        if (replyBuffer.find(noDialtoneReply) != std::string::npos) noDialtoneFlag = true;
        // An "OK" already in the buffer wins over an "ERROR".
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
    // Every way out of the loop passes here; a trap left on could still set okFlag and timedOut_
    // after the wait.
    rt_.traps.periodicTrapOff();
    const Reply reply = outcome(kind);
    logOutcome(command, reply);
    return reply;
}

}  // namespace talvex
