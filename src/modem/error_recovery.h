// The handler of every device error from the modem link's start on: it
// reports the error on the message line, puts the modem back into a known
// state after a line fault, and runs the failed step again.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "shared/device_fault.h"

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
    // At the exit: a line for each error that happened again since its
    // latest line, with how often; so no count is lost with the program.
    void logUnwrittenRepeats();

    int errorNumber = 0;
    // The device and cause behind the last error handled, for the message
    // at exit.
    std::optional<DeviceFault> lastFault;

    // A step failing for a reason no retry can clear is retried this often.
    static constexpr float hopelessRetryPause = 1.0f;
    // An error (its number, device and cause) is logged at its first
    // occurrence and then at most once in this time, with how often it
    // happened since its last line: line noise that raises errors many
    // times a second, or a port missing for a week, writes a line a minute
    // for each error, not one for each failure.
    static constexpr Micros repeatLogInterval = 60'000'000;

private:
    void showMessage(const char* text);
    void logFault(const DeviceFault& fault);

    // What the log holds of one error.
    struct Logged {
        Micros at = 0;       // monotonic, of its latest line
        long unwritten = 0;  // occurrences since then
    };
    std::map<std::tuple<int, std::string, std::string>, Logged> logged_;

    Runtime& rt_;
    ModemLink& link_;
    ReplyWaiter& replies_;
};

}  // namespace talvex
