#include "services/sound.h"

#include <cmath>

#include "services/clock.h"
#include "services/errors.h"
#include "services/waits.h"

namespace talvex {

void Sound::waitForTone() {
    // No trap handler runs during this wait.
    while (sounding_ && platform_.monotonic() < toneEnd_) waits_.sleepUntil(toneEnd_);
    update(platform_.monotonic());
}

void Sound::playTone(int hertz, float ticks) {
    // Written so that a length that is not a number is refused too.
    if (hertz < 37 || !(ticks >= 0 && ticks < 65536)) throw DeviceError{errIllegalFunctionCall};
    if (ticks == 0) {
        if (sounding_) platform_.stopTone();
        sounding_ = false;
        return;
    }
    waitForTone();
    Micros now = platform_.monotonic();
    platform_.startTone(hertz);
    sounding_ = true;
    toneEnd_ = now + static_cast<Micros>(std::llround(ticks * 33.0 / 32.0 * kTickMicros));
}

void Sound::shortBeep() {
    waitForTone();
    platform_.bell();
}

void Sound::update(Micros now) {
    if (sounding_ && now >= toneEnd_) {
        platform_.stopTone();
        sounding_ = false;
    }
}

void Sound::finish() { waitForTone(); }

}  // namespace talvex
