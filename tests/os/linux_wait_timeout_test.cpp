#include "os/linux_wait_timeout.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(WaitTimeout, SleepsUntilTheNearestReasonAndNeverTooLong) {
    const Micros now = 1'700'000'000'000'000;  // a wall-clock reading
    const Micros keyNow = 5'000'000;           // the monotonic clock, unrelated
    struct Case {
        const char* name;
        Micros deadline;
        Micros keyDeadline;
        bool linePolling;
        Micros expected;
    } cases[] = {
        {"near deadline", now + 1'500'000, kForever, false, 1'500'000},
        {"idle 60 s away wakes every 5 s", now + 60'000'000, kForever, false, 5'000'000},
        {"waiting for ever", kForever, kForever, false, 5'000'000},
        {"deadline passed", now - 10, kForever, false, 0},
        {"deadline now", now, kForever, false, 0},
        {"lone Esc resolves first", now + 60'000'000, keyNow + 50'000, false, 50'000},
        {"Esc time-out already over", now + 60'000'000, keyNow - 1, false, 0},
        {"deadline before the Esc time-out", now + 30'000, keyNow + 50'000, false, 30'000},
        {"modem lines polled", now + 1'000'000, kForever, true, 20'000},
        {"line polling never lengthens", now + 5'000, kForever, true, 5'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(waitTimeout(now, c.deadline, keyNow, c.keyDeadline, c.linePolling), c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace talvex
