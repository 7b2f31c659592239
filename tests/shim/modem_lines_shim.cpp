// Test-only: modem status lines for a pseudo-terminal, which has none.
// Loaded into a process (LD_PRELOAD for the benchmark, linked into the unit
// test binary), it answers TIOCMGET, TIOCGICOUNT and TIOCMIWAIT for the one
// device that the control file named by $TALVEX_MODEM_LINES names, from what
// that file says (see modem_lines.h); every other call goes to the system.
// Like a serial driver it fails with EIO once the device is hung up, and
// TIOCMIWAIT returns on a change of the lines asked for, on a hang-up (EIO)
// and on a signal whose handler has no SA_RESTART (EINTR). Never installed.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "modem_lines.h"

namespace {

using talvex::shim::ModemLines;

using IoctlFunction = int (*)(int, unsigned long, ...);

std::atomic<int> waiters{0};

IoctlFunction systemIoctl() {
    static const IoctlFunction next = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return next;
}

bool readControl(const char* path, ModemLines& lines) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    std::size_t n = 0;
    ssize_t got;
    while (n < sizeof text - 1 && (got = ::read(fd, text + n, sizeof text - 1 - n)) > 0)
        n += static_cast<std::size_t>(got);
    ::close(fd);
    text[n] = '\0';
    return lines.parse(text);
}

// The control file, when it names the device fd is open on.
bool servedLines(int fd, const char* control, ModemLines& lines) {
    if (control == nullptr || *control == '\0' || !readControl(control, lines)) return false;
    struct stat device {
    }, named{};
    if (::fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode)) return false;
    return ::stat(lines.tty.c_str(), &named) == 0 && S_ISCHR(named.st_mode) &&
           named.st_rdev == device.st_rdev;
}

bool hungUp(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int fail(int error) {
    errno = error;
    return -1;
}

bool changed(const ModemLines& a, const ModemLines& b, int mask) {
    return ((mask & TIOCM_DSR) && a.dsrChanges != b.dsrChanges) ||
           ((mask & TIOCM_CTS) && a.ctsChanges != b.ctsChanges) ||
           ((mask & TIOCM_CD) && a.cdChanges != b.cdChanges) ||
           ((mask & TIOCM_RNG) && a.riChanges != b.riChanges);
}

// Whether a driver's wait would go on after the signal that just
// interrupted it: the kernel restarts it when that signal's handler was
// installed with SA_RESTART. Which signal came cannot be told here, so the
// wait goes on when every signal this thread lets in and handles has
// SA_RESTART; exact in a thread that lets in one handled signal, as the
// line watch's helper does. (poll() itself is never restarted.)
bool restartedBySignal() {
    sigset_t blocked;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0) return false;
    bool handled = false;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (sigismember(&blocked, sig) == 1 || sigaction(sig, nullptr, &action) != 0) continue;
        if ((action.sa_flags & SA_SIGINFO) == 0 &&
            (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN))
            continue;
        if ((action.sa_flags & SA_RESTART) == 0) return false;
        handled = true;
    }
    return handled;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int waitForChange(int fd, const char* control, int mask, const ModemLines& start) {
    const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify < 0) return -1;
    if (::inotify_add_watch(notify, folderOf(control).c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        ::close(notify);
        return fail(EIO);
    }
    waiters.fetch_add(1);
    int result = 0;
    for (;;) {
        ModemLines now;
        if (!readControl(control, now)) {
            result = fail(EIO);
            break;
        }
        if (changed(start, now, mask)) break;
        pollfd fds[2] = {{notify, POLLIN, 0}, {fd, 0, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR && restartedBySignal()) continue;
            result = fail(errno);  // EINTR: a signal came
            break;
        }
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            result = fail(EIO);
            break;
        }
        char events[4096];
        while (::read(notify, events, sizeof events) > 0) {
        }
    }
    waiters.fetch_sub(1);
    const int saved = errno;
    ::close(notify);
    errno = saved;
    return result;
}

}  // namespace

extern "C" {

// How many threads are inside TIOCMIWAIT now, for tests that stop one there.
int talvex_modem_lines_waiters() { return waiters.load(); }

int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list rest;
    va_start(rest, request);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    if (request != TIOCMGET && request != TIOCGICOUNT && request != TIOCMIWAIT)
        return systemIoctl()(fd, request, argument);
    const char* control = std::getenv(talvex::shim::controlVariable);
    ModemLines lines;
    if (!servedLines(fd, control, lines)) return systemIoctl()(fd, request, argument);
    if (hungUp(fd)) return fail(EIO);

    if (request == TIOCMGET) {
        *static_cast<int*>(argument) = TIOCM_DTR | TIOCM_RTS | (lines.dsr ? TIOCM_DSR : 0) |
                                       (lines.cts ? TIOCM_CTS : 0) | (lines.cd ? TIOCM_CD : 0) |
                                       (lines.ri ? TIOCM_RNG : 0);
        return 0;
    }
    if (request == TIOCGICOUNT) {
        if (const int error = talvex::shim::errnoNamed(lines.icount); error != 0)
            return fail(error < 0 ? EINVAL : error);
        serial_icounter_struct counts{};
        counts.dsr = static_cast<int>(lines.dsrChanges);
        counts.cts = static_cast<int>(lines.ctsChanges);
        counts.dcd = static_cast<int>(lines.cdChanges);
        counts.rng = static_cast<int>(lines.riChanges);
        *static_cast<serial_icounter_struct*>(argument) = counts;
        return 0;
    }
    // TIOCMIWAIT: the argument is the mask itself.
    if (lines.wait == "spurious") return 0;
    if (const int error = talvex::shim::errnoNamed(lines.wait); error != 0)
        return fail(error < 0 ? EINVAL : error);
    return waitForChange(fd, control, static_cast<int>(reinterpret_cast<long>(argument)), lines);
}

}  // extern "C"
