#include "os/linux_line_watch.h"

#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

namespace talvex {

namespace {

// Sent to the helper to end its wait. Closing the descriptor does not end a
// TIOCMIWAIT (the call holds the file), and nothing else does everywhere;
// a signal whose handler was installed without SA_RESTART makes it return
// EINTR on every driver. The helper is the only thread that lets it in.
constexpr int stopSignal = SIGURG;

void ignoreStop(int) {}

// As ps and /proc show the helper.
constexpr const char* threadName = "line-watch";

void installStopHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = ignoreStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
        sigaction(stopSignal, &action, nullptr);
    });
}

}  // namespace

std::optional<LineChanges> lineChanges(int fd) {
    serial_icounter_struct counts{};
    int result;
    do {
        result = ioctl(fd, TIOCGICOUNT, &counts);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return std::nullopt;
    return LineChanges{counts.dsr, counts.cts};
}

std::unique_ptr<LineWatch> LineWatch::start(int fd, LineChanges since) {
    installStopHandler();
    const int event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event < 0) return nullptr;
    std::unique_ptr<LineWatch> watch(new LineWatch(fd, event, since));
    // The helper starts with every signal blocked, so that the process's
    // signals go to the main thread, and lets in only its own.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        watch->thread_ = std::thread([w = watch.get()] { w->run(); });
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!watch->thread_.joinable()) return nullptr;
    return watch;
}

LineWatch::LineWatch(int fd, int event, LineChanges since)
    : device_(fd), event_(event), since_(since) {}

LineWatch::~LineWatch() {
    if (thread_.joinable()) {
        stop_.store(true);
        // A signal that comes just before the helper enters its wait is
        // spent before the wait begins: send it again until the helper
        // says it is done.
        std::unique_lock lock(mutex_);
        std::chrono::microseconds pause(200);
        while (!done_) {
            pthread_kill(thread_.native_handle(), stopSignal);
            finished_.wait_for(lock, pause);
            pause = std::min(pause * 2, std::chrono::microseconds(50'000));
        }
        lock.unlock();
        thread_.join();
    }
    ::close(event_);
}

bool LineWatch::take() {
    std::uint64_t count = 0;
    return ::read(event_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

void LineWatch::signal() {
    const std::uint64_t one = 1;
    while (::write(event_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// The helper. The counts are compared before every wait, so a change that
// comes between two waits (or before the first) is signalled too, and
// never only counted; every return of the wait is signalled as well.
void LineWatch::run() {
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, stopSignal);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    pthread_setname_np(pthread_self(), threadName);

    LineChanges seen = since_;
    bool woke = false;         // the last wait returned: the lines changed
    bool interrupted = false;  // it was ended by a signal, not the stop
    int emptyWakes = 0;
    while (!stop_.load()) {
        const std::optional<LineChanges> now = lineChanges(device_);
        if (!now) break;
        const bool changed = *now != seen;
        if (changed || woke || interrupted) signal();
        if (changed) {
            seen = *now;
            emptyWakes = 0;
        } else if (woke && ++emptyWakes >= maxEmptyWakes) {
            break;  // a driver whose wait does not wait
        }
        woke = interrupted = false;
        if (ioctl(device_, TIOCMIWAIT, static_cast<unsigned long>(TIOCM_DSR | TIOCM_CTS)) == 0)
            woke = true;
        else if (errno == EINTR)
            interrupted = true;
        else
            break;  // ENOTTY, EINVAL: not supported; EIO: hung up
    }
    if (!stop_.load()) {
        ended_.store(true);
        signal();
    }
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    finished_.notify_all();
}

}  // namespace talvex
