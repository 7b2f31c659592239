// Telling the service manager how the program is, in its notification
// protocol (sd_notify(3)): datagrams of NAME=value lines to the AF_UNIX
// socket that NOTIFY_SOCKET names, a path or, with a leading '@', a name in
// the abstract namespace. Without NOTIFY_SOCKET there is nothing to tell.
//
// What is said: READY=1 once the watch has begun, STATUS= whenever the
// status line changes, STOPPING=1 once the program begins to end, and from
// the program's wakeups a keep-alive at most every keepAliveEvery:
// WATCHDOG=1 once ready, EXTEND_TIMEOUT_USEC= while the start-up still goes
// on (a modem away at start-up may keep it going for long, a wakeup a
// second). A program that stops waking stops sending either.
//
// With a watchdog (WATCHDOG_USEC, for this process when WATCHDOG_PID says
// so) a keep-alive is owed every half of its interval: wakeBy() tells the
// wait when to end for it. A wakeup the program has anyway a little after
// that moment carries it instead, so that a watchdog of two minutes or
// more, whose half is the idle program's minute, costs no wakeup of its
// own. Nothing here blocks; what the socket cannot take now goes with the
// next datagram.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "seam/platform.h"

namespace talvex {

class ServiceNotifier {
public:
    static constexpr Micros keepAliveEvery = 5'000'000;
    // How long the start-up may go on after each keep-alive before it.
    static constexpr Micros startUpExtension = 180'000'000;

    // The socket that NOTIFY_SOCKET names, with the watchdog of
    // WATCHDOG_USEC; none when NOTIFY_SOCKET is unset or empty.
    static std::unique_ptr<ServiceNotifier> fromEnvironment();
    // The watchdog's interval that WATCHDOG_USEC and WATCHDOG_PID (either
    // may be null) give this process, `pid`: 0 for none (unset, not a
    // positive number of microseconds, or another process's).
    static Micros watchdogOf(const char* usec, const char* watchdogPid, long pid);
    // To the socket at `address`: an absolute path, or '@' and an abstract
    // name. Any other address (a relative path, another kind of socket) is
    // one the program cannot reach: nothing is sent, and the first report
    // says why. `watchdog`: the watchdog's interval, 0 for none.
    explicit ServiceNotifier(std::string address, Micros watchdog = 0);
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    const std::string& address() const { return address_; }

    // The status line now, and whether the watch has begun; `now` is the
    // monotonic time. Sent when it differs from the last one sent.
    void status(const std::string& text, bool watching, Micros now);
    // The program has woken up at monotonic `now`.
    void alive(Micros now);
    // The program begins to end: STOPPING=1, once.
    void stopping(Micros now);
    // When a wait that would end at `wake` (kForever: at an arrival only)
    // must end instead for the watchdog's next keep-alive: `wake` itself
    // without a watchdog, or when it comes before that keep-alive is owed
    // or soon enough after it (within a quarter of its half interval).
    Micros wakeBy(Micros wake) const;
    Micros watchdog() const { return watchdog_; }

    // Heard once, with the cause, the first time a datagram cannot be sent
    // for another reason than a full socket.
    std::function<void(const std::string& cause)> onFailure;

private:
    void flush(Micros now, bool keepAlive);
    Micros keepAliveInterval() const;
    void fail(const std::string& cause);

    std::string address_;
    Micros watchdog_ = 0;
    sockaddr_un socketAddress_{};
    socklen_t socketAddressLength_ = 0;
    int fd_ = -1;
    std::string unusable_;  // why the address cannot be reached, if so
    bool failed_ = false;

    bool ready_ = false;      // READY=1 was sent
    bool readyOwed_ = false;  // the watch has begun; READY=1 not yet sent
    bool stoppingOwed_ = false;
    bool stoppingSent_ = false;
    std::string sentStatus_;
    std::optional<std::string> statusOwed_;
    Micros lastKeepAlive_ = 0;
    bool keptAlive_ = false;  // a keep-alive was tried at lastKeepAlive_
};

}  // namespace talvex
