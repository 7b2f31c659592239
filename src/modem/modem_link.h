// Opening the line and initialising the modem, and the paced command sender
// through which every text reaches the modem.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "modem/reply_waiter.h"
#include "services/traps.h"
#include "shared/modem_options.h"

namespace talvex {

class Runtime;
struct Settings;

class ModemLink {
public:
    static constexpr float characterGap = 0.0625f;  // before every character
    static constexpr float commandPause = 1.25f;    // after the line end

    ModemLink(Runtime& rt, const Settings& settings, const ModemOptions& options,
              ReplyWaiter& replies)
        : rt_(rt), settings_(settings), options_(options), replies_(replies) {}

    // Installs the device error handler, opens the line from the port text
    // (retried until it opens), resets and initialises the modem.
    void startModemLink(Traps::Handler onDeviceError);
    // "ATZ", then the initialisation command, each with its reply wait: at
    // start-up, and again on a line taken up after a loss, since a modem
    // that has been away has lost its settings.
    void setUpModem();
    // The user's own set-up command with its reply wait, if one is set,
    // the comma's length for the one dial string in that mode, then the
    // caller ID command, if caller ID is on: after the
    // initialisation command, and after the recovery's reset. A modem
    // forgets caller ID at a reset, even when it was saved.
    void sendModemInit();
    // The caller ID command that was answered OK ("" before, or when none).
    const std::string& callerIdCommand() const { return callerIdCommand_; }
    // The first command of the latest set-up that was not answered OK, and
    // how it was answered (with caller-id = on: "caller ID" when none of
    // its commands was taken); none when every one was.
    struct Refusal {
        std::string command;
        Reply reply;
    };
    const std::optional<Refusal>& setUpRefusal() const { return refusal_; }
    // Drains what the modem sent, writes the command one paced character at
    // a time, then the carriage return and the pause. Whatever the modem
    // held, it is no longer counted on: only the commands sent on a held
    // call keep it.
    void sendCommand(std::string command);

    // The pager dial with its reply wait (`seconds`, for a dial string
    // that pauses). Answered "OK", with no reset of the modem or opening of
    // the line since the dial went out (a recovery inside the wait resets
    // the modem), the modem holds the pager's call.
    struct DialOutcome {
        Reply reply;
        Micros answeredAfter;  // from the dial's line end to the end of its wait
    };
    // `sent` runs once the dial has gone out, before its wait.
    DialOutcome dialPager(std::string command, long seconds = ReplyWaiter::replyTimeout,
                          const std::function<void()>& sent = nullptr);
    // The modem holds a call to the pager that nothing has ended since.
    bool holdsCall() const;
    // How the pager's call ended, once it is no longer held.
    enum class CallEnd {
        notDialed,  // no dial was answered OK (or another command went out since)
        byModem,    // the modem said so: NO CARRIER, NO DIALTONE, BUSY or NO ANSWER
        byReset,    // a reset of the modem, or the line opened anew
    };
    CallEnd callEnd() const;
    // The one place a command goes out on the pager's held call, the code
    // digits among them: once the drain is over (a line fault found there
    // resets the modem), it goes out only while holdsCall(), and keeps the
    // call. False when it did not go out. In one-string mode no command
    // goes out on the call: its digits go out inside the dial string.
    bool sendOnHeldCall(std::string command);
    // Everything the modem sends, as it arrives: while the pager's call is
    // held, a reply that says it has ended ends it at once.
    void hear(std::string_view bytes);
    // Resets of the modem and openings of the line so far: a call held
    // before a change of it is gone.
    long resetsAndOpenings() const;

    // The code 0 and each character written by the current or latest send.
    std::string lastSent;

private:
    bool send(std::string command, bool onHeldCall);
    bool takeBack(const std::string& typed);

    Runtime& rt_;
    const Settings& settings_;
    const ModemOptions& options_;
    ReplyWaiter& replies_;
    void sendCallerIdCommand();
    // The reply wait of a set-up command: one not answered OK is noted.
    void awaitSetUpReply(const std::string& command);

    std::optional<Refusal> refusal_;
    std::string callerIdCommand_;
    bool callerIdTried_ = false;
    long resets_ = 0;  // commands sent that reset the modem ("ATZ...")
    // The pager's call: the resets and openings when it was dialed, set
    // only by a dial answered OK and cleared by every other command and by
    // the modem saying that the call has ended.
    std::optional<long> heldOn_;
    bool endedByModem_ = false;
    Micros lineEndAt_ = 0;  // when the latest command's line end went out
    std::string heard_;     // the tail of what arrived on the held call
};

}  // namespace talvex
