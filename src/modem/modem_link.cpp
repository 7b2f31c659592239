#include "modem/modem_link.h"

#include "modem/commands.h"
#include "modem/reply_waiter.h"
#include "screen/places.h"
#include "services/runtime.h"
#include "shared/settings.h"

namespace talvex {

void ModemLink::startModemLink(Traps::Handler onDeviceError) {
    rt_.traps.setErrorTrap(std::move(onDeviceError));
    rt_.step("openSerialLine", [&] { rt_.serial.openSerialLine(settings_.portSpec); });
    rt_.step("startModemLink.caption", [&] {
        rt_.console.writeLineAt(initializingLine.row, initializingLine.col,
                                "I N I T I A L I Z I N G");
    });
    setUpModem();
}

void ModemLink::setUpModem() {
    refusal_.reset();
    sendCommand(resetCommand);
    awaitSetUpReply(resetCommand);
    sendCommand(initCommand);
    awaitSetUpReply(initCommand);
    sendModemInit();
}

void ModemLink::awaitSetUpReply(const std::string& command) {
    const Reply reply = replies_.awaitReply();
    if (reply != Reply::ok && !refusal_) refusal_ = Refusal{command, reply};
}

void ModemLink::sendModemInit() {
    if (!options_.modemInit.empty()) {
        sendCommand(options_.modemInit);
        awaitSetUpReply(options_.modemInit);
    }
    // The pauses of the one dial string are counted at 2 s each.
    if (options_.dialMode == DialMode::oneString) {
        sendCommand(commaLengthCommand);
        awaitSetUpReply(commaLengthCommand);
    }
    sendCallerIdCommand();
}

void ModemLink::sendCallerIdCommand() {
    if (options_.callerId.empty()) return;
    if (options_.callerId != "on") {
        sendCommand(options_.callerId);
        awaitSetUpReply(options_.callerId);
        return;
    }
    // Once one has been answered OK it is the one sent; until then each is
    // tried in turn at every set-up (a modem switched off at the first).
    if (!callerIdCommand_.empty()) {
        sendCommand(callerIdCommand_);
        awaitSetUpReply(callerIdCommand_);
        return;
    }
    for (const char* command : callerIdCommands) {
        sendCommand(command);
        if (replies_.awaitOkOrError()) {
            callerIdCommand_ = command;
            rt_.platform.logEvent({"caller-id", {{"command", command}}});
            return;
        }
    }
    if (!callerIdTried_) rt_.platform.logEvent({"caller-id", {{"command", "none"}}});
    callerIdTried_ = true;
    if (!refusal_) refusal_ = Refusal{"caller ID", Reply::error};
}

void ModemLink::sendCommand(std::string command) { send(std::move(command), false); }

bool ModemLink::sendOnHeldCall(std::string command) { return send(std::move(command), true); }

ModemLink::DialOutcome ModemLink::dialPager(std::string command, long seconds,
                                            const std::function<void()>& sent) {
    send(std::move(command), false);
    const Micros lineEnd = lineEndAt_;
    if (sent) sent();
    const long before = resetsAndOpenings();
    const Reply reply = replies_.awaitDialReply(seconds);
    if (reply == Reply::ok && resetsAndOpenings() == before) {
        heldOn_ = before;
        endedByModem_ = false;
        heard_.clear();
    }
    return {reply, rt_.platform.monotonic() - lineEnd};
}

long ModemLink::resetsAndOpenings() const { return resets_ + rt_.serial.openings(); }

bool ModemLink::holdsCall() const { return heldOn_ && *heldOn_ == resetsAndOpenings(); }

ModemLink::CallEnd ModemLink::callEnd() const {
    if (endedByModem_) return CallEnd::byModem;
    if (heldOn_ && *heldOn_ != resetsAndOpenings()) return CallEnd::byReset;
    return CallEnd::notDialed;
}

void ModemLink::hear(std::string_view bytes) {
    if (!holdsCall()) return;
    heard_.append(bytes);
    for (const char* reply : callEndReplies) {
        if (heard_.find(reply) == std::string::npos) continue;
        heldOn_.reset();
        endedByModem_ = true;
        heard_.clear();
        return;
    }
    // Enough to find a reply split between two arrivals.
    if (heard_.size() > 16) heard_.erase(0, heard_.size() - 16);
}

bool ModemLink::send(std::string command, bool onHeldCall) {
    lastSent = std::string(1, '\0');
    // Whatever the modem sent and nobody read (a late reply, a RING) is
    // thrown away, so the reply wait sees only what comes after the send.
    rt_.step("sendCommand.drain", [&] {
        if (rt_.serial.bytesWaiting() != 0) rt_.serial.readBytes(rt_.serial.bytesWaiting());
    });
    if (!onHeldCall) {
        heldOn_.reset();
        endedByModem_ = false;
    }
    if (command.rfind(resetCommand, 0) == 0) ++resets_;
    for (std::size_t typed = 0; typed < command.size(); ++typed) {
        rt_.waitElapsed(rt_.clock.steadySecondsOfDay(), characterGap);
        // The held-call rule, the one place it is kept: nothing meant for
        // the pager's call goes out once the call has ended, whatever
        // ended it (the modem's word, heard in any wait or in the drain
        // above; a reset; a new opening). It is looked at before every
        // character, since what is heard arrives in the waits between
        // them; a line begun is taken back, for a modem back on hook
        // would dial the rest as a telephone number at its line end.
        // With one dial string the code's digits are in the dial itself,
        // which makes the call and is never sent on a held one.
        if (onHeldCall && !holdsCall()) return takeBack(command.substr(0, typed));
        // A failed write is retried alone; the wait before it is not.
        rt_.step("sendCommand.writeChar",
                 [&] { rt_.serial.serialWrite(std::string(1, command[typed])); });
        lastSent += command[typed];
    }
    rt_.step("sendCommand.writeLineEnd", [&] { rt_.serial.serialWriteLine(""); });
    lineEndAt_ = rt_.platform.monotonic();
    rt_.platform.logEvent({"command", {{"text", command}}});
    replies_.awaitedCommand = command;
    rt_.waitElapsed(rt_.clock.steadySecondsOfDay(), commandPause);
    return true;
}

// A line typed in part, never ended: each of its characters erased with the
// backspace (S5), so the modem's command buffer is empty again and the next
// command cannot run on with it.
bool ModemLink::takeBack(const std::string& typed) {
    for (std::size_t i = 0; i < typed.size(); ++i) {
        rt_.waitElapsed(rt_.clock.steadySecondsOfDay(), characterGap);
        rt_.step("sendCommand.writeBackspace",
                 [&] { rt_.serial.serialWrite(std::string(1, '\b')); });
        lastSent += '\b';
    }
    if (!typed.empty()) rt_.platform.logEvent({"command-taken-back", {{"text", typed}}});
    return false;
}

}  // namespace talvex
