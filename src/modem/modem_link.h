// Opening the line and initialising the modem, and the paced command sender
// through which every text reaches the modem.
#pragma once

#include <string>

#include "modem/modem_options.h"
#include "services/traps.h"

namespace talvex {

class Runtime;
struct Settings;
class ReplyWaiter;

class ModemLink {
public:
    static constexpr float characterGap = 0.0625f;  // before every character
    static constexpr float commandPause = 1.25f;    // after the line end

    ModemLink(Runtime& rt, const Settings& settings, const ModemOptions& options, ReplyWaiter& replies)
        : rt_(rt), settings_(settings), options_(options), replies_(replies) {}

    // Installs the device error handler, opens the line from the port text
    // (retried until it opens), resets and initialises the modem.
    void startModemLink(Traps::Handler onDeviceError);
    // "ATZ", then the initialisation command, each with its reply wait: at
    // start-up, and again on a line taken up after a loss, since a modem
    // that has been away has lost its settings.
    void setUpModem();
    // The user's own set-up command with its reply wait, if one is set,
    // then the caller ID command, if caller ID is on: after the
    // initialisation command, and after the recovery's reset. A modem
    // forgets caller ID at a reset, even when it was saved.
    void sendModemInit();
    // The caller ID command that was answered OK ("" before, or when none).
    const std::string& callerIdCommand() const { return callerIdCommand_; }
    // Drains what the modem sent, writes the command one paced character at
    // a time, then the carriage return and the pause.
    void sendCommand(std::string command);
    // As sendCommand, for digits meant for a held call: once the drain is
    // over (a line fault found there resets the modem), the command goes
    // out only while lineEpoch() still is `heldSince`. False when it did
    // not go out.
    bool sendOnHeldCall(std::string command, long heldSince);

    // The code 0 and each character written by the current or latest send.
    std::string lastSent;

    // Counts what may end a call the modem holds: every command that is
    // neither a dial nor the result-set command (a reset, a hang-up, the
    // recovery, a set-up command), and every opening of the line (a loss
    // came before it). A call held by a dial is still held while this
    // stands where it stood when that dial was sent.
    long lineEpoch() const;
    // lineEpoch() as the latest command went out.
    long epochOfLastSend() const { return epochOfLastSend_; }

private:
    bool send(std::string command, long heldSince);

    Runtime& rt_;
    const Settings& settings_;
    const ModemOptions& options_;
    ReplyWaiter& replies_;
    void sendCallerIdCommand();

    long commandsEndingCalls_ = 0;
    std::string callerIdCommand_;
    bool callerIdTried_ = false;
    long epochOfLastSend_ = 0;
};

}  // namespace talvex
