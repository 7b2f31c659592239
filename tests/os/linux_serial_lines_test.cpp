// The modem lines of a serial port watched by the helper thread: a
// pseudo-terminal given DSR, CTS and the driver's calls by the modem-lines
// shim (tests/shim), which this binary is linked with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "os/linux_line_watch.h"
#include "os/linux_platform.h"
#include "os/linux_serial.h"
#include "os/pty_pair.h"
#include "os/pty_session.h"
#include "os/scratch_dir.h"
#include "shim/modem_lines.h"

extern "C" int talvex_modem_lines_waiters();

namespace talvex {
namespace {

using shim::ModemLines;
using testing::ScratchDir;
using testing::withinTime;

// Far beyond what any of the waits below takes on a busy machine: reached
// only when what is waited for never comes.
constexpr int patienceMs = 20'000;

bool readable(int fd, int timeoutMs = patienceMs) {
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0;
}

// Until some thread waits inside TIOCMIWAIT (want 1) or none does (0).
bool helperWaits(int want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    while (talvex_modem_lines_waiters() != want) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

class ModemLinesOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        master = pty.master();
        lines.tty = pty.path();
        control = dir / "lines";
        ASSERT_TRUE(lines.writeTo(control));
        ASSERT_EQ(setenv(shim::controlVariable, control.c_str(), 1), 0);
    }
    void TearDown() override { unsetenv(shim::controlVariable); }

    std::unique_ptr<LinuxSerialDevice> open() {
        OpenFailure why;
        auto device = LinuxSerialDevice::open(lines.tty, 2400, why, dir / "lock");
        EXPECT_NE(device, nullptr) << why.cause;
        return device;
    }
    void set(bool dsr, bool cts) {
        lines.set(dsr, cts);
        ASSERT_TRUE(lines.writeTo(control));
    }
    void hangUp() {
        close(master);
        master = -1;
    }

    ScratchDir dir;
    PtyPair pty;
    int master = -1;
    ModemLines lines;
    std::string control;
};

TEST_F(ModemLinesOnPty, LinesAreWatchedNotReadEverySecondAndDsrGoingOffIsTheModemGone) {
    auto device = open();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->dsr());
    EXPECT_TRUE(device->watchingLines());
    // Read once more a second after the opening, then never while the
    // helper waits.
    EXPECT_LE(device->lineCheckDue(), monotonicMicros() + LinuxSerialDevice::lineCheckInterval);
    device->checkLines(device->lineCheckDue());
    EXPECT_EQ(device->lineCheckDue(), kForever) << "nothing to read while the helper waits";
    ASSERT_TRUE(helperWaits(1));

    // CTS off: the wait wakes, the lines are read, the modem is still there.
    set(true, false);
    ASSERT_TRUE(readable(device->lineWatchFd()));
    device->checkLines(monotonicMicros());
    EXPECT_FALSE(device->gone());
    EXPECT_FALSE(device->cts());
    EXPECT_FALSE(device->awaitingLines()) << "a change of CTS wakes the wait: no polling for it";
    EXPECT_FALSE(readable(device->lineWatchFd(), 0)) << "taken";

    // DSR off after it was on, while the helper waits again (a change
    // before its wait begins would be the next wait's to miss: the wait
    // reports changes after it begins): gone, at the wake and not a
    // second later.
    ASSERT_TRUE(helperWaits(1));
    set(false, false);
    ASSERT_TRUE(readable(device->lineWatchFd()));
    device->checkLines(monotonicMicros());
    EXPECT_TRUE(device->gone());
    EXPECT_EQ(device->lineWatchFd(), -1);
    device.reset();
    EXPECT_TRUE(helperWaits(0));
}

TEST_F(ModemLinesOnPty, DsrComingOnWakesACallerWaitingForIt) {
    set(false, true);  // the modem is off when the port is opened
    auto device = open();
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->dsr());
    EXPECT_FALSE(device->awaitingLines()) << "the change wakes the wait: no 20 ms polling";
    ASSERT_TRUE(helperWaits(1));
    set(true, true);
    ASSERT_TRUE(readable(device->lineWatchFd()));
    device->checkLines(monotonicMicros());
    EXPECT_TRUE(device->dsr());
    EXPECT_FALSE(device->gone()) << "DSR was never on before: its being off was no loss";
}

// A change that comes after the helper has looked at the counts but before
// the driver's wait has begun is counted before that wait and does not end
// it (here: the line changes and its count stays). The lines are read once
// more a second after the opening and after each change, and that reading
// finds it.
TEST_F(ModemLinesOnPty, AChangeTheWaitMissesIsReadASecondAfterTheLastWake) {
    for (bool afterAChange : {false, true}) {
        SCOPED_TRACE(afterAChange ? "after a change" : "after the opening");
        set(true, true);
        auto device = open();
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->dsr());
        if (afterAChange) {
            device->checkLines(device->lineCheckDue());
            ASSERT_EQ(device->lineCheckDue(), kForever);
            ASSERT_TRUE(helperWaits(1));
            set(true, false);
            ASSERT_TRUE(readable(device->lineWatchFd()));
            const Micros woken = monotonicMicros();
            device->checkLines(woken);
            EXPECT_EQ(device->lineCheckDue(), woken + LinuxSerialDevice::lineCheckInterval);
        }
        ASSERT_TRUE(helperWaits(1));
        lines.dsr = false;  // not counted
        ASSERT_TRUE(lines.writeTo(control));
        ASSERT_NE(device->lineCheckDue(), kForever);
        device->checkLines(device->lineCheckDue());
        EXPECT_TRUE(device->gone());
        lines.dsr = true;
    }
}

// Where the driver cannot wait for the lines, they are read once a second
// as before: the helper ends, says so through its descriptor, and the next
// reading is due at once.
TEST_F(ModemLinesOnPty, WhereTheLinesCannotBeWaitedOnTheyAreReadOnceASecond) {
    struct Case {
        const char* wait;
        const char* icount;
    };
    const Case cases[] = {
        {"ENOTTY", "ok"},   {"EINVAL", "ok"}, {"EIO", "ok"},
        {"spurious", "ok"}, {"ok", "ENOTTY"},  // no counts to compare: never started
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("wait=") + c.wait + " icount=" + c.icount);
        lines.wait = c.wait;
        lines.icount = c.icount;
        set(true, true);
        auto device = open();
        ASSERT_NE(device, nullptr);
        // Each wake taken in as the platform does, until the helper's end
        // (a driver whose wait returns at once wakes the poll a few times
        // before the helper gives up on it).
        for (int wakes = 0; device->watchingLines() && wakes <= LineWatch::maxEmptyWakes; ++wakes) {
            ASSERT_TRUE(readable(device->lineWatchFd())) << "the helper's end wakes the poll";
            device->checkLines(monotonicMicros());
        }
        EXPECT_FALSE(device->watchingLines());
        EXPECT_EQ(device->lineWatchFd(), -1);
        const Micros now = monotonicMicros();
        EXPECT_LE(device->lineCheckDue(), now + LinuxSerialDevice::lineCheckInterval);
        EXPECT_FALSE(device->gone());

        set(false, true);
        device->checkLines(device->lineCheckDue());
        EXPECT_TRUE(device->gone()) << "DSR off read at the next reading";
        EXPECT_EQ(device->lineCheckDue(), kForever);
    }
}

TEST_F(ModemLinesOnPty, AHangUpEndsTheWatchAndTheDeviceIsGone) {
    auto device = open();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(helperWaits(1));
    hangUp();  // the adapter unplugged: TIOCMIWAIT fails with EIO
    ASSERT_TRUE(readable(device->lineWatchFd()));
    device->checkLines(monotonicMicros());
    EXPECT_TRUE(device->gone());
    EXPECT_TRUE(helperWaits(0));
}

// The helper is stopped and joined wherever it is when the device closes:
// inside its wait, or not yet in it (the stop signal comes before the wait
// begins and must be sent again).
TEST_F(ModemLinesOnPty, ClosingStopsAndJoinsTheHelperWhereverItIs) {
    for (bool waiting : {true, false}) {
        for (int round = 0; round < 25; ++round) {
            SCOPED_TRACE(std::string(waiting ? "waiting" : "just started") + ", round " +
                         std::to_string(round));
            auto device = open();
            ASSERT_NE(device, nullptr);
            ASSERT_TRUE(device->watchingLines());
            if (waiting) {
                ASSERT_TRUE(helperWaits(1));
            }
            LinuxSerialDevice* raw = device.release();
            const auto closed = withinTime<bool>([raw] {
                delete raw;
                return true;
            });
            ASSERT_TRUE(closed.has_value()) << "the helper was not stopped";
            ASSERT_TRUE(helperWaits(0));
        }
    }
}

// The counts the helper starts from are those read before the caller read
// the lines: a change after that read is signalled even when the helper's
// first look comes later.
TEST_F(ModemLinesOnPty, AChangeCountedBeforeTheHelpersFirstWaitIsSignalled) {
    const int fd = ::open(lines.tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::optional<LineChanges> before = lineChanges(fd);
    ASSERT_TRUE(before.has_value());
    set(false, true);  // between the caller's reading and the helper's start
    {
        auto watch = LineWatch::start(fd, *before);
        ASSERT_NE(watch, nullptr);
        ASSERT_TRUE(readable(watch->fd()));
        EXPECT_TRUE(watch->take());
        EXPECT_FALSE(watch->ended());
        // Nothing more until the next change.
        ASSERT_TRUE(helperWaits(1));
        EXPECT_FALSE(watch->take());
        set(false, false);
        ASSERT_TRUE(readable(watch->fd()));
        EXPECT_TRUE(watch->take());
    }
    EXPECT_TRUE(helperWaits(0));
    close(fd);
}

// The whole way through the platform: a wait with a deadline a minute away
// ends when DSR goes off, with the device gone.
TEST_F(ModemLinesOnPty, ThePlatformsWaitEndsWhenDsrGoesOff) {
    ASSERT_EQ(setenv("TALVEX_COM1", lines.tty.c_str(), 1), 0);
    const int modem = master;
    testing::PtySession session(25, 80, [modem]() -> int {
        close(modem);  // only the test holds the far end
        LinuxPlatform platform;
        auto line = platform.openSerial(1, 2400).device;
        if (!line || !line->dsr()) return 2;
        Frame frame;
        const std::string text = "OPENED";
        for (std::size_t i = 0; i < text.size(); ++i)
            frame.at(1, static_cast<int>(i) + 1).ch = static_cast<std::uint8_t>(text[i]);
        platform.present(frame);
        int waits = 0;
        while (!line->gone() && waits < 100) {
            platform.wait(platform.monotonic() + 60'000'000);
            ++waits;
        }
        testing::PtySession::reportLine("gone after " + std::to_string(waits));
        return 0;
    });
    unsetenv("TALVEX_COM1");
    ASSERT_TRUE(session.answerKeyboardQuery(false));
    ASSERT_TRUE(session.expect("OPENED"));
    set(false, true);
    const int status = session.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(session.report(), "gone after 1\n");
}

}  // namespace
}  // namespace talvex
