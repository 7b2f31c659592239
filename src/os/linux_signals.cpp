#include "os/linux_signals.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace talvex {

namespace {

// Shared with the handlers; plain data written before the handlers can see it.
volatile sig_atomic_t endRequest = 0;
volatile sig_atomic_t resizedFlag = 0;
volatile sig_atomic_t continuedFlag = 0;
volatile sig_atomic_t dying = 0;
volatile sig_atomic_t graceStarted = 0;
unsigned endGraceSeconds = SignalWatch::endGrace;
int pipeWrite = -1;

struct EmergencyRestore {
    volatile sig_atomic_t armed = 0;
    int ttyFd = -1;
    int outFd = -1;
    termios saved{};
    char text[64] = {};
    std::size_t length = 0;
    bool vt = false;
};
EmergencyRestore emergency;
bool atexitRegistered = false;

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int endSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

void wake() {
    const int saved = errno;
    if (pipeWrite >= 0) {
        const char byte = 0;
        [[maybe_unused]] ssize_t ignored =
            ::write(pipeWrite, &byte, 1);  // full pipe: already awake
    }
    errno = saved;
}

// Async-signal-safe: write(), tcsetattr() and ioctl() only.
void restoreInHandler() {
    if (!emergency.armed) return;
    emergency.armed = 0;
    const int saved = errno;
    std::size_t done = 0;
    while (done < emergency.length) {
        const ssize_t n = ::write(emergency.outFd, emergency.text + done, emergency.length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO after a hang-up: nothing left to restore on screen
        }
    }
    if (emergency.vt) ioctl(emergency.ttyFd, KIOCSOUND, 0);
    tcsetattr(emergency.ttyFd, TCSANOW, &emergency.saved);
    errno = saved;
}

void dieBy(int sig) {
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

void onFatal(int sig) {
    if (dying) {  // faulted again while restoring
        dieBy(sig);
        return;
    }
    dying = 1;
    restoreInHandler();
    dieBy(sig);
}

void onEnd(int sig) {
    if (endRequest != 0) {
        // Asked again while it ends (two SIGTERMs at once, a stop and a
        // hang-up): the ending goes on, the line closed and the lock
        // removed, but only for its grace.
        if (!graceStarted) {
            graceStarted = 1;
            alarm(endGraceSeconds);
        }
        return;
    }
    endRequest = sig;
    wake();
}

// The grace after a second request is over and the program has not ended:
// it is stuck, and ends now as the first request asked.
void onGraceOver(int sig) {
    if (!graceStarted) {
        dieBy(sig);  // an alarm of someone else's: its default action
        return;
    }
    dying = 1;
    restoreInHandler();
    dieBy(endRequest != 0 ? static_cast<int>(endRequest) : sig);
}

void onResize(int) {
    resizedFlag = 1;
    wake();
}

void onContinue(int) {
    continuedFlag = 1;
    wake();
}

void restoreAtExit() {
    // exit() called without unwinding to the platform's destructor.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    restoreInHandler();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

SignalWatch::SignalWatch(unsigned endGraceSecondsGiven, bool interruptEnds) {
    if (pipeWrite >= 0) throw std::logic_error("one SignalWatch per process");
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("cannot create signal pipe: ") + std::strerror(errno));
    }
    pipeRead_ = fds[0];
    pipeWrite = fds[1];
    endRequest = 0;
    resizedFlag = 0;
    continuedFlag = 0;
    dying = 0;
    graceStarted = 0;
    endGraceSeconds = endGraceSecondsGiven;

    auto install = [this](int sig, void (*handler)(int), int flags) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigfillset(&action.sa_mask);
        action.sa_flags = flags;
        if (sigaction(sig, &action, &previous_[sig]) == 0) installed_[sig] = true;
    };
    for (int sig : endSignals) install(sig, onEnd, SA_RESTART);
    for (int sig : fatalSignals) install(sig, onFatal, SA_RESETHAND);
    install(SIGALRM, onGraceOver, SA_RESTART);
    install(SIGWINCH, onResize, SA_RESTART);
    install(SIGCONT, onContinue, SA_RESTART);
    // With ISIG off, Ctrl+C and Ctrl+Z arrive as keys; these come only from
    // outside and must not stop a watch that runs unattended.
    if (interruptEnds) {
        install(SIGINT, onEnd, SA_RESTART);
    } else {
        install(SIGINT, SIG_IGN, 0);
        install(SIGTSTP, SIG_IGN, 0);
    }
    install(SIGPIPE, SIG_IGN, 0);
    // A file-size limit reached by the log: the write fails and the line is
    // counted as lost, as on a full disk, rather than the watch killed.
    install(SIGXFSZ, SIG_IGN, 0);
    if (!atexitRegistered) {
        atexitRegistered = true;
        std::atexit(restoreAtExit);
    }
}

SignalWatch::~SignalWatch() {
    if (graceStarted) alarm(0);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (installed_[sig]) sigaction(sig, &previous_[sig], nullptr);
    }
    const int write = pipeWrite;
    pipeWrite = -1;
    ::close(write);
    ::close(pipeRead_);
}

void SignalWatch::drain() {
    char bytes[64];
    while (::read(pipeRead_, bytes, sizeof bytes) > 0) {
    }
}

int SignalWatch::endSignal() const { return endRequest; }

bool SignalWatch::takeResized() {
    if (!resizedFlag) return false;
    resizedFlag = 0;
    return true;
}

bool SignalWatch::takeContinued() {
    if (!continuedFlag) return false;
    continuedFlag = 0;
    return true;
}

void armTerminalRestore(int ttyFd, int outFd, const termios& saved, std::string_view text,
                        bool vt) {
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    emergency.ttyFd = ttyFd;
    emergency.outFd = outFd;
    emergency.saved = saved;
    emergency.length = std::min(text.size(), sizeof emergency.text - 1);
    std::memcpy(emergency.text, text.data(), emergency.length);
    emergency.vt = vt;
    emergency.armed = 1;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void disarmTerminalRestore() { emergency.armed = 0; }

void reraiseSignal(int sig) {
    dieBy(sig);
    // Default action was to ignore (cannot happen for the signals we pass).
    std::_Exit(128 + sig);
}

}  // namespace talvex
