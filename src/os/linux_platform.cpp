#include "os/linux_platform.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "os/linux_clock.h"
#include "os/linux_wait_timeout.h"

namespace talvex {

LinuxPlatform::LinuxPlatform(Screen screen)
    : signals_(SignalWatch::endGrace, screen == Screen::none) {
    if (screen == Screen::terminal) {
        terminal_.emplace(STDIN_FILENO, STDOUT_FILENO);
        render_.utf8 = terminal_->utf8();
        terminal_->size(rows_, cols_);
        // Where the terminal can, have a lone Esc sent as a sequence of its
        // own, with the lock state: no time-out needed to tell it, Caps Lock
        // seen.
        const std::string typed = terminal_->enableKittyKeyboard(keyboardQueryTimeoutMs);
        if (!typed.empty()) keys_.feed(typed.data(), typed.size(), monotonicMicros());
    } else {
        restored_ = true;  // nothing shown, no key read
    }
    if (manager_) {
        manager_->onFailure = [this](const std::string& cause) {
            logEvent({"status-not-sent", {{"socket", manager_->address()}, {"cause", cause}}});
        };
    }
}

LinuxPlatform::~LinuxPlatform() {
    restoreTerminal();
    notify_.reset();  // its last lines go into the log, still open
    // Every device is closed by now, each removing the lock it made; one
    // that still names this process was in place before it.
    for (const std::string& lock : lockFiles_) removeLockOfThisProcess(lock);
}

void LinuxPlatform::restoreTerminal() {
    if (restored_ || !terminal_) return;
    restored_ = true;
    // Below the frame; or below what the program wrote under it (the
    // message of an error that ended it), where the cursor already is.
    using Place = LinuxTerminal::PromptPlace;
    if (shown_ && shown_->cursorRow > 23)
        terminal_->restore(shown_->cursorCol == 1 ? Place::asIs : Place::newLine);
    else
        terminal_->restore(Place::belowFrame);
}

Micros LinuxPlatform::now() { return localWallMicros(); }

Micros LinuxPlatform::monotonic() { return monotonicMicros(); }

void LinuxPlatform::logEvent(const LogEvent& event) {
    if (echo_) echo_(event);
    if (log_) log_->write(event);
    if (notify_) notify_->notify(event);
}

void LinuxPlatform::setNotifier(std::unique_ptr<NotifyRunner> runner) {
    notify_ = std::move(runner);
    if (!notify_) return;
    if (log_) notify_->setSink([this](const LogEvent& event) { log_->write(event); });
    if (!serial_->devices.empty()) notify_->setDevice(serial_->devices.front()->devicePath());
}

void LinuxPlatform::wait(Micros deadline) {
    takeSignals();
    // A request to end ends one wait; later waits sleep as usual, so a caller
    // that goes on looping for a while does not spin.
    if (signals_.endSignal() != 0 && !endReported_) {
        endReported_ = true;
        noticeEnd();
        return;
    }

    std::vector<pollfd> fds;
    fds.push_back({signals_.fd(), POLLIN, 0});
    fds.push_back({restored_ || terminal_->inputGone() ? -1 : terminal_->inputFd(), POLLIN, 0});
    bool linePolling = false;
    Micros lineCheck = kForever;
    for (LinuxSerialDevice* device : serial_->devices) {
        fds.push_back({device->pollFd(), POLLIN, 0});
        linePolling = linePolling || device->awaitingLines();
        lineCheck = std::min(lineCheck, device->lineCheckDue());
    }
    // A change of a port's modem lines, or its line watch ended: taken in
    // by checkLines() below.
    for (LinuxSerialDevice* device : serial_->devices)
        fds.push_back({device->lineWatchFd(), POLLIN, 0});

    // Steps of the wall clock end the wait: the clock text and the alarm
    // times the deadline was worked out from have moved.
    const std::size_t stepIndex = fds.size();
    fds.push_back({wallSteps_.fd(), POLLIN, 0});
    const std::size_t notifyIndex = fds.size();
    if (notify_) notify_->addPollFds(fds);

    const Micros monoNow = monotonicMicros();
    Micros sleep = waitTimeout(monoNow, deadline, keys_.nextDeadline(), linePolling);
    // A port whose modem lines cannot be watched has them read once a second.
    if (lineCheck != kForever) sleep = std::min(sleep, std::max<Micros>(0, lineCheck - monoNow));
    // A notify program's time limit.
    if (notify_ && notify_->nextDue() != kForever)
        sleep = std::min(sleep, std::max<Micros>(0, notify_->nextDue() - monoNow));
    // The watchdog's keep-alive, when no wakeup the program has anyway
    // comes soon enough to carry it.
    if (manager_) {
        const Micros wake = manager_->wakeBy(sleep == kForever ? kForever : monoNow + sleep);
        if (wake != kForever) sleep = std::max<Micros>(0, std::min(sleep, wake - monoNow));
    }
    // A change of the local offset steps the local wall clock too, though
    // the system clock is not set.
    if (sleep > 0) sleep = untilLocalOffsetChange(sleep);
    // poll() in whole milliseconds, rounded up so that a wait never ends
    // just before its deadline and polls again for nothing. (Plain poll, not
    // ppoll: the signal mask is never swapped here, and time-scaling test
    // tools such as libfaketime scale poll's time-out correctly.)
    int timeoutMs = -1;
    if (sleep != kForever)
        timeoutMs = static_cast<int>(std::min<Micros>((sleep + 999) / 1000, INT_MAX));
    if (poll(fds.data(), fds.size(), timeoutMs) > 0) {
        if (fds[1].revents != 0) readKeys(fds[1].revents);
        // The set cannot change during the wait: devices open and close only
        // in the caller.
        for (std::size_t i = 0; i < serial_->devices.size(); ++i) {
            if (fds[2 + i].revents != 0) serial_->devices[i]->pump(fds[2 + i].revents);
        }
        if (fds[stepIndex].revents != 0) wallSteps_.takeStep();
    }
    for (LinuxSerialDevice* device : serial_->devices) device->checkLines(monotonicMicros());
    keys_.expire(monotonicMicros());
    if (notify_) notify_->service(fds.data() + notifyIndex, fds.size() - notifyIndex);
    if (manager_) manager_->alive(monotonicMicros());
    if (wakeupTask_) wakeupTask_(monotonicMicros());
    takeSignals();
    if (signals_.endSignal() != 0) endReported_ = true;
    noticeEnd();
}

void LinuxPlatform::reportEnding() {
    if (manager_) manager_->stopping(monotonicMicros());
}

void LinuxPlatform::noticeEnd() {
    if (signals_.endSignal() != 0) reportEnding();
}

void LinuxPlatform::reportStatus(const std::string& status, bool watching) {
    if (manager_) manager_->status(status, watching, monotonicMicros());
}

void LinuxPlatform::readKeys(short revents) {
    if (restored_) return;  // what is typed now is the shell's
    char buffer[1024];
    const std::size_t n = terminal_->read(buffer, sizeof buffer, revents);
    if (n == 0) return;
    // The VT's modifier and lock state belongs to this read's keys.
    keys_.setExternalState(terminal_->vt().keyState());
    keys_.feed(buffer, n, monotonicMicros());
}

std::optional<KeyPress> LinuxPlatform::takeKey() {
    if (keys_.empty() && !restored_ && !terminal_->inputGone()) {
        pollfd in{terminal_->inputFd(), POLLIN, 0};
        if (poll(&in, 1, 0) > 0) readKeys(in.revents);
    }
    keys_.expire(monotonicMicros());
    if (keys_.empty()) return std::nullopt;
    return keys_.pop();
}

void LinuxPlatform::takeSignals() {
    signals_.drain();
    bool redraw = false;
    if (signals_.takeContinued()) {
        // Stopped from outside and resumed: the shell had the terminal.
        if (terminal_) terminal_->enterRaw();
        redraw = true;
    }
    if (signals_.takeResized()) redraw = true;
    if (!redraw || !terminal_) return;
    rows_ = Frame::rows;
    cols_ = Frame::cols;
    terminal_->size(rows_, cols_);
    shown_.reset();
    noticeRows_ = noticeCols_ = 0;
    draw();
}

void LinuxPlatform::present(const Frame& frame) {
    takeSignals();
    wanted_ = frame;
    draw();
}

void LinuxPlatform::draw() {
    if (!wanted_ || restored_) return;
    if (rows_ >= Frame::rows && cols_ >= Frame::cols) {
        terminal_->write(renderFrame(shown_ ? &*shown_ : nullptr, *wanted_, render_));
        terminal_->frameShown();
        shown_ = wanted_;
        noticeRows_ = noticeCols_ = 0;
    } else if (rows_ != noticeRows_ || cols_ != noticeCols_) {
        // Kept in wanted_ for when the terminal grows again.
        terminal_->write(renderTooSmall(rows_, cols_));
        shown_.reset();
        noticeRows_ = rows_;
        noticeCols_ = cols_;
    }
}

void LinuxPlatform::bell() {
    if (!restored_) terminal_->write("\a");
}

void LinuxPlatform::startTone(int hertz) {
    if (terminal_) terminal_->vt().tone(hertz);
}

void LinuxPlatform::stopTone() {
    if (terminal_) terminal_->vt().tone(0);
}

OpenResult LinuxPlatform::openSerial(int port, int baud) {
    OpenResult result;
    const std::string path = device_.empty() ? serialDevicePath(port) : device_;
    if (const std::string name = lockFileName(path); !name.empty())
        lockFiles_.insert(std::string(serialLockFolder) + "/" + name);
    auto device = LinuxSerialDevice::open(path, baud, result.failure);
    if (device) device->joinPollSet(serial_);
    if (notify_) notify_->setDevice(device ? device->devicePath() : result.failure.device);
    result.device = std::move(device);
    return result;
}

int LinuxPlatform::endRequested() {
    noticeEnd();
    return signals_.endSignal();
}

std::unique_ptr<LinuxPlatform> makeLinuxPlatform(LinuxPlatform::Screen screen) {
    return std::make_unique<LinuxPlatform>(screen);
}

}  // namespace talvex
