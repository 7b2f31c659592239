/*
 * Turns key presses and elapsed ticks into events for two traps that share one queue, and runs the
 * error handler for failed steps. An event goes through raise() and either joins the queue or
 * stays pending while its trap is busy or has no handler. trapCheckPoint() then runs the front
 * handler, with its trap busy meanwhile. Switching a trap off discards its event in either place.
 */
#include "services/traps.h"

#include <algorithm>
#include <cmath>

#include "services/clock.h"

namespace talvex {

void Traps::defineKeyTrap(std::uint8_t keyState, std::uint8_t scanCode) {
    keyDefined_ = true;
    trapState_ = keyState;
    trapScan_ = scanCode;
}

void Traps::setKeyTrapHandler(Handler h) {
    keyTrap_.handler = std::move(h);
    if (keyTrap_.pending && keyTrap_.state == State::on) enqueue(keyTrap_);
}

// A matching key is taken even while the handler runs or none is set; the event then stays
// pending.
bool Traps::offerKey(const KeyPress& key) {
    if (!keyDefined_ || keyTrap_.state == State::off) return false;
    if (key.state != trapState_ || key.scan != trapScan_) return false;
    raise(keyTrap_);
    return true;
}

void Traps::restartCount(Micros now) {
    countStart_ = now;
    ticksCounted_ = 0;
}

void Traps::setPeriodicTrap(long seconds, Handler h, Micros now) {
    if (seconds < 1 || seconds > 86400) throw DeviceError{errIllegalFunctionCall};
    periodTicks_ = Clock::intervalTicks(seconds);
    periodic_.handler = std::move(h);
    restartCount(now);
    if (periodic_.pending && periodic_.state == State::on) enqueue(periodic_);
}

void Traps::periodicTrapOn(Micros now) {
    // Only a trap that was off starts a new count, so switching it on again does not postpone the
    // next event.
    if (periodic_.state == State::off) restartCount(now);
    switchOn(periodic_);
}

void Traps::advanceTicks(Micros now) {
    if (periodic_.state == State::off || periodTicks_ <= 0) return;
    long ticks =
        static_cast<long>(std::floor(static_cast<double>(now - countStart_) / kTickMicros));
    // Each time the count runs out the event is raised and the count starts
    // again at once; events while one is pending are lost anyway.
    while (ticks - ticksCounted_ >= periodTicks_) {
        // Whole periods are subtracted, so the remainder carries over: with a period of 18 and 40
        // ticks passed, it raises at 18 and 36 and keeps 4.
        ticksCounted_ += periodTicks_;
        raise(periodic_);
    }
}

Micros Traps::nextPeriodicDue() const {
    if (periodic_.state == State::off || periodTicks_ <= 0) return kForever;
    // Rounded up because advanceTicks() rounds down: a wake-up a fraction early would find the
    // tick not yet counted.
    return countStart_ + static_cast<Micros>(std::ceil(
                             static_cast<double>(ticksCounted_ + periodTicks_) * kTickMicros));
}

void Traps::raise(EventTrap& t) {
    switch (t.state) {
        case State::off:
            return;
        case State::busy:
            t.pending = true;
            return;
        case State::on:
            if (t.handler)
                enqueue(t);
            else
                t.pending = true;
            return;
    }
}

void Traps::enqueue(EventTrap& t) {
    t.pending = false;
    if (!t.queued) {
        t.queued = true;
        queue_.push_back(&t);
    }
}

void Traps::switchOn(EventTrap& t) {
    t.state = State::on;
    if (t.pending && t.handler) enqueue(t);
}

void Traps::switchOff(EventTrap& t) {
    t.state = State::off;
    t.pending = false;
    if (t.queued) {
        t.queued = false;
        queue_.erase(std::remove(queue_.begin(), queue_.end(), &t), queue_.end());
    }
}

void Traps::trapCheckPoint() {
    if (errorRunning_ || stopped_ || queue_.empty()) return;
    EventTrap& t = *queue_.front();
    queue_.pop_front();
    t.queued = false;
    t.pending = false;
    // Busy before the handler runs, so an event raised meanwhile becomes pending instead of
    // queued.
    t.state = State::busy;
    t.handler();
    // A handler that switched its own trap off leaves nothing queued.
    if (t.state == State::busy) {
        t.state = State::on;
        if (t.pending) enqueue(t);
    }
}

void Traps::handleError(const DeviceError& e, const char* where) {
    if (!errorHandler_ || errorRunning_) throw FatalError{e.number, where};
    errorRunning_ = true;
    currentError_ = e.number;
    // The destructor clears the error state on every way out, exceptions included, so delivery can
    // resume.
    struct Leave {
        Traps& traps;
        ~Leave() {
            traps.errorRunning_ = false;
            traps.currentError_ = 0;
        }
    } leave{*this};
    // Returning normally and throwing RetryFailedStep end alike: step() loops and runs the action
    // again.
    try {
        errorHandler_();
    } catch (const RetryFailedStep&) {
    } catch (const DeviceError& inner) {
        // A service the handler called outside a step of its own failed:
        // an error while the handler runs ends the program all the same.
        throw FatalError{inner.number, where};
    }
}

}  // namespace talvex
