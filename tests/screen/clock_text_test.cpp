// The 12-hour clock text: made from a time-of-day text, made from the clock,
// and the moments at which it next changes, across midnight too.
#include <gtest/gtest.h>

#include <string>

#include "screen_bench.h"
#include "services/clock.h"

namespace talvex {
namespace {

using test::ScreenBench;

TEST(ClockText, TwelveHourTextOfEveryKindOfHour) {
    const struct {
        const char* timeText;
        const char* clockText;
    } cases[] = {
        {"00:00:00", " 0:00 AM"}, {"00:05:00", " 0:05 AM"}, {"09:41:59", " 9:41 AM"},
        {"10:00:00", "10:00 AM"}, {"11:59:30", "11:59 AM"}, {"12:00:00", "12:00 PM"},
        {"12:30:00", "12:30 PM"}, {"12:59:59", "12:59 PM"}, {"13:07:00", " 1:07 PM"},
        {"21:09:00", " 9:09 PM"}, {"22:00:00", "10:00 PM"}, {"23:59:00", "11:59 PM"},
        {"24:00:00", "12:00 PM"},  // the last half second of a day
    };
    for (const auto& c : cases) {
        std::string text = clockTextFor(c.timeText);
        EXPECT_EQ(text, c.clockText) << c.timeText;
        EXPECT_EQ(text.size(), 8u) << c.timeText;
    }
}

TEST(ClockText, MakeClockTextReadsTheRoundedClock) {
    const struct {
        double hour, minute, second;
        const char* clockText;
    } cases[] = {
        {0, 5, 0, " 0:05 AM"},       {13, 7, 29.49, " 1:07 PM"},  {13, 7, 59.49, " 1:07 PM"},
        {13, 7, 59.50, " 1:08 PM"},  // half a second counts as the next
        {23, 59, 59.49, "11:59 PM"}, {23, 59, 59.60, "12:00 PM"},  // 24:00:00
    };
    for (const auto& c : cases) {
        Micros t = sim::localMicros(2026, 12, 20, static_cast<int>(c.hour),
                                    static_cast<int>(c.minute), c.second);
        ScreenBench b{t};
        b.clock.makeClockText();
        EXPECT_EQ(b.clock.clockText, c.clockText) << c.hour << ":" << c.minute << ":" << c.second;
    }
}

// The text the clock shows at moment t.
std::string shownAt(Micros t) { return clockTextFor(Clock::timeOfDayTextAt(t)); }

// Walking from change to change: the text holds still up to each predicted
// change and differs right at it, so an idle loop that sleeps until then
// misses nothing. Midnight changes "12:00 PM" to " 0:00 AM".
TEST(ClockText, NextChangeIsTheFirstMomentTheTextMovesOn) {
    Micros t = sim::localMicros(2026, 12, 20, 23, 57, 12.34);
    Micros end = sim::localMicros(2026, 12, 21, 0, 1, 30);
    std::vector<std::string> texts;
    while (t < end) {
        Micros next = ClockText::nextChange(t);
        ASSERT_GT(next, t);
        for (Micros u = t; u < next; u += kMicrosPerHundredth)
            ASSERT_EQ(shownAt(u), shownAt(t)) << Clock::timeOfDayTextAt(u);
        ASSERT_NE(shownAt(next), shownAt(t)) << Clock::timeOfDayTextAt(next);
        t = next;
        texts.push_back(shownAt(t));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"11:58 PM", "11:59 PM", "12:00 PM", " 0:00 AM",
                                               " 0:01 AM", " 0:02 AM"}));
}

}  // namespace
}  // namespace talvex
