// Tones: their length in ticks, back-to-back playing, the argument checks,
// stopping, and the short beep after a sounding tone.
#include <cmath>
#include <limits>

#include "services_fixture.h"

namespace talvex {
namespace {

using sim::seconds;
using test::errorOf;

struct SoundTest : test::ServicesTest {
    // Lets every tone run out.
    void quiet() { pass(seconds(60)); }
};

// A new machine and runtime for each case keep tones[0] the tone under test. A length of 2 ticks
// becomes 2 * 33/32 = 2.0625 clock ticks, about 113284 us.
TEST(SoundTone, ToneLastsItsTicksTimes33Over32ClockTicks) {
    struct Case {
        float ticks;
        Micros micros;  // ticks * 33/32 * 54925.43 us, rounded
    };
    const Case cases[] = {{2, 113284}, {1, 56642}, {0.5f, 28321}, {18.2f, 1030883}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        sim::SimMachine m;
        Runtime rt(m);
        Micros t0 = m.now();
        rt.sound.playTone(440, c.ticks);
        EXPECT_EQ(m.now(), t0);  // returns while the tone sounds
        ASSERT_EQ(m.tones.size(), 1u);
        EXPECT_EQ(m.tones[0].hertz, 440);
        EXPECT_EQ(m.tones[0].start, t0);
        // A negative stop marks a tone that still sounds; the real time is filled in only as
        // virtual time passes.
        EXPECT_LT(m.tones[0].stop, 0);
        // Five seconds outlast the longest case, about 1.03 s. The loop is needed because one
        // sleepUntil call may return before end.
        Micros end = t0 + seconds(5);
        while (m.now() < end) rt.sleepUntil(end);
        EXPECT_NEAR(static_cast<double>(m.tones[0].stop - t0), static_cast<double>(c.micros), 1.0);
    }
}

TEST_F(SoundTest, NextToneWaitsForTheSoundingOneWithoutAGap) {
    Micros t0 = m.now();
    rt.sound.playTone(440, 2);
    rt.sound.playTone(880, 4);
    ASSERT_EQ(m.tones.size(), 2u);
    // The second call itself waits out the first tone, so the clock has moved by 2 ticks' worth
    // while the second tone has only begun.
    EXPECT_NEAR(static_cast<double>(m.now() - t0), 113284.0, 1.0);
    EXPECT_EQ(m.tones[0].stop, m.now());
    EXPECT_EQ(m.tones[1].start, m.now());
    EXPECT_EQ(m.tones[1].hertz, 880);
    EXPECT_LT(m.tones[1].stop, 0);
}

TEST_F(SoundTest, NoTrapHandlerRunsWhileWaitingForTheTone) {
    int escapes = 0;
    rt.traps.defineKeyTrap(0, 1);
    rt.traps.keyTrapOn();
    rt.traps.setKeyTrapHandler([&] { ++escapes; });
    // This tone lasts about 1.03 s, so the Esc at 0.3 s arrives while the next playTone is
    // waiting.
    rt.sound.playTone(440, 18.2f);
    m.press(m.now() + seconds(0.3), sim::escKey());
    rt.sound.playTone(440, 1);
    EXPECT_EQ(escapes, 0);
    rt.checkPoint();
    EXPECT_EQ(escapes, 1);
}

TEST_F(SoundTest, BadFrequencyOrLengthIsError5) {
    struct Case {
        int hertz;
        float ticks;
    };
    // NaN makes every ordered comparison false, so a check that only asks for too small or too
    // large would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The last case shows that the frequency is checked even for length 0, which is legal at 440
    // Hz.
    const Case bad[] = {{36, 2},      {0, 2},      {-440, 2},  {440, -0.01f},
                        {440, 65536}, {440, 1e9f}, {440, nan}, {36, 0}};
    for (const Case& c : bad) {
        SCOPED_TRACE(testing::PrintToString(c.hertz) + " Hz, " + testing::PrintToString(c.ticks));
        EXPECT_EQ(errorOf([&] { rt.sound.playTone(c.hertz, c.ticks); }), errIllegalFunctionCall);
    }
    EXPECT_TRUE(m.tones.empty());
    EXPECT_EQ(errorOf([&] { rt.sound.playTone(37, 1); }), 0);
    // Without this the next call would first wait for the 37 Hz tone. That call takes the longest
    // whole length below the refused 65536.
    quiet();
    EXPECT_EQ(errorOf([&] { rt.sound.playTone(32767, 65535.0f); }), 0);
    EXPECT_EQ(m.tones.size(), 2u);
}

TEST_F(SoundTest, LengthZeroStopsTheToneAtOnce) {
    rt.sound.playTone(440, 100);
    pass(seconds(0.5));
    Micros t = m.now();
    // The 100 ticks would last about 5.66 s. Length 0 does not wait for them and adds no tone of
    // its own.
    rt.sound.playTone(440, 0);
    EXPECT_EQ(m.now(), t);
    ASSERT_EQ(m.tones.size(), 1u);
    EXPECT_EQ(m.tones[0].stop, t);
    // With nothing sounding the end is kForever, not a time in the past.
    EXPECT_EQ(rt.sound.toneEnd(), kForever);
    // The next tone starts without waiting.
    rt.sound.playTone(660, 2);
    EXPECT_EQ(m.now(), t);
    EXPECT_EQ(m.tones.size(), 2u);
}

TEST_F(SoundTest, ShortBeepRingsTheBellAfterASoundingTone) {
    Micros t0 = m.now();
    rt.sound.shortBeep();
    ASSERT_EQ(m.bells.size(), 1u);
    EXPECT_EQ(m.bells[0], t0);

    rt.sound.playTone(440, 2);
    // The beep waits like a next tone does: the bell rings at the very moment the 2 ticks end.
    rt.sound.shortBeep();
    ASSERT_EQ(m.bells.size(), 2u);
    EXPECT_NEAR(static_cast<double>(m.bells[1] - t0), 113284.0, 1.0);
    EXPECT_EQ(m.tones[0].stop, m.bells[1]);

    // The bell character on the screen is the same beep.
    Micros t1 = m.now();
    rt.sound.playTone(440, 1);
    rt.console.writeText("\a");
    ASSERT_EQ(m.bells.size(), 3u);
    EXPECT_NEAR(static_cast<double>(m.bells[2] - t1), 56642.0, 1.0);
}

}  // namespace
}  // namespace talvex
