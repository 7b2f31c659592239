// Signals for the Linux backend. Handlers only set flags and write a byte to
// a self-pipe that the platform's poll() watches; the work happens in the
// loop. The exceptions are the paths on which the program cannot unwind (a
// fatal signal, an ending stuck after a second request to end, exit()
// without unwinding): those put the terminal back from a copy prepared in
// advance, with async-signal-safe calls only.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string_view>

namespace talvex {

// One per process: the handlers share its pipe.
class SignalWatch {
public:
    // How long an ending may still take after a second request to end.
    // Ending takes a few seconds at most (the modem's closing byte, the
    // notify runs' grace): one that is still going by then is stuck.
    static constexpr unsigned endGrace = 10;

    // Installs the handlers: SIGTERM, SIGHUP, SIGQUIT ask the program to end,
    // and once one has, a later one lets the ending go on for up to
    // endGraceSeconds before it is cut short (the terminal put back, the
    // process ended by the first signal); SIGWINCH and SIGCONT ask for a
    // redraw; SIGINT, SIGTSTP, SIGPIPE and SIGXFSZ are ignored; fatal signals
    // restore the terminal and die as they would have. The grace is timed
    // by SIGALRM.
    // With interruptEnds, SIGINT asks the program to end as SIGTERM does
    // (for a run without a terminal, where Ctrl+C is no key), and SIGTSTP
    // stops it as usual.
    explicit SignalWatch(unsigned endGraceSeconds = endGrace, bool interruptEnds = false);
    // Puts back the handlers that were there before.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Readable when a signal came in since the last drain().
    int fd() const { return pipeRead_; }
    void drain();

    // The first signal that asked the program to end, or 0.
    int endSignal() const;
    // Each true once per arrival.
    bool takeResized();
    bool takeContinued();

private:
    int pipeRead_ = -1;
    struct sigaction previous_[NSIG];
    bool installed_[NSIG] = {};
};

// What the emergency paths restore: `text` (attributes off, cursor shown,
// keyboard modes popped) written to outFd, the terminal ttyFd set back to
// `saved`, and the VT speaker silenced when vt is set. Text longer than 63
// bytes is cut.
void armTerminalRestore(int ttyFd, int outFd, const termios& saved, std::string_view text, bool vt);
// The terminal was restored the ordinary way; the emergency paths do nothing.
void disarmTerminalRestore();

// Ends the process by the signal with its default action, as if no handler
// had been installed. For main, after the unwinding a request to end began.
[[noreturn]] void reraiseSignal(int sig);

}  // namespace talvex
