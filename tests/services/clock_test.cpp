// The clock reading and its texts, periodic interval ticks, the random
// generator's arithmetic, number conversion, and the clock-polling wait.
#include <cmath>
#include <limits>
#include <string>

#include "services_fixture.h"

namespace talvex {
namespace {

using sim::localMicros;
using sim::seconds;
using test::errorOf;

// The text comes from the hundredths reading with the seconds rounded to the nearest whole, so
// 0.50 goes up and 0.49 goes down.
TEST(ClockServiceText, TimeOfDayRoundsTheSecondsWithCarry) {
    struct Case {
        int h, m;
        double s;
        const char* text;
    };
    // A round up to 60 seconds carries: 12:34:59.99 becomes 12:35:00, and 09:59:59.5 runs through
    // the minutes into the hour as 10:00:00. The hour itself doesn't wrap, so 23:59:59.60 reads
    // 24:00:00 and not 00:00:00.
    const Case cases[] = {
        {7, 5, 9.0, "07:05:09"},     {0, 0, 0.0, "00:00:00"},     {12, 0, 0.49, "12:00:00"},
        {12, 0, 0.4999, "12:00:00"},  // hundredths are read, not rounded
        {12, 0, 0.50, "12:00:01"},   {12, 34, 59.99, "12:35:00"}, {9, 59, 59.5, "10:00:00"},
        {23, 59, 59.49, "23:59:59"}, {23, 59, 59.60, "24:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The start time is given to the machine when it is built, so each case needs its own
        // machine and runtime.
        sim::SimMachine m(localMicros(2026, 5, 17, c.h, c.m, c.s));
        Runtime rt(m);
        EXPECT_EQ(rt.clock.timeOfDayText(), c.text);
    }
}

TEST(ClockServiceText, DateText) {
    struct Case {
        int y, mo, d, h, mi;
        double s;
        const char* text;
    };
    // The last moment of 1999 keeps its own date: the date isn't rounded along with the seconds,
    // although the time text for 23:59:59.99 would already carry to 24:00:00.
    const Case cases[] = {
        {1990, 3, 7, 12, 0, 0, "03-07-1990"}, {2026, 12, 20, 10, 0, 0, "12-20-2026"},
        {2000, 2, 29, 0, 0, 0, "02-29-2000"}, {1999, 12, 31, 23, 59, 59.99, "12-31-1999"},
        {2000, 1, 1, 0, 0, 0, "01-01-2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sim::SimMachine m(localMicros(c.y, c.mo, c.d, c.h, c.mi, c.s));
        Runtime rt(m);
        EXPECT_EQ(rt.clock.dateText(), c.text);
    }
}

TEST(ClockReading, SecondsSinceMidnightWithHundredths) {
    struct Case {
        int h, m;
        double s;
        float reading;
    };
    // 01:02:03.04 is 3600 + 120 + 3.04 = 3723.04. A second of 3.049 gives the same reading because
    // the thousandths are cut off, not rounded.
    const Case cases[] = {
        {0, 0, 0.0, 0.0f},
        {10, 0, 0.25, 36000.25f},
        {1, 2, 3.04, static_cast<float>(3723.04)},
        {1, 2, 3.049, static_cast<float>(3723.04)},
        {23, 59, 59.99, static_cast<float>(86399.99)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reading);
        // This is an exact comparison, so the expected values are rounded to float by the cast in
        // the table. Just below 86400 neighbouring floats lie 1/128 apart, still fine enough to
        // tell hundredths from one another.
        EXPECT_EQ(Clock::readingAt(localMicros(2026, 1, 2, c.h, c.m, c.s)), c.reading);
    }
}

TEST(ClockReading, MidnightStartsTheReadingAgain) {
    sim::SimMachine m(localMicros(2026, 12, 31, 23, 59, 59.99));
    Runtime rt(m);
    float before = rt.clock.secondsSinceMidnight();
    // 23:59:59.99 plus 0.02 s is 00:00:00.01 of the next day, here also the next year.
    rt.sleepUntil(m.now() + seconds(0.02));
    float after = rt.clock.secondsSinceMidnight();
    EXPECT_GT(before, 86399.9f);
    EXPECT_LT(after, 0.05f);
    EXPECT_LT(after - before, 0.0f);  // the plain difference is negative
    // 0.01 - 86399.99 is negative, and adding 86400 gives 0.02. The tolerance is needed because a
    // float near 86400 is only exact to a few thousandths.
    EXPECT_NEAR(Clock::elapsed(before, after), 0.02f, 0.01f);
    EXPECT_EQ(rt.clock.dateText(), "01-01-2027");
}

// A day is added only when the end reading is below the start: 0.5 - 86399 + 86400 = 1.5, and 400
// - 86000 + 86400 = 800. Equal readings must give 0 and not a whole day.
TEST(ClockReading, ElapsedAddsADayOnlyAcrossMidnight) {
    EXPECT_FLOAT_EQ(Clock::elapsed(100.0f, 101.25f), 1.25f);
    EXPECT_FLOAT_EQ(Clock::elapsed(86399.0f, 0.5f), 1.5f);
    EXPECT_FLOAT_EQ(Clock::elapsed(86000.0f, 400.0f), 800.0f);
    EXPECT_FLOAT_EQ(Clock::elapsed(5.0f, 5.0f), 0.0f);
}

TEST(ClockTicks, PeriodicIntervals) {
    struct Case {
        long seconds, ticks;
    };
    // The counts are the seconds times 18.2, rounded to the nearest tick: 3 s is 54.6 and gives
    // 55, 7 s is 127.4 and gives 127. Multiples of 5 come out whole, as 86400 s does with 1572480.
    const Case cases[] = {
        {1, 18},  {2, 36},  {3, 55},   {4, 73},   {5, 91},   {6, 109},         {7, 127},
        {8, 146}, {9, 164}, {10, 182}, {13, 237}, {15, 273}, {86400, 1572480},
    };
    for (const Case& c : cases) EXPECT_EQ(Clock::intervalTicks(c.seconds), c.ticks) << c.seconds;
}

TEST(RandomSource, FirstValuesAfterSeedingFromAKnownState) {
    // Worked by hand: 36000.5 as a double is 0x40E19410_00000000; the top
    // words xor to 0x40E1 ^ 0x9410 = 0xD4F1, so x = 0xD4F100 = 13955328
    // (the low byte of the start state 327680 is 0). Then
    // x = (x * 16598013 + 12820163) mod 2^24 gives 4770755, 12584826, 1175637.
    Random r;
    EXPECT_EQ(r.state(), 327680u);
    r.seedRandom(36000.5f);
    EXPECT_EQ(r.state(), 13955328u);
    // The fraction is the new state divided by 2^24. A 24-bit state fits a float exactly and the
    // divisor is a power of two, so exact equality is right here.
    EXPECT_EQ(r.randomFraction(), 4770755.0f / 16777216.0f);
    EXPECT_EQ(r.randomFraction(), 12584826.0f / 16777216.0f);
    EXPECT_EQ(r.randomFraction(), 1175637.0f / 16777216.0f);

    // Reseeding keeps the low byte: after 4770755 (low byte 0xC3) the same
    // seed gives 0xD4F1C3 = 13955523, then 3380602 and 7292501.
    Random s;
    s.seedRandom(36000.5f);
    // One draw moves the state to 4770755, whose low byte is no longer 0. Without it the second
    // seeding would give 13955328 again and wouldn't show that the low byte survives.
    s.randomFraction();
    s.seedRandom(36000.5f);
    EXPECT_EQ(s.state(), 13955523u);
    EXPECT_EQ(s.randomFraction(), 3380602.0f / 16777216.0f);
    EXPECT_EQ(s.randomFraction(), 7292501.0f / 16777216.0f);

    // Unseeded, from 327680: 11837123.
    Random u;
    EXPECT_EQ(u.randomFraction(), 11837123.0f / 16777216.0f);
}

// Both generators are fresh and so start from the same state. Equal seeds alone wouldn't be
// enough, since seeding keeps the low byte of the state it finds.
TEST(RandomSource, SameSeedFromTheSameStateRepeatsTheSequence) {
    Random a, b;
    a.seedRandom(45296.37f);
    b.seedRandom(45296.37f);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.randomFraction(), b.randomFraction()) << i;
}

TEST(RandomSource, WholePeriodStaysBelowOne) {
    Random r;
    float lo = 1, hi = 0;
    // Running through all 2^24 steps reaches state 0, which gives the lowest fraction 0. The
    // highest possible state, 2^24 - 1, still gives a float below 1, so scaling a fraction by n
    // stays below n before rounding.
    for (long i = 0; i < (1L << 24); ++i) {
        float f = r.randomFraction();
        lo = std::min(lo, f);
        hi = std::max(hi, f);
    }
    EXPECT_EQ(lo, 0.0f);
    EXPECT_LT(hi, 1.0f);
    EXPECT_EQ(r.state(), 327680u);  // the period is 2^24
}

TEST(NumberConversion, RoundsHalvesToEvenWithin16Bits) {
    struct Case {
        double value;
        int result;  // 0 with error 6 when `overflow`
        bool overflow;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The range is checked after rounding. -32768.5 goes to the even -32768 and fits, while
    // 32767.5 goes to the even 32768 and overflows. NaN is listed because it compares false with
    // both limits and could slip past a plain range test.
    const Case cases[] = {
        {2.5, 2, false},
        {3.5, 4, false},
        {-2.5, -2, false},
        {-3.5, -4, false},
        {0.5, 0, false},
        {1.5, 2, false},
        {2.4999, 2, false},
        {2.5001, 3, false},
        {-0.4, 0, false},
        {1234.0, 1234, false},
        {32767.0, 32767, false},
        {32767.4, 32767, false},
        {-32768.0, -32768, false},
        {-32768.5, -32768, false},
        {32767.5, 0, true},
        {32768.0, 0, true},
        {-32768.6, 0, true},
        {-40000.0, 0, true},
        {1e10, 0, true},
        {nan, 0, true},
        {inf, 0, true},
        {-inf, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::int16_t got = 0;
        int err = errorOf([&] { got = toInt16(c.value); });
        EXPECT_EQ(err, c.overflow ? errOverflow : 0);
        // On overflow the assignment to got never takes place, so there is no result to compare.
        if (!c.overflow) {
            EXPECT_EQ(got, c.result);
        }
    }
}

TEST(WaitElapsed, EndsAtTheFirstReadingStrictlyPastTheLimit) {
    struct Case {
        const char* name;
        int h, m;
        double s;
        float limit;
    };
    // The limits fall on and between hundredths. From 10:00:00 a limit of 0.0625 ends at the
    // reading 0.07. A limit of 1.25 is met exactly by a reading but not passed, so that wait ends
    // at 1.26. The last two cases start just before midnight and need the added day.
    const Case cases[] = {
        {"pacing", 10, 0, 0.0, 0.0625f},
        {"command pause", 10, 0, 0.0, 1.25f},
        {"whole seconds", 10, 0, 0.0, 3.0f},
        {"across midnight", 23, 59, 59.0, 1.25f},
        {"pacing across midnight", 23, 59, 59.97, 0.0625f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimMachine m(localMicros(2026, 12, 20, c.h, c.m, c.s));
        Runtime rt(m);
        float start = rt.clock.secondsSinceMidnight();
        // The machine's own microsecond time is a second measure, independent of the hundredths in
        // the reading.
        Micros t0 = m.now();
        rt.waitElapsed(start, c.limit);
        EXPECT_GT(Clock::elapsed(start, rt.clock.secondsSinceMidnight()), c.limit);
        // One hundredth earlier the wait would not yet have ended.
        EXPECT_LE(Clock::elapsed(start, Clock::readingAt(m.now() - 10'000)), c.limit);
        EXPECT_GT(m.now() - t0, seconds(c.limit));
        // The margin leaves room for the step to the next hundredth and for the polling.
        EXPECT_LT(m.now() - t0, seconds(c.limit) + seconds(0.03));
    }
}

TEST(WaitElapsed, PassesCheckPointsWhileWaiting) {
    sim::SimMachine m;
    Runtime rt(m);
    Micros handled = 0;
    rt.traps.defineKeyTrap(0, 1);
    rt.traps.keyTrapOn();
    // The handler records the moment at which it runs. The equality below shows that it ran at the
    // key press, 0.5 s into the wait, and was not held back until the 1.25 s were over.
    rt.traps.setKeyTrapHandler([&] { handled = m.now(); });
    Micros t0 = m.now();
    m.press(t0 + seconds(0.5), sim::escKey());
    rt.waitElapsed(rt.clock.secondsSinceMidnight(), 1.25f);
    EXPECT_EQ(handled, t0 + seconds(0.5));
}

}  // namespace
}  // namespace talvex
