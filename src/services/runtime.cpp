/*
 * Joins the device services in one wait loop and one orderly shutdown. Waits come down to
 * sleepUntil, which shows the screen, blocks and then has takeInArrivals pass news to the clock
 * check, sound, traps, console and serial line.
 */
#include "services/runtime.h"

#include <algorithm>

namespace talvex {

void Runtime::sleepUntil(Micros deadline) {
    Micros until = std::min({deadline, traps.nextPeriodicDue(), sound.toneEnd()});
    // Runs before present, so that what it draws is shown before the wait.
    if (redrawWhileWaiting) until = std::min(until, redrawWhileWaiting());
    platform.present(console.frame());
    if (until > platform.monotonic()) platform.wait(until);
    takeInArrivals();
}

void Runtime::noticeClockStep() {
    const Micros offset = platform.now() - platform.monotonic();
    const Micros moved = offset - wallOffset_;
    // Smaller moves leave wallOffset_ alone and so add up: three shifts of 0.4 s are logged
    // together as one second.
    if (moved > -1'000'000 && moved < 1'000'000) return;
    wallOffset_ = offset;
    const long long secondsMoved = (moved >= 0 ? moved + 500'000 : moved - 500'000) / 1'000'000;
    platform.logEvent(LogEvent{"clock-step", {{"seconds", std::to_string(secondsMoved)}}});
}

void Runtime::takeInArrivals() {
    if (!ending_) {
        if (int sig = platform.endRequested()) throw EndRequested{sig};
    }
    noticeClockStep();
    Micros now = platform.monotonic();
    sound.update(now);
    traps.advanceTicks(now);
    while (auto key = platform.takeKey()) {
        if (!traps.offerKey(*key)) console.typeAhead(std::move(key->text));
    }
    serial.takeIn();
}

void Runtime::waitElapsed(float start, float limit) {
    auto over = [&](float reading) { return Clock::elapsed(start, reading) > limit; };
    for (;;) {
        checkPoint();
        serial.reportLoss();
        if (over(clock.steadySecondsOfDay())) return;
        idleUntil(
            clock.monotonicOf(Clock::firstMomentWhere(clock.steadyMicros(), 5'000'000, over)));
    }
}

void Runtime::closeAllChannels() {
    serial.close();
    console.closeConsoleChannel();
}

void Runtime::endProgram(int status) {
    // Set before closing, because closing waits through takeInArrivals and an end request would
    // otherwise throw out of the shutdown.
    ending_ = true;
    traps.stopDelivery();
    try {
        closeAllChannels();
    } catch (const DeviceError&) {
        // The modem did not take the closing byte; let go of the line anyway.
    }
    // Does nothing after a clean close; it matters when closing threw while the device was still
    // held.
    serial.release();
    console.closeConsoleChannel();
    try {
        sound.finish();
    } catch (const ControlFlow&) {
        // A tone that cannot be waited for is cut off by the platform.
    }
    platform.present(console.frame());
    throw ProgramEnd{status};
}

}  // namespace talvex
