#include "services/runtime.h"

#include <algorithm>

namespace talvex {

void Runtime::sleepUntil(Micros deadline) {
    Micros until = std::min({deadline, traps.nextPeriodicDue(), sound.toneEnd()});
    platform.present(console.frame());
    if (until > platform.now()) platform.wait(until);
    takeInArrivals();
}

void Runtime::takeInArrivals() {
    if (!ending_) {
        if (int sig = platform.endRequested()) throw EndRequested{sig};
    }
    Micros now = platform.now();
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
        if (over(clock.secondsSinceMidnight())) return;
        idleUntil(Clock::firstMomentWhere(platform.now(), 5'000'000, over));
    }
}

void Runtime::closeAllChannels() {
    serial.close();
    console.closeConsoleChannel();
}

void Runtime::endProgram(int status) {
    ending_ = true;
    traps.stopDelivery();
    try {
        closeAllChannels();
    } catch (const DeviceError&) {
        // The modem did not take the closing byte; let go of the line anyway.
    }
    serial.release();
    console.closeConsoleChannel();
    try {
        sound.finish();
    } catch (...) {
    }
    platform.present(console.frame());
    throw ProgramEnd{status, 0};
}

}  // namespace talvex
