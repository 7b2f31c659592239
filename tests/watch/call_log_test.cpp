// The call log panel over ten calls: the box at the first call, a row for
// each of the first six, the count line at every call, and from the
// seventh call on nothing else: no page and no exit notice.
#include <gtest/gtest.h>

#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

std::string countLine(int n) {
    return " " + std::to_string(n) + " " + (n == 1 ? " Call  Detected" : " Calls Detected");
}

TEST(CallLog, TenCalls) {
    Session s;
    s.typeConfig();
    std::vector<double> rings;
    for (int i = 0; i < 6; ++i) rings.push_back(60 + 300 * i);  // each page is over in time
    for (int i = 0; i < 4; ++i) rings.push_back(1860 + 10 * i);
    std::vector<const Frame*> after;
    // Past the sixth no page hangs up, and every RING is a call: callers
    // that give up after one ring.
    sim::RingingCall once;
    once.rings = 1;
    for (double t : rings) {
        s.modem().ringCall(s.at(t), t < 1860 ? sim::RingingCall{} : once);
        after.push_back(&s.screen.frameAt(s.at(t + 1)));
    }
    const Frame& last = s.screen.frameAt(s.at(1999));
    s.machine.press(s.at(2000), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.program.watch.callCount, 10);
    std::vector<std::string> expected = kStartLines;
    for (int i = 0; i < 6; ++i) expected = joined({expected, kCallPageLines});
    EXPECT_EQ(s.lines(), joined({expected, {"ATZ"}})) << "calls 7 to 10 are not paged";

    const std::string side = "\xba" + std::string(36, ' ') + "\xba";
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE("after call " + std::to_string(n));
        const Frame& f = *after[n - 1];
        // The box, drawn once at the first call and never again: a redraw
        // would blank the rows of the calls before.
        EXPECT_EQ(textOf(f, 7, 39, 38),
                  "\xc9" + std::string(14, '\xcd') + " CALLS " + std::string(15, '\xcd') + "\xbb");
        EXPECT_EQ(textOf(f, 20, 39, 38), "\xc8" + std::string(36, '\xcd') + "\xbc");
        EXPECT_EQ(textOf(f, 9, 39, 38), "\xba  Call         Date         Time    \xba");
        for (int row : {8, 10, 17, 18}) EXPECT_EQ(textOf(f, row, 39, 38), side) << row;

        std::string count = countLine(n);
        EXPECT_EQ(count.size(), n < 10 ? 18u : 19u);
        EXPECT_EQ(textOf(f, 19, 39, 38),
                  "\xba        " + count + std::string(37 - 9 - count.size(), ' ') + "\xba");

        for (int k = 1; k <= 6; ++k) {
            std::string row = textOf(f, 10 + k, 40, 36);
            if (k > n) {
                EXPECT_EQ(row, std::string(36, ' ')) << "row of call " << k;
                continue;
            }
            std::string time = clockTextFor(Clock::timeOfDayTextAt(s.at(rings[k - 1])));
            EXPECT_EQ(row, "    " + std::to_string(k) + std::string(7, ' ') + "12-20-2026" +
                               std::string(3, ' ') + time + "   ")
                << "row of call " << k;
        }
        EXPECT_EQ(textOf(f, kNoticeRow, kNoticeCol, kNoticeLen), std::string(23, ' '));
    }
    EXPECT_EQ(textOf(last, kNoticeRow, kNoticeCol, kNoticeLen), std::string(23, ' '))
        << "erased at the seventh call and not shown again";
    EXPECT_EQ(textOf(last, kCaptionRow, kCaptionCol, kCaptionLen), kAwaiting);
    // The left half of the summary is untouched.
    EXPECT_EQ(textOf(last, 9, 5, 25), "Telephone Number: 5551234");
}

TEST(CallLog, NoticeComesBackAfterEachOfTheFirstSixPages) {
    Session s;
    s.typeConfig();
    std::vector<const Frame*> afterPage;
    for (int i = 0; i < 6; ++i) {
        s.modem().ringCall(s.at(60 + 300 * i));
        afterPage.push_back(&s.screen.frameAt(s.at(60 + 300 * i + 290)));
    }
    s.machine.press(s.at(2000), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(textOf(*afterPage[i], kNoticeRow, kNoticeCol, kNoticeLen), kNotice)
            << "page " << i + 1;
}

}  // namespace
}  // namespace talvex::testing
