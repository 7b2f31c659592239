#include <gtest/gtest.h>

#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

TEST(Session, WatchesCountsARingAndPagesThenEndsOnEsc) {
    Session s;
    s.typeConfig();
    s.machine.modem().ringAt(s.at(60));
    s.machine.press(s.at(600), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    auto lines = s.machine.modem().commandLines();
    std::vector<std::string> expected = {"ATZ", "ATS0=0 S7=255 V1 E0 Q0", "ATH0", "ATDT5551234;",
                                         "ATX1", "ATDT1115559876#;", "ATH0", "ATH0", "ATZ"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(s.program.watch.callCount, 1);
    EXPECT_EQ(s.machine.textAt(19, 48, 18), std::string(18, ' '));  // interior cleared at exit
    EXPECT_FALSE(s.machine.modem().open);
}

}  // namespace
}  // namespace talvex::testing
