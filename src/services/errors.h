// Error numbers of the device services and how a failure travels: a service
// throws DeviceError, the step around it hands it to the error trap, and the
// failed step runs again (see traps.h).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace talvex {

enum ErrorNumber : std::int16_t {
    errIllegalFunctionCall = 5,
    errOverflow = 6,
    errOutOfMemory = 7,
    errDeviceTimeout = 24,
    errFileAlreadyOpen = 55,
    errDeviceIO = 57,
    errInputPastEnd = 62,
    errBadFileName = 64,
    errDeviceUnavailable = 68,
    errCommBufferOverflow = 69,
};

// The message shown when an error ends the program.
std::string_view errorMessage(int number);
// What an error means for the log and the message at exit, for errors
// that carry no reason of the system's own.
std::string_view errorCause(int number);

// What the program throws to carry its own control flow: a failed step to
// its handler, a vanished modem to where the line is taken up, the end to
// main. One base, so that nothing of it is caught by a catch-all and main
// can tell it from a fault of the library.
struct ControlFlow : std::exception {
    const char* what() const noexcept override { return "the program's control flow"; }
};

// A failing service operation. The step it was called in is abandoned.
struct DeviceError : ControlFlow {
    explicit DeviceError(int n) : number(n) {}
    int number;
};

// An error that no handler takes; it ends the program with its message and
// the step it arose in.
struct FatalError : ControlFlow {
    FatalError(int n, std::string w) : number(n), where(std::move(w)) {}
    int number;
    std::string where;
};

// The modem's device vanished (unplugged, powered off, the far end of the
// line closed). Not an error of one step, so no retry takes it: it unwinds
// to where the program takes the line up again.
struct LineLost : ControlFlow {};

// Leaves the error handler; the step around the failure runs again.
struct RetryFailedStep : ControlFlow {};

// The program ends: unwinds to main with the exit status (128 and the
// signal's number when a signal asked for it).
struct ProgramEnd : ControlFlow {
    explicit ProgramEnd(int s = 0) : status(s) {}
    int status = 0;
};

// A real turned into a 16-bit integer: nearest, halves to even; error 6
// outside -32768..32767.
std::int16_t toInt16(double value);

}  // namespace talvex

namespace talvex {

// A signal asked the program to end; unwinds to the top, which closes the
// line and restores the terminal.
struct EndRequested : ControlFlow {
    explicit EndRequested(int s) : signal(s) {}
    int signal;
};

}  // namespace talvex
