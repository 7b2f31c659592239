// Tones and the short beep. A tone request waits for the previous tone to
// end, so a run of tones plays without gaps, and returns while its own tone
// still sounds.
#pragma once

#include "seam/platform.h"

namespace talvex {

class Waits;

class Sound {
public:
    Sound(Platform& platform, Waits& waits) : platform_(platform), waits_(waits) {}

    // Frequency 37.. Hz; length in clock ticks, each tick of a tone lasting
    // 33/32 of a timer tick. A length of 0 stops any tone.
    void playTone(int hertz, float ticks);
    // The console bell, after any tone still playing.
    void shortBeep();

    // Stops a tone whose time is up; called as time passes (monotonic).
    void update(Micros now);
    // When the sounding tone ends on the monotonic clock, or kForever.
    Micros toneEnd() const { return sounding_ ? toneEnd_ : kForever; }
    // Waits out a tone still sounding (used at the very end).
    void finish();

private:
    void waitForTone();

    Platform& platform_;
    Waits& waits_;
    bool sounding_ = false;
    Micros toneEnd_ = 0;
};

}  // namespace talvex
