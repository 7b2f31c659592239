// The handler of every device error from the modem link's start on: it
// reports the error on the message line, puts the modem back into a known
// state after a line fault, and runs the failed step again.
#pragma once

#include <optional>

#include "services/serial_line.h"

namespace talvex {

class Runtime;
class ModemLink;
class ReplyWaiter;

class ErrorRecovery {
public:
    ErrorRecovery(Runtime& rt, ModemLink& link, ReplyWaiter& replies)
        : rt_(rt), link_(link), replies_(replies) {}

    [[noreturn]] void onDeviceError();
    // Throws away every byte waiting on the modem channel.
    void drainModemInput();

    int errorNumber = 0;
    // The device and cause behind the last error handled, for the message
    // at exit.
    std::optional<DeviceFault> lastFault;

    // A step failing for a reason no retry can clear is retried this often.
    static constexpr float hopelessRetryPause = 1.0f;
    // A step that keeps failing the same way is logged at its first failure
    // and then once in this time, with how often it failed meanwhile, so a
    // port missing for a week does not write a line a second.
    static constexpr Micros repeatLogInterval = 3'600'000'000;

private:
    void showMessage(const char* text);
    void logFault(const DeviceFault& fault);

    std::optional<DeviceFault> logged_;  // the last fault written to the log
    Micros loggedAt_ = 0;                // monotonic
    long repeats_ = 0;                   // the same fault since then, not written

    Runtime& rt_;
    ModemLink& link_;
    ReplyWaiter& replies_;
};

}  // namespace talvex
