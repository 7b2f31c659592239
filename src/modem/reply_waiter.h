// The wait after every command: everything the modem sends is collected
// and searched for "OK", "NO CARRIER" and "NO DIALTONE", for at most 15
// seconds. The outcome is not handed back; the state stays as the wait
// ended until the next wait begins.
#pragma once

#include <string>

#include "seam/platform.h"

namespace talvex {

class Runtime;

class ReplyWaiter {
public:
    static constexpr long replyTimeout = 15;  // seconds, the periodic interval

    explicit ReplyWaiter(Runtime& rt) : rt_(rt) {}

    // Waits replyTimeout seconds, or `seconds` for a command the modem
    // answers only after a longer time of its own (a dial string with
    // pauses).
    void awaitReply(long seconds = replyTimeout);
    // As awaitReply, for a command the modem may not know: an "ERROR" ends
    // the wait too, without a message. True when it was answered "OK".
    bool awaitOkOrError();
    // The periodic trap's handler while a wait runs.
    void onReplyTimeout();

    std::string replyBuffer;
    std::string replyChunk;
    bool okFlag = false;
    bool noCarrierFlag = false;
    bool noDialtoneFlag = false;
    // The command the next wait answers, for the log; set by the sender.
    std::string awaitedCommand;

private:
    void wait(long seconds, bool endOnError);
    void showMessage(const char* text);
    void logOutcome(const std::string& command) const;

    bool timedOut_ = false;
    bool error_ = false;

    Runtime& rt_;
};

}  // namespace talvex
