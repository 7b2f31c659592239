#include "services/sound.h"

#include <cmath>

#include "services/clock.h"
#include "services/errors.h"
#include "services/runtime.h"

namespace talvex {

void Sound::waitForTone() {
    // No trap handler runs during this wait.
    while (sounding_ && rt_.platform.monotonic() < toneEnd_) rt_.sleepUntil(toneEnd_);
    update(rt_.platform.monotonic());
}

void Sound::playTone(int hertz, float ticks) {
    // Written so that a length that is not a number is refused too.
    if (hertz < 37 || !(ticks >= 0 && ticks < 65536)) throw DeviceError{errIllegalFunctionCall};
    if (ticks == 0) {
        if (sounding_) rt_.platform.stopTone();
        sounding_ = false;
        return;
    }
    waitForTone();
    Micros now = rt_.platform.monotonic();
    rt_.platform.startTone(hertz);
    sounding_ = true;
    toneEnd_ = now + static_cast<Micros>(std::llround(ticks * 33.0 / 32.0 * kTickMicros));
}

void Sound::shortBeep() {
    waitForTone();
    rt_.platform.bell();
}

void Sound::update(Micros now) {
    if (sounding_ && now >= toneEnd_) {
        rt_.platform.stopTone();
        sounding_ = false;
    }
}

void Sound::finish() { waitForTone(); }

}  // namespace talvex
