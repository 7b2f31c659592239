// The device services as one object owned by the program: console and
// keyboard, serial line, clock, sound, random source and traps, all over one
// platform. Tests build one over the simulated machine, so many programs can
// run in one process.
#pragma once

#include <functional>

#include "seam/platform.h"
#include "services/clock.h"
#include "services/console.h"
#include "services/random.h"
#include "services/serial_line.h"
#include "services/sound.h"
#include "services/traps.h"
#include "services/waits.h"

namespace talvex {

class Runtime final : public Waits {
public:
    explicit Runtime(Platform& p)
        : platform(p),
          clock(p),
          console(*this, sound),
          sound(p, *this),
          serial(p, *this),
          wallOffset_(p.now() - p.monotonic()) {}
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Platform& platform;
    Clock clock;
    Traps traps;
    Console console;
    Sound sound;
    Random random;
    SerialLine serial;

    // Something on the screen that moves on its own while the logic waits
    // (a pager delay's figure while the modem is away, also while it is
    // being set up again): run before every wait, it returns when it next
    // needs to run (kForever: not until something else wakes the wait).
    std::function<Micros()> redrawWhileWaiting;

    // The one place the program blocks: shows the screen, then waits until
    // the deadline on the monotonic clock (or the next tick event or tone
    // end, if sooner) or until something arrives or the wall clock steps,
    // and takes in what arrived.
    void sleepUntil(Micros deadline) override;
    // A wait of the program's logic, between two of its check points: as
    // sleepUntil, but it does not block while a trap event waits to be
    // delivered at the next check point (taking in a key or a byte may
    // have queued one just before).
    void idleUntil(Micros deadline) {
        if (!traps.eventDeliverable()) sleepUntil(deadline);
    }
    // Takes in key presses (to the Esc trap or the type-ahead), received
    // serial bytes, timer ticks, tone ends and steps of the wall clock.
    // Never blocks.
    void takeInArrivals() override;

    // One step of the logic: a check point, then the action, retried after
    // the error handler if a service fails in it.
    template <class Action>
    decltype(auto) step(const char* where, Action&& action) {
        return traps.step(where, std::forward<Action>(action));
    }
    void checkPoint() { traps.trapCheckPoint(); }
    // Nothing taken in is waiting to be dealt with: no key in the
    // type-ahead, no received byte unread, no trap event queued.
    bool quiet() const {
        return !console.keyWaiting() && serial.buffered() == 0 && !traps.eventQueued();
    }

    // Polls the interval clock, passing a check point at every turn, until
    // a reading lies more than `limit` seconds after `start` (an
    // steadySecondsOfDay()). Blocks in between until the first moment a
    // reading can do so. A loss of the modem's device ends it with
    // LineLost, once.
    void waitElapsed(float start, float limit);

    // Trap switches that need the time.
    void periodicTrapOn() { traps.periodicTrapOn(platform.monotonic()); }
    void setPeriodicTrap(long seconds, Traps::Handler h) {
        traps.setPeriodicTrap(seconds, std::move(h), platform.monotonic());
    }

    // Closes the modem channel and the console channel, each if open.
    void closeAllChannels();
    // Ends the program: no more trap events, every channel closed (a line
    // that cannot be closed cleanly is released all the same), and the
    // process ends with the status. The screen stays as it is.
    [[noreturn]] void endProgram(int status = 0);

private:
    // Logs a move of the wall clock against the monotonic clock of a second
    // or more (a step, or a change of the local offset).
    void noticeClockStep();

    bool ending_ = false;
    Micros wallOffset_;  // wall minus monotonic, as last noticed
};

}  // namespace talvex
