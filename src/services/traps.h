// The three traps through which outside events reach the program's logic.
//
// The Esc key trap and the periodic trap raise events as things happen; the
// events wait in a first-in first-out queue and are delivered at check
// points, which lie between the steps of the logic, one handler per check
// point. The error trap takes over at once when a step fails and ends by
// running that step again: `step()` is the one mechanism for "a step with a
// check point before it, retried after the error handler".
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "seam/platform.h"
#include "services/errors.h"

namespace talvex {

class Traps {
public:
    using Handler = std::function<void()>;
    enum class State { off, on, busy };

    struct EventTrap {
        State state = State::off;
        bool pending = false;  // raised, not yet queued or delivered
        bool queued = false;
        Handler handler;
    };

    // --- Esc key trap -----------------------------------------------------
    void defineKeyTrap(std::uint8_t keyState, std::uint8_t scanCode);
    void keyTrapOn() { switchOn(keyTrap_); }
    void keyTrapOff() { switchOff(keyTrap_); }
    void setKeyTrapHandler(Handler h);
    // A key press as it arrives: true when the trap takes it (it then never
    // enters the type-ahead).
    bool offerKey(const KeyPress& key);

    // --- periodic trap ----------------------------------------------------
    // Its ticks are counted on the monotonic clock.
    void setPeriodicTrap(long seconds, Handler h, Micros now);
    void periodicTrapOn(Micros now);
    void periodicTrapOff() { switchOff(periodic_); }
    // Counts the ticks up to now; raises the event each time the interval
    // has passed.
    void advanceTicks(Micros now);
    // When the periodic event next falls due, or kForever while it is off.
    Micros nextPeriodicDue() const;

    // --- error trap -------------------------------------------------------
    void setErrorTrap(Handler h) { errorHandler_ = std::move(h); }
    int currentErrorNumber() const { return currentError_; }
    bool errorHandlerRunning() const { return errorRunning_; }
    // The error being handled came from a step that had failed before:
    // the same step run again after the handler.
    bool retryFailed() const { return retrying_; }
    [[noreturn]] static void retryFailedStep() { throw RetryFailedStep{}; }

    // --- delivery ---------------------------------------------------------
    // Delivers at most one queued event; nothing while the error handler
    // runs or once the program is ending.
    void trapCheckPoint();
    bool eventQueued() const { return !queue_.empty(); }
    // An event waits that the next check point would deliver.
    bool eventDeliverable() const { return !queue_.empty() && !errorRunning_ && !stopped_; }
    // After this no event is delivered any more.
    void stopDelivery() { stopped_ = true; }

    // Runs `action` as one step: a check point, then the action; if a
    // service fails inside it, the error handler runs and the step is
    // performed again from its beginning. An error with no handler to take
    // it, or one raised inside the handler, becomes a FatalError naming
    // `where`.
    template <class Action>
    decltype(auto) step(const char* where, Action&& action) {
        for (bool again = false;; again = true) {
            trapCheckPoint();
            try {
                return action();
            } catch (const DeviceError& e) {
                retrying_ = again;
                handleError(e, where);
            }
        }
    }

    const EventTrap& keyTrap() const { return keyTrap_; }
    const EventTrap& periodicTrap() const { return periodic_; }

private:
    void raise(EventTrap& t);
    void enqueue(EventTrap& t);
    void switchOn(EventTrap& t);
    void switchOff(EventTrap& t);
    void restartCount(Micros now);
    void handleError(const DeviceError& e, const char* where);

    EventTrap keyTrap_;
    bool keyDefined_ = false;
    std::uint8_t trapState_ = 0;
    std::uint8_t trapScan_ = 0;

    EventTrap periodic_;
    long periodTicks_ = 0;
    Micros countStart_ = 0;
    long ticksCounted_ = 0;

    std::deque<EventTrap*> queue_;
    Handler errorHandler_;
    bool errorRunning_ = false;
    int currentError_ = 0;
    bool retrying_ = false;
    bool stopped_ = false;
};

}  // namespace talvex
