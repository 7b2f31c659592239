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

private:
    void showMessage(const char* text);

    Runtime& rt_;
    ModemLink& link_;
    ReplyWaiter& replies_;
};

}  // namespace talvex
