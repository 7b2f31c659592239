// The wait after every command: everything the modem sends is collected
// and searched for "OK", "NO CARRIER" and "NO DIALTONE", for at most 15
// seconds. The wait hands back how it ended; most callers go on whatever
// it was, a page's dial does not. The state stays as the wait ended until
// the next wait begins.
#pragma once

#include <string>

#include "seam/platform.h"

namespace talvex {

class Runtime;

// How a wait ended. Only "OK", "NO CARRIER" and "NO DIALTONE" end a wait
// early; "BUSY", "NO ANSWER" and "ERROR" are told apart once it has timed
// out with one of them in what was taken in (a dial's wait also when an
// "OK" came after "BUSY" or "NO ANSWER").
enum class Reply { ok, noCarrier, noDialtone, busy, noAnswer, error, timedOut };

// As the log names it: "no-carrier", "timed-out".
const char* reasonName(Reply reply);
// As a message says it: "answered ERROR", "no answer within 15 seconds".
std::string replyPhrase(Reply reply);

class ReplyWaiter {
public:
    static constexpr long replyTimeout = 15;  // seconds, the periodic interval

    explicit ReplyWaiter(Runtime& rt) : rt_(rt) {}

    // Waits replyTimeout seconds, or `seconds` for a command the modem
    // answers only after a longer time of its own (a dial string with
    // pauses).
    Reply awaitReply(long seconds = replyTimeout);
    // As awaitReply, for a dial: a wait that has seen "BUSY" or "NO ANSWER"
    // has failed, whatever comes after it (an "OK" still ends it; "NO
    // CARRIER" and "NO DIALTONE" end it at once, as in every wait).
    Reply awaitDialReply(long seconds);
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
    enum class Kind { plain, dial, okOrError };
    Reply wait(long seconds, Kind kind);
    void showMessage(const char* text);
    Reply outcome(Kind kind) const;
    void logOutcome(const std::string& command, Reply reply) const;

    bool timedOut_ = false;
    bool error_ = false;

    Runtime& rt_;
};

}  // namespace talvex
