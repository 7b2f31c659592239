/*
 * Tests the timing behind a wait: waitTimeout turns absolute deadlines into a remaining time,
 * WallStepWatch tells whether the wall clock was set, and offsetChangeAfter finds the next change
 * of the local UTC offset. The last depends on the process-wide TZ variable, so its fixture sets a
 * zone and puts the old one back.
 */
#include "os/linux_wait_timeout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "os/linux_clock.h"

namespace talvex {
namespace {

// The result is the smallest remaining time, never below 0: a deadline 10 µs past gives 0, not
// -10. kForever comes back as kForever, without now subtracted, and line polling caps even that at
// 20'000.
TEST(WaitTimeout, SleepsUntilTheNearestReasonWithNoCap) {
    const Micros now = 5'000'000;  // the monotonic clock
    struct Case {
        const char* name;
        Micros deadline;
        Micros keyDeadline;
        bool linePolling;
        Micros expected;
    } cases[] = {
        {"near deadline", now + 1'500'000, kForever, false, 1'500'000},
        {"idle a minute away sleeps the whole minute", now + 60'000'000, kForever, false,
         60'000'000},
        {"a day away", now + 86'400'000'000, kForever, false, 86'400'000'000},
        {"waiting for ever", kForever, kForever, false, kForever},
        {"deadline passed", now - 10, kForever, false, 0},
        {"deadline now", now, kForever, false, 0},
        {"lone Esc resolves first", now + 60'000'000, now + 50'000, false, 50'000},
        {"Esc time-out already over", now + 60'000'000, now - 1, false, 0},
        {"deadline before the Esc time-out", now + 30'000, now + 50'000, false, 30'000},
        {"modem lines polled", now + 1'000'000, kForever, true, 20'000},
        {"modem lines polled for ever", kForever, kForever, true, 20'000},
        {"line polling never lengthens", now + 5'000, kForever, true, 5'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(waitTimeout(now, c.deadline, c.keyDeadline, c.linePolling), c.expected) << c.name;
    }
}

TEST(WallStepWatch, QuietWhileTheClockIsNotSet) {
    WallStepWatch watch;
    EXPECT_GE(watch.fd(), 0);
    EXPECT_FALSE(watch.takeStep());
}

// Central European time without the zone database: an hour ahead of UTC,
// two in summer, from the last Sunday of March to the last of October.
class LocalOffsetChange : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string, because the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* tz = getenv("TZ")) saved_ = tz;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Empty when TZ was not set at all, which TearDown must restore with unsetenv, as a TZ set to
    // an empty string is a different state.
    std::optional<std::string> saved_;
};

TEST_F(LocalOffsetChange, FoundToTheSecondWithinTheSpanAsked) {
    constexpr Micros hour = 3'600'000'000;
    // Clocks go back at 03:00 summer time, two hours ahead of UTC, hence 01:00 UTC.
    const Micros autumn = Micros{1792890000} * 1'000'000;  // 2026-10-25 01:00 UTC
    const Micros spring = Micros{1774746000} * 1'000'000;  // 2026-03-29 01:00 UTC
    struct Case {
        const char* name;
        Micros from;
        Micros within;
        Micros expected;
    } cases[] = {
        {"summer time ends in 13 h", autumn - 13 * hour, 48 * hour, 13 * hour},
        {"a quarter second before it", autumn - 250'000, hour, 250'000},
        {"summer time begins in 90 s", spring - 90'000'000, hour, 90'000'000},
        {"beyond the span asked", autumn - 13 * hour, 12 * hour, 12 * hour},
        {"none for two days: cut at two days", autumn + hour, kForever, 48 * hour},
        {"none in a minute", autumn + hour, 60'000'000, 60'000'000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(offsetChangeAfter(c.from, c.within), c.expected) << c.name;
}

}  // namespace
}  // namespace talvex
