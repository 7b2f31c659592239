// The simulated machine: a Platform whose clocks are virtual and advance only
// when the program waits, with keystrokes scripted at virtual times (with
// their key state), a scripted modem on each serial port, a recording
// speaker, and the screen as last presented. A whole session from the
// banner to a full page runs in milliseconds of real time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "seam/platform.h"
#include "sim/sim_modem.h"

namespace talvex::sim {

// The virtual clock ran out of events with nothing to wait for, or past
// the test's time limit: the program hangs or the script is incomplete.
struct SimStalled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ToneRecord {
    Micros start;
    int hertz;
    Micros stop = -1;  // -1 while sounding
};

// Local wall-clock microseconds of a date and time.
Micros localMicros(int year, int month, int day, int hour, int minute, double second = 0);
constexpr Micros seconds(double s) { return static_cast<Micros>(s * 1e6); }

// Key presses as a PC keyboard gives them.
KeyPress key(char c, std::uint8_t state = 0);
KeyPress escKey(std::uint8_t state = 0);
KeyPress extendedKey(std::uint8_t scan, std::uint8_t state = 0);

class SimMachine : public Platform {
public:
    explicit SimMachine(Micros start = localMicros(2026, 12, 20, 10, 0, 0));
    ~SimMachine() override;

    // --- Platform ---------------------------------------------------------
    // Two clocks: the virtual time every script runs on (the monotonic
    // clock), and the wall clock, equal to it until a test steps it.
    Micros now() override { return now_ + wallOffset_; }
    Micros monotonic() override { return now_; }
    void wait(Micros deadline) override;
    std::optional<KeyPress> takeKey() override;
    void present(const Frame& frame) override;
    void bell() override { bells.push_back(now_); }
    void startTone(int hertz) override;
    void stopTone() override;
    OpenResult openSerial(int port, int baud) override;
    int endRequested() override { return endSignal_; }
    void logEvent(const LogEvent& event) override { events.push_back({now_, event}); }
    void reportStatus(const std::string& status, bool watching) override {
        reports.push_back({now_, status, watching});
    }
    void reportEnding() override {
        if (!endingReported) endingReported = now_;
    }

    // --- scripting ----------------------------------------------------------
    // Script times are virtual (monotonic) times; they keep their meaning
    // whatever the wall clock does.
    // Runs fn at virtual time t (events at one time run in the order given).
    void at(Micros t, std::function<void()> fn);
    void after(Micros delay, std::function<void()> fn) { at(now_ + delay, std::move(fn)); }
    void press(Micros t, KeyPress k);
    // Types the text one key per `spacing`, starting at t; returns the time
    // after the last key.
    Micros type(Micros t, const std::string& text, Micros spacing = seconds(0.2));
    void requestEnd(Micros t, int signal);
    // Steps the wall clock by `by` (back when negative), as date -s, NTP or
    // a change of the local offset would; a pending wait ends at once.
    void stepWallClock(Micros by);
    void stepWallClockAt(Micros t, Micros by) {
        at(t, [this, by] { stepWallClock(by); });
    }
    // The virtual clock never passes this; reaching it throws SimStalled.
    Micros timeLimit;

    // --- the outside world ------------------------------------------------
    SimModem& modem(int port = 1) { return *modems_.at(port); }
    // A port with no device behind it opens with "missing".
    void removePort(int port) { present_[port] = false; }
    void restorePort(int port) { present_[port] = true; }
    int baudOpened = 0;

    // --- observations -----------------------------------------------------
    const Frame& screen() const { return screen_; }
    std::string textAt(int row, int col, int n) const { return screen_.textAt(row, col, n); }
    std::string rowText(int row) const { return textAt(row, 1, 80); }
    // Called with every frame presented, at its virtual time.
    std::vector<std::function<void(const Frame&)>> presentHooks;
    std::vector<ToneRecord> tones;
    std::vector<Micros> bells;
    struct LoggedEvent {
        Micros at;  // virtual time, as the scripts' times
        LogEvent event;
    };
    std::vector<LoggedEvent> events;
    // What a supervisor would have been told, at its virtual times.
    struct StatusReport {
        Micros at;
        std::string status;
        bool watching;
    };
    std::vector<StatusReport> reports;
    // When the program first told that it has begun to end.
    std::optional<Micros> endingReported;
    long waits = 0;

private:
    void fireDue();

    Micros now_;
    Micros wallOffset_ = 0;
    bool stepped_ = false;  // the wall clock moved during the current wait
    long seq_ = 0;
    std::multimap<std::pair<Micros, long>, std::function<void()>> events_;
    std::vector<KeyPress> keys_;
    std::size_t keyHead_ = 0;
    Frame screen_;
    std::map<int, std::unique_ptr<SimModem>> modems_;
    std::map<int, bool> present_;
    int endSignal_ = 0;
    bool endWaitEnded_ = false;
    Micros lastWaitAt_ = -1;
    long sameTimeWaits_ = 0;
};

}  // namespace talvex::sim
