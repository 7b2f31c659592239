/*
 * Runs a program on virtual time. Scripted actions wait in a queue ordered by time, and wait()
 * alone moves the clock, to the nearer of the caller's deadline and the next action. Actions fill
 * the key and modem queues, which the program empties through takeKey() and the serial device.
 * Bytes it transmits go straight into the modem's command handling, and the replies come back as
 * later actions. When no progress is possible, wait() throws SimStalled instead of blocking.
 */
#include "sim/sim_machine.h"

#include <cstring>

namespace talvex::sim {
namespace {

// Days since 1970-01-01. The year is counted from March, so a leap day falls at its end and needs
// no special case. For 2000-03-01, era is 5 and yoe, doy and doe are 0, which gives 5 * 146097 -
// 719468 = 11017.
long daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Set-1 scan codes of the keys that type ASCII characters.
std::uint8_t scanOf(char c) {
    static const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "zxcvbnm,./"};
    static const int firsts[] = {2, 16, 30, 44};
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (int r = 0; r < 4; ++r) {
        // strchr also finds the terminating NUL, so without the test for 0 the character 0 would
        // get code 2 + 12 = 14 from the first row. 'Q' becomes 'q', the start of the second row,
        // and gives 16.
        if (const char* p = std::strchr(rows[r], lower); p && lower != 0)
            return static_cast<std::uint8_t>(firsts[r] + (p - rows[r]));
    }
    switch (c) {
        case 27:
            return 1;
        case 8:
            return 14;
        case 9:
            return 15;
        case 13:
            return 28;
        case ' ':
            return 57;
        default:
            return 0;
    }
}

// The device handle the program holds while the port is open.
class SimSerialDevice : public SerialDevice {
public:
    explicit SimSerialDevice(SimModem& m) : m_(m) {
        m_.open = true;
        m_.dtr = true;
        // A port opened with DSR off is not yet gone; only a drop after DSR has been seen on
        // counts as a loss.
        m_.dsrSeen = m_.dsr;
        m_.goneSignalled = false;
        ++m_.opens;
    }
    ~SimSerialDevice() override {
        m_.open = false;
        // Closing with DTR still up records a drop and ends a held call.
        if (m_.dtr) setDtrRts(false);
        ++m_.closes;
    }
    std::size_t receive(ReceivedByte* out, std::size_t max) override {
        if (gone()) return 0;
        std::size_t n = 0;
        while (n < max && !m_.toProgram.empty()) {
            out[n++] = m_.toProgram.front();
            m_.toProgram.pop_front();
        }
        return n;
    }
    bool dsr() override {
        if (gone()) return false;
        return !m_.hasModemLines || m_.dsr;
    }
    bool cts() override { return !gone() && (!m_.hasModemLines || m_.cts); }
    void transmit(const std::uint8_t* bytes, std::size_t n) override {
        if (gone()) return;
        for (std::size_t i = 0; i < n; ++i) m_.fromProgram(bytes[i]);
    }
    bool transmitDone() override { return true; }
    void setDtrRts(bool on) override;
    // Once gone it stays gone, even when the modem comes back: only a new
    // opening reaches it.
    bool gone() override {
        // DSR that comes on after the opening is noted here, so that its later drop counts.
        if (m_.dsr) m_.dsrSeen = true;
        gone_ = gone_ || m_.deviceGone();
        return gone_;
    }
    std::string devicePath() const override { return m_.devicePath; }

private:
    SimModem& m_;
    bool gone_ = false;
};

}  // namespace

Micros localMicros(int year, int month, int day, int hour, int minute, double second) {
    Micros days = daysFromCivil(year, month, day);
    // Adding 0.5 rounds the seconds to the nearest microsecond where the cast alone would cut off.
    return days * 86'400'000'000 + (static_cast<Micros>(hour) * 3600 + minute * 60) * 1'000'000 +
           static_cast<Micros>(second * 1e6 + 0.5);
}

KeyPress key(char c, std::uint8_t state) { return KeyPress{std::string(1, c), state, scanOf(c)}; }

KeyPress escKey(std::uint8_t state) { return KeyPress{"\x1b", state, 1}; }

KeyPress extendedKey(std::uint8_t scan, std::uint8_t state) {
    // The NUL is built by count, because the literal "\0" would convert to an empty string and
    // lose the first of the two bytes.
    return KeyPress{std::string(1, '\0') + static_cast<char>(scan), state, scan};
}

void SimSerialDevice::setDtrRts(bool on) {
    if (m_.dtr && !on) {
        m_.dtrDrops.push_back(m_.clockNow());
        m_.endCall();
    }
    m_.dtr = on;
}

SimMachine::SimMachine(Micros start) : timeLimit(start + seconds(3 * 86400.0)), now_(start) {
    for (int port : {1, 2}) {
        modems_[port] = std::make_unique<SimModem>(*this);
        present_[port] = true;
    }
}

SimMachine::~SimMachine() = default;

void SimMachine::at(Micros t, std::function<void()> fn) {
    // The sequence number keeps actions of one time in scripting order. A time already past is
    // accepted and runs at the next wait.
    events_.emplace(std::make_pair(t, seq_++), std::move(fn));
}

void SimMachine::press(Micros t, KeyPress k) {
    at(t, [this, k] { keys_.push_back(k); });
}

Micros SimMachine::type(Micros t, const std::string& text, Micros spacing) {
    for (char c : text) {
        press(t, key(c));
        t += spacing;
    }
    return t;
}

void SimMachine::requestEnd(Micros t, int signal) {
    at(t, [this, signal] { endSignal_ = signal; });
}

void SimMachine::stepWallClock(Micros by) {
    wallOffset_ += by;
    stepped_ = true;
}

void SimMachine::fireDue() {
    while (!events_.empty() && events_.begin()->first.first <= now_) {
        auto fn = std::move(events_.begin()->second);
        // The entry leaves the queue before its function runs, so the function may script more
        // actions; those already due run in this same loop.
        events_.erase(events_.begin());
        fn();
    }
}

void SimMachine::wait(Micros deadline) {
    ++waits;
    // A program that waits again and again while no time passes spins.
    sameTimeWaits_ = now_ == lastWaitAt_ ? sameTimeWaits_ + 1 : 0;
    lastWaitAt_ = now_;
    // Waits at one time are normal while input is unread, so only a very long run of them counts
    // as spinning.
    if (sameTimeWaits_ > 100'000)
        throw SimStalled("the program spins: it waits without time passing");
    // Cleared before the due actions run, so only a step made by one of them ends this wait early.
    stepped_ = false;
    fireDue();
    // A step of the wall clock ends the wait, as a cancelled timerfd does.
    if (stepped_) return;
    // A request to end ends one wait, as on Linux; later waits sleep.
    if (endSignal_ && !endWaitEnded_) {
        endWaitEnded_ = true;
        return;
    }
    // Unread keys, like unread modem bytes below, end the wait with the clock unmoved: the program
    // must take them before time can pass.
    if (keyHead_ < keys_.size()) return;
    for (auto& [port, m] : modems_) {
        if (!m->open) continue;
        if (!m->toProgram.empty()) return;
        if (m->deviceGone() && !m->goneSignalled) {
            m->goneSignalled = true;
            return;
        }
    }
    Micros next = events_.empty() ? kForever : events_.begin()->first.first;
    // At 10 s with a deadline of 15 s and an action at 12 s, the clock moves to 12 s, the action
    // runs and wait() returns before the deadline.
    Micros until = std::min(deadline, next);
    if (until == kForever) throw SimStalled("the program waits for ever with nothing scripted");
    if (until > timeLimit) throw SimStalled("virtual time limit reached");
    // A deadline already past never turns the clock back.
    if (until > now_) now_ = until;
    fireDue();
}

std::optional<KeyPress> SimMachine::takeKey() {
    if (keyHead_ >= keys_.size()) return std::nullopt;
    return keys_[keyHead_++];
}

void SimMachine::present(const Frame& frame) {
    // Stored before the hooks run, so a hook that reads screen() sees the new frame.
    screen_ = frame;
    for (auto& hook : presentHooks) hook(frame);
}

void SimMachine::startTone(int hertz) { tones.push_back({now_, hertz}); }

void SimMachine::stopTone() {
    // A second stop, or one with no tone started, changes nothing.
    if (!tones.empty() && tones.back().stop < 0) tones.back().stop = now_;
}

OpenResult SimMachine::openSerial(int port, int baud) {
    auto it = modems_.find(port);
    if (it == modems_.end() || !present_[port] || it->second->vanished)
        return {nullptr,
                {OpenFailure::missing, "/dev/simS" + std::to_string(port - 1),
                 "No such file or directory"}};
    // The open flag refuses a second handle until the first is destroyed.
    if (it->second->inUse || it->second->open)
        return {nullptr, {OpenFailure::held, it->second->devicePath, "in use by another program"}};
    baudOpened = baud;
    return {std::make_unique<SimSerialDevice>(*it->second), {}};
}

}  // namespace talvex::sim
