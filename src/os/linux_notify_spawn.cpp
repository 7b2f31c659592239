#include "os/linux_notify_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "os/linux_clock.h"

namespace talvex {
namespace {

// What the kernel sends the leader when the watcher (the thread that forked
// it) is gone.
constexpr int kWatcherGone = SIGUSR1;

// Everything below runs in forked children of a process that may have
// other threads: system calls only, nothing that allocates or locks
// (monotonicMicros() is a clock_gettime and nothing else).

[[noreturn]] void failWith(int report, int error) {
    ssize_t n;
    do {
        n = ::write(report, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::_exit(127);
}

// The descriptors from `first` to `last`, both included.
void closeRange(int first, int last) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) ==
        0)
        return;
#endif
    rlimit limit{};
    int end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                  ? static_cast<int>(limit.rlim_cur)
                  : 65536;
    if (last < end) end = last + 1;
    for (int fd = first; fd < end; ++fd) ::close(fd);
}

// The program itself, in the leader's group: its standard files, nothing
// else of the watcher's, default signals, and exec.
[[noreturn]] void execProgram(const NotifySpawn& spawn, int report) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
    const int in = ::open("/dev/null", O_RDONLY);
    const int null = spawn.out < 0 || spawn.err < 0 ? ::open("/dev/null", O_WRONLY) : -1;
    if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) failWith(report, errno);
    if (::dup2(spawn.out >= 0 ? spawn.out : null, STDOUT_FILENO) < 0) failWith(report, errno);
    if (::dup2(spawn.err >= 0 ? spawn.err : null, STDERR_FILENO) < 0) failWith(report, errno);
    // The report's descriptor closes itself at the exec.
    if (report > STDERR_FILENO + 1) closeRange(STDERR_FILENO + 1, report - 1);
    closeRange(report + 1, INT_MAX);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(spawn.path, spawn.argv, spawn.envp);
    failWith(report, errno);
}

// Ends the leader as the program ended.
[[noreturn]] void endAs(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // The program's own core, if any, is the one that tells.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        ::sigaction(sig, &defaults, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        ::kill(::getpid(), sig);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::_exit(128 + sig);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// The leader: every signal blocked (as forked), so that none of the
// watcher's handlers can run here; it waits for the program's end and for
// the watcher's.
[[noreturn]] void lead(const NotifySpawn& spawn, pid_t watcher, int report) {
    if (::setsid() < 0) failWith(report, errno);
    if (::prctl(PR_SET_PDEATHSIG, kWatcherGone) != 0) failWith(report, errno);
    // Gone already, before the kernel was asked to tell.
    bool gone = ::getppid() != watcher;
    const pid_t program = ::fork();
    if (program < 0) failWith(report, errno);
    if (program == 0) execProgram(spawn, report);
    // The leader keeps nothing open: not the report (the program's exec
    // closes the last copy), not the output pipes, and above all not the
    // watcher's serial line or terminal, which a watcher started again
    // must be able to open.
    closeRange(0, INT_MAX);

    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGCHLD);
    sigaddset(&wanted, kWatcherGone);
    Micros killAt = 0;
    if (gone) {
        ::kill(0, SIGTERM);  // its own stays blocked, and is never taken
        killAt = monotonicMicros() + spawn.killAfter;
    }
    for (;;) {
        int status = 0;
        if (::waitpid(program, &status, WNOHANG) == program) {
            // Without a watcher nothing else ends what the program left.
            if (gone) ::kill(0, SIGKILL);
            endAs(status);
        }
        timespec left{};
        timespec* timeout = nullptr;
        if (gone) {
            const Micros rest = killAt - monotonicMicros();
            if (rest <= 0) ::kill(0, SIGKILL);
            left.tv_sec = static_cast<time_t>(rest / 1'000'000);
            left.tv_nsec = static_cast<long>(rest % 1'000'000) * 1000;
            timeout = &left;
        }
        siginfo_t info{};
        const int sig = ::sigtimedwait(&wanted, &info, timeout);
        if (sig == kWatcherGone && !gone && ::getppid() != watcher) {
            gone = true;
            ::kill(0, SIGTERM);
            killAt = monotonicMicros() + spawn.killAfter;
        }
    }
}

}  // namespace

int spawnNotifyProgram(const NotifySpawn& spawn, pid_t& leader) {
    // Told by the program's exec (nothing: it ran) or by whatever failed
    // before it (an errno).
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t watcher = ::getpid();
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        lead(spawn, watcher, report[1]);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return forkError;
    }
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n != static_cast<ssize_t>(sizeof error)) {
        leader = child;
        return 0;
    }
    // Nothing runs: the leader ends at once (with the program, if it was
    // started), and is reaped here.
    pid_t got;
    do {
        got = ::waitpid(child, nullptr, 0);
    } while (got < 0 && errno == EINTR);
    return error;
}

}  // namespace talvex
