// How the modem is driven beyond the fixed command set, from the settings
// file: how a page's digits reach the pager, and one more set-up command.
// Without these keys a run drives the modem as the form alone says.
#pragma once

#include <string>

namespace talvex {

enum class DialMode {
    // The pager is dialed and held with ";", the code follows as a second
    // dial on the held call.
    held,
    // One dial string: the pager's number, a comma for every 2 s of the
    // return delay (at least one; the comma's length, S8, is set to 2 s at
    // every set-up), the code, ";". For modems that cannot send tones on a
    // held call.
    oneString,
};

struct ModemOptions {
    DialMode dialMode = DialMode::held;
    // Sent with its reply wait after the initialisation command, whenever
    // the modem is set up; empty: nothing more is sent.
    std::string modemInit;
    // Caller ID: empty, off; "on", the usual commands tried in turn until
    // one is answered OK; otherwise the user's own command ("AT..."). Sent
    // wherever the modem is set up, after modemInit.
    std::string callerId;
    // A call's page carries the caller's digits in place of the return
    // number (when the caller is known).
    bool pageCaller = false;
    // A page whose dial failed is tried this many times more, each after
    // pageRetryDelay seconds.
    int pageRetries = 0;
    int pageRetryDelay = 300;
    friend bool operator==(const ModemOptions&, const ModemOptions&) = default;
};

}  // namespace talvex
