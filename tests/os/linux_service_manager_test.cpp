// Telling the service manager how the program is: the datagrams as a
// manager's socket of the test's own receives them, from the notifier and
// from the platform with NOTIFY_SOCKET set.
#include "os/linux_service_manager.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/linux_event_log.h"
#include "os/linux_platform.h"
#include "os/pty_session.h"
#include "os/scratch_dir.h"

namespace talvex {
namespace {

using testing::PtySession;
using testing::ScratchDir;

constexpr Micros second = 1'000'000;

// The manager's end: a datagram socket bound to a path or, for a name
// starting with '@', to an abstract name.
class ManagerSocket {
public:
    explicit ManagerSocket(const std::string& address) : address_(address) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        socklen_t length;
        if (address[0] == '@') {
            std::memcpy(a.sun_path + 1, address.data() + 1, address.size() - 1);
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
        } else {
            std::strncpy(a.sun_path, address.c_str(), sizeof a.sun_path - 1);
            length = sizeof a;
        }
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), length), 0) << std::strerror(errno);
    }
    ~ManagerSocket() { ::close(fd_); }

    const std::string& address() const { return address_; }
    int fd() const { return fd_; }

    // The next datagram already queued, if any: a datagram to a local
    // socket is queued by the time sendto() returns.
    std::optional<std::string> take() {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> takeAll() {
        std::vector<std::string> all;
        while (auto d = take()) all.push_back(*d);
        return all;
    }

private:
    std::string address_;
    int fd_ = -1;
};

// NOTIFY_SOCKET as a test sets it, put back afterwards.
class NotifySocketVariable {
public:
    NotifySocketVariable() {
        if (const char* v = std::getenv("NOTIFY_SOCKET")) saved_ = v;
    }
    ~NotifySocketVariable() {
        if (saved_)
            ::setenv("NOTIFY_SOCKET", saved_->c_str(), 1);
        else
            ::unsetenv("NOTIFY_SOCKET");
    }

private:
    std::optional<std::string> saved_;
};

using Datagrams = std::vector<std::string>;

TEST(ServiceNotifier, OnlyWhereNotifySocketNamesOne) {
    NotifySocketVariable keep;
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(ServiceNotifier::fromEnvironment(), nullptr);
    ::setenv("NOTIFY_SOCKET", "", 1);
    EXPECT_EQ(ServiceNotifier::fromEnvironment(), nullptr);
    ::setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
    auto notifier = ServiceNotifier::fromEnvironment();
    ASSERT_NE(notifier, nullptr);
    EXPECT_EQ(notifier->address(), "/run/systemd/notify");
}

TEST(ServiceNotifier, ReadyWithTheFirstLineOfTheWatchAndEachNewLineOnce) {
    ScratchDir dir;
    ManagerSocket manager(dir / "notify");
    ServiceNotifier n(manager.address());

    n.status("starting: the modem on /dev/ttyS0 is away since 10:00", false, 0);
    EXPECT_EQ(manager.takeAll(),
              Datagrams{"STATUS=starting: the modem on /dev/ttyS0 is away since 10:00\n"});
    n.status("starting: the modem on /dev/ttyS0 is away since 10:00", false, second);
    EXPECT_EQ(manager.takeAll(), Datagrams{}) << "the same line again";

    n.status("watching /dev/ttyS0, 0 calls", true, 2 * second);
    EXPECT_EQ(manager.takeAll(), Datagrams{"READY=1\nSTATUS=watching /dev/ttyS0, 0 calls\n"});
    n.status("paging for call 1", true, 3 * second);
    n.status("watching /dev/ttyS0, 1 call", true, 4 * second);
    EXPECT_EQ(manager.takeAll(),
              (Datagrams{"STATUS=paging for call 1\n", "STATUS=watching /dev/ttyS0, 1 call\n"}));
    // A device named with a line feed (TALVEX_COM1 is the user's) says
    // nothing else to the manager.
    n.status("watching /dev/x\nSTOPPING=1, 1 call", true, 5 * second);
    EXPECT_EQ(manager.takeAll(), Datagrams{"STATUS=watching /dev/x\\x0ASTOPPING=1, 1 call\n"});
}

// A keep-alive comes only from a wakeup, and from no more than one of them
// every five seconds: before the watch it extends the start-up's time, once
// ready it is the watchdog's.
TEST(ServiceNotifier, KeepAlivesFromTheWakeupsAtMostEveryFiveSeconds) {
    ScratchDir dir;
    ManagerSocket manager(dir / "notify");
    ServiceNotifier n(manager.address());
    const std::string extend = "EXTEND_TIMEOUT_USEC=180000000\n";

    n.alive(100 * second);
    EXPECT_EQ(manager.takeAll(), Datagrams{extend});
    n.alive(101 * second);
    n.alive(105 * second - 1);
    EXPECT_EQ(manager.takeAll(), Datagrams{});
    n.alive(105 * second);
    EXPECT_EQ(manager.takeAll(), Datagrams{extend});

    n.status("watching /dev/ttyS0, 0 calls", true, 106 * second);
    n.alive(107 * second);
    EXPECT_EQ(manager.takeAll(), Datagrams{"READY=1\nSTATUS=watching /dev/ttyS0, 0 calls\n"});
    n.alive(110 * second);
    EXPECT_EQ(manager.takeAll(), Datagrams{"WATCHDOG=1\n"});
    // A minute's wait until the next change of the clock: the next wakeup.
    n.alive(170 * second);
    EXPECT_EQ(manager.takeAll(), Datagrams{"WATCHDOG=1\n"});
}

TEST(ServiceNotifier, TheWatchdogIsWatchdogUsecForThisProcessOnly) {
    struct Case {
        const char* usec;
        const char* pid;  // "self": this process's
        Micros expected;
    };
    const Case cases[] = {
        {"10000000", nullptr, 10 * second},
        {"120000000", "self", 120 * second},
        {"10000000", "1", 0},
        {"10000000", "x", 0},
        {nullptr, nullptr, 0},
        {"", nullptr, 0},
        {"0", nullptr, 0},
        {"-5", nullptr, 0},
        {"10s", nullptr, 0},
        {" 10", nullptr, 0},
        {"99999999999999999999", nullptr, 0},
    };
    const long self = 4242;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.usec ? c.usec : "(unset)") + " " + (c.pid ? c.pid : "(unset)"));
        const std::string pid = c.pid && std::string(c.pid) == "self" ? "4242" : "";
        EXPECT_EQ(ServiceNotifier::watchdogOf(c.usec, pid.empty() ? c.pid : pid.c_str(), self),
                  c.expected);
    }
}

// An idle watch as the platform runs it, in virtual time: each wait ends
// at the program's next minute (a few milliseconds late, as a real wakeup
// is) or earlier where the notifier says, and every wait that ends is a
// wakeup. The keep-alives reach a manager's socket of the test's own.
struct IdleRun {
    int wakeups = 0;
    std::vector<Micros> keepAlives;  // when each WATCHDOG=1 went
};

IdleRun runIdle(ManagerSocket& manager, Micros watchdog, Micros length) {
    ServiceNotifier n(manager.address(), watchdog);
    IdleRun run;
    Micros now = 1'000;
    n.status("watching /dev/ttyS0, 0 calls", true, now);
    n.alive(now);
    manager.takeAll();
    Micros minute = 60 * second;
    const Micros late[] = {1'000, 7'000, 2'500, 40'000, 0, 15'000};
    while (now < length) {
        const Micros wake = n.wakeBy(minute);
        EXPECT_GT(wake, now) << "a wait that does not wait";
        now = wake == minute ? minute + late[run.wakeups % 6] : wake;
        ++run.wakeups;
        n.alive(now);
        for (const std::string& d : manager.takeAll()) {
            EXPECT_EQ(d, "WATCHDOG=1\n");
            run.keepAlives.push_back(now);
        }
        if (now >= minute) minute += 60 * second;
    }
    return run;
}

TEST(ServiceNotifier, AWatchdogIsKeptAliveAtHalfItsIntervalWithoutWakingAnIdleWatchMore) {
    ScratchDir dir;
    ManagerSocket manager(dir / "notify");
    struct Case {
        Micros watchdog;
        int wakeupsIn10Minutes;
    };
    // Without a watchdog, and with one of two minutes or more, the idle
    // watch wakes once a minute and each wakeup carries a keep-alive; with
    // ten seconds it wakes every five.
    const Case cases[] = {{0, 10}, {120 * second, 10}, {180 * second, 10}, {10 * second, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.watchdog);
        const IdleRun run = runIdle(manager, c.watchdog, 600 * second);
        EXPECT_NEAR(run.wakeups, c.wakeupsIn10Minutes, 1);
        EXPECT_EQ(run.keepAlives.size(), static_cast<std::size_t>(run.wakeups));
        if (c.watchdog == 0) continue;
        Micros last = 1'000;
        for (Micros at : run.keepAlives) {
            EXPECT_LE(at - last, c.watchdog / 2 + c.watchdog / 8) << "at " << at;
            last = at;
        }
    }
}

// Keep-alives come from wakeups, at most every five seconds or every half
// of a shorter watchdog; the first wait with a watchdog ends at once for
// the first one.
TEST(ServiceNotifier, AShortWatchdogIsKeptAliveFromEveryHalfOfIt) {
    ScratchDir dir;
    ManagerSocket manager(dir / "notify");
    ServiceNotifier n(manager.address(), 2 * second);
    n.status("watching /dev/ttyS0, 0 calls", true, 0);
    manager.takeAll();
    EXPECT_LE(n.wakeBy(60 * second), 0);
    n.alive(10 * second);
    EXPECT_EQ(manager.takeAll(), Datagrams{"WATCHDOG=1\n"});
    EXPECT_EQ(n.wakeBy(kForever), 11 * second);
    EXPECT_EQ(n.wakeBy(11 * second + 250'000), 11 * second + 250'000) << "soon enough after";
    EXPECT_EQ(n.wakeBy(10 * second + 300'000), 10 * second + 300'000) << "before it is owed";
    n.alive(10 * second + 999'999);
    EXPECT_EQ(manager.takeAll(), Datagrams{});
    n.alive(11 * second);
    EXPECT_EQ(manager.takeAll(), Datagrams{"WATCHDOG=1\n"});
}

// The end begun: the manager is told once, and the watchdog no longer
// wakes the program (the manager times the end on its own).
TEST(ServiceNotifier, StoppingIsToldOnceAndEndsTheKeepAlives) {
    ScratchDir dir;
    ManagerSocket manager(dir / "notify");
    ServiceNotifier n(manager.address(), 10 * second);
    n.status("watching /dev/ttyS0, 0 calls", true, 0);
    n.alive(second);
    manager.takeAll();
    n.stopping(2 * second);
    n.stopping(3 * second);
    EXPECT_EQ(manager.takeAll(), Datagrams{"STOPPING=1\n"});
    EXPECT_EQ(n.wakeBy(kForever), kForever);
    n.alive(20 * second);
    EXPECT_EQ(manager.takeAll(), Datagrams{});
}

TEST(ServiceNotifier, ReachesAnAbstractSocketNamedWithAnAt) {
    const std::string name = "@talvex-test-notify-" + std::to_string(::getpid());
    ManagerSocket manager(name);
    ServiceNotifier n(name);
    n.status("watching /dev/ttyS0, 0 calls", true, 0);
    EXPECT_EQ(manager.takeAll(), Datagrams{"READY=1\nSTATUS=watching /dev/ttyS0, 0 calls\n"});
}

// The manager's queue full: nothing waits, and what it could not take
// goes with the next datagram.
TEST(ServiceNotifier, WhatAFullSocketCannotTakeGoesWithTheNextDatagram) {
    ScratchDir dir;
    ManagerSocket manager(dir / "notify");
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, manager.address().c_str(), sizeof to.sun_path - 1);
    // Fresh senders until the first datagram of one is refused: then the
    // receiving queue is full, not a sender's buffer.
    std::vector<int> fillers;
    for (bool full = false; !full && fillers.size() < 64;) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        fillers.push_back(fd);
        for (int sent = 0;; ++sent) {
            if (::sendto(fd, "x", 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                1)
                continue;
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            full = sent == 0;
            break;
        }
    }
    ASSERT_LT(fillers.size(), 64u) << "the manager's queue never filled";

    ServiceNotifier n(manager.address());
    std::vector<std::string> failures;
    n.onFailure = [&](const std::string& cause) { failures.push_back(cause); };
    n.status("watching /dev/ttyS0, 0 calls", true, 0);
    Datagrams got = manager.takeAll();
    for (const std::string& d : got) ASSERT_EQ(d, "x");
    n.alive(second);
    EXPECT_EQ(manager.takeAll(),
              Datagrams{"READY=1\nSTATUS=watching /dev/ttyS0, 0 calls\nWATCHDOG=1\n"});
    EXPECT_TRUE(failures.empty()) << failures[0];
    for (int fd : fillers) ::close(fd);
}

TEST(ServiceNotifier, AManagerItCannotReachIsHeardOfOnceWithTheCause) {
    ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir / "gone", "No such file or directory"},
        {"run/notify", "neither an absolute path nor an abstract socket name"},
        {"vsock:2:1234", "neither an absolute path nor an abstract socket name"},
        {"@", "not a socket address"},
    };
    for (const auto& [address, cause] : cases) {
        SCOPED_TRACE(address);
        ServiceNotifier n(address, 10 * second);
        std::vector<std::string> failures;
        n.onFailure = [&](const std::string& c) { failures.push_back(c); };
        n.status("watching /dev/ttyS0, 0 calls", true, 0);
        n.alive(second);
        n.alive(10 * second);
        n.status("paging for call 1", true, 11 * second);
        EXPECT_EQ(failures, std::vector<std::string>{cause});
        // Its watchdog makes no wait end early (one that ended at once
        // would spin): a wait ends at its own moment or, once a keep-alive
        // was tried, half the interval after it.
        EXPECT_GE(n.wakeBy(kForever), 15 * second);
    }
}

// A platform on a terminal, started by the manager at `address` (with a
// watchdog of `watchdogUsec` for this process, when not null): told the
// watch's first status, it waits 20 ms, then `then` runs on it. What the
// child reported, once it has ended with status 0; nullopt when the
// terminal was never asked for its keyboard.
std::optional<std::string> runUnderManager(const std::string& address, const char* watchdogUsec,
                                           std::function<int(LinuxPlatform&)> then) {
    PtySession session(25, 80, [&address, watchdogUsec, &then] {
        ::setenv("NOTIFY_SOCKET", address.c_str(), 1);
        if (watchdogUsec != nullptr) {
            ::setenv("WATCHDOG_USEC", watchdogUsec, 1);
            ::unsetenv("WATCHDOG_PID");
        }
        LinuxPlatform platform;
        platform.reportStatus("watching /dev/ttyS0, 0 calls", true);
        platform.wait(platform.monotonic() + 20'000);
        return then(platform);
    });
    if (!session.answerKeyboardQuery(false)) return std::nullopt;
    const int status = session.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return session.report();
}

// The platform on a terminal, started by a manager: the status it is
// given, and a keep-alive from a wait that ends.
TEST(LinuxPlatform, WithNotifySocketTellsTheManagerTheStatusAndKeepsAliveFromItsWaits) {
    ScratchDir dir;
    ManagerSocket manager(dir / "notify");
    ASSERT_TRUE(runUnderManager(manager.address(), nullptr, [](LinuxPlatform&) { return 0; }));
    EXPECT_EQ(manager.takeAll(),
              (Datagrams{"READY=1\nSTATUS=watching /dev/ttyS0, 0 calls\n", "WATCHDOG=1\n"}));
}

// WATCHDOG_USEC of two seconds: a wait of a minute ends after one for the
// keep-alive. A signal that asks the program to end is told as STOPPING=1.
TEST(LinuxPlatform, AWaitEndsForTheWatchdogAndAnEndSignalIsToldAsStopping) {
    ScratchDir dir;
    ManagerSocket manager(dir / "notify");
    const auto report = runUnderManager(manager.address(), "2000000", [](LinuxPlatform& platform) {
        const Micros begun = platform.monotonic();
        platform.wait(begun + 60 * second);
        PtySession::reportLine(platform.monotonic() - begun < 30 * second ? "cut" : "whole");
        ::kill(::getpid(), SIGTERM);
        platform.wait(platform.monotonic() + 60 * second);
        return platform.endRequested() == SIGTERM ? 0 : 1;
    });
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, "cut\n");
    Datagrams got = manager.takeAll();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], "READY=1\nSTATUS=watching /dev/ttyS0, 0 calls\n");
    EXPECT_EQ(got[1], "WATCHDOG=1\n");
    EXPECT_EQ(got[2], "WATCHDOG=1\n") << "from the wait of a minute";
    EXPECT_EQ(got.back(), "STOPPING=1\n");
    EXPECT_EQ(std::count(got.begin(), got.end(), "STOPPING=1\n"), 1);
}

TEST(LinuxPlatform, AManagerThatCannotBeToldIsLoggedOnce) {
    ScratchDir dir;
    const std::string address = dir / "gone", log = dir / "events.log";
    PtySession session(25, 80, [address, log] {
        ::setenv("NOTIFY_SOCKET", address.c_str(), 1);
        LinuxPlatform platform;
        std::string why;
        platform.setEventLog(LinuxEventLog::open(log, why));
        platform.reportStatus("watching /dev/ttyS0, 0 calls", true);
        platform.wait(platform.monotonic() + 20'000);
        platform.reportStatus("paging for call 1", true);
        return 0;
    });
    ASSERT_TRUE(session.answerKeyboardQuery(false));
    const int status = session.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string text = testing::readAll(log);
    const std::string line =
        " status-not-sent socket=" + address + " cause=\"No such file or directory\"\n";
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find(line), std::string::npos) << text;
}

}  // namespace
}  // namespace talvex
