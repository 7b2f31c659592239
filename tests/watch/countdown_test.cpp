// The on-screen countdown: the figure at row 6, column 39 drops by one at
// each half second past a whole one, reads 0 in the last half second, and
// is wiped once more than the given time has passed, also across midnight.
#include <gtest/gtest.h>

#include "modem/link_bench.h"
#include "watch/screen_log.h"

namespace talvex::testing {
namespace {

struct CountdownCase {
    const char* what;
    Micros start;
    int seconds;
};

class Countdown : public ::testing::TestWithParam<CountdownCase> {};

TEST_P(Countdown, ShowsEveryFigureOnTimeThenWipesIt) {
    const CountdownCase& c = GetParam();
    LinkBench b(c.start);
    ScreenLog screen(b.machine);
    const auto& figures = screen.region(6, 39, 5);
    Micros t0 = b.now();
    b.program.paging.countDown(static_cast<float>(c.seconds));
    Micros elapsed = b.now() - t0;

    EXPECT_GT(elapsed, seconds(c.seconds));
    EXPECT_LE(elapsed, seconds(c.seconds + 0.02));
    ASSERT_EQ(figures.size(), static_cast<std::size_t>(c.seconds + 1));
    for (int k = c.seconds; k >= 0; --k) {
        const Shown& s = figures[c.seconds - k];
        std::string figure = " " + std::to_string(k) + " ";
        EXPECT_EQ(s.text.substr(0, figure.size()), figure);
        // A figure is followed by blanks only: a shorter one covers the
        // last digit of the longer one before it.
        EXPECT_EQ(s.text.find_first_not_of(' ', figure.size()), std::string::npos) << s.text;
        double shownAfter = (s.at - t0) / 1e6;
        double due = k == c.seconds ? 0.0 : c.seconds - k - 0.5;
        EXPECT_GE(shownAfter, due - 0.01) << figure;
        EXPECT_LE(shownAfter, due + 0.02) << figure;
    }
    const Console& con = b.program.rt.console;
    EXPECT_EQ(con.textAt(6, 38, 6), std::string(6, ' '));
    EXPECT_EQ(con.frame().cursorRow, 23);
    EXPECT_EQ(con.frame().cursorCol, 1);
    EXPECT_FALSE(con.frame().cursorVisible);
}

INSTANTIATE_TEST_SUITE_P(
    Delays, Countdown,
    ::testing::Values(CountdownCase{"PagerDelay", sim::localMicros(2026, 12, 20, 10, 0, 0), 180},
                      CountdownCase{"AcrossMidnight", sim::localMicros(2026, 12, 20, 23, 58, 30),
                                    180},
                      CountdownCase{"ReturnDelay", sim::localMicros(2026, 12, 20, 10, 0, 0), 5},
                      CountdownCase{"Zero", sim::localMicros(2026, 12, 20, 10, 0, 0), 0}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace talvex::testing
