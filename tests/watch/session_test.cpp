#include <gtest/gtest.h>

#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

TEST(Session, WatchesCountsARingAndPagesThenEndsOnEsc) {
    Session s;
    s.typeConfig();
    s.machine.modem().ringCall(s.at(60));
    s.machine.press(s.at(600), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    auto lines = s.machine.modem().commandLines();
    std::vector<std::string> expected = {"ATZ",  "ATS0=0 S7=255 V1 E0 Q0", "ATH0", "ATDT5551234;",
                                         "ATX1", "ATDT1115559876#;",       "ATH0", "ATH0",
                                         "ATZ"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(s.program.watch.callCount, 1);
    EXPECT_EQ(s.machine.textAt(19, 48, 18), std::string(18, ' '));  // interior cleared at exit
    EXPECT_FALSE(s.machine.modem().open);
}

// A signal that asks the program to end (SIGTERM = 15) ends it at once,
// wherever it is, with the line closed as at exit so the modem sees DTR
// drop, and nothing more sent to the modem.
struct EndSignalCase {
    const char* name;
    double at;                      // seconds after start
    std::vector<std::string> sent;  // the command lines the modem had by then
};

class EndSignal : public ::testing::TestWithParam<EndSignalCase> {};

TEST_P(EndSignal, ClosesTheLineAndEndsWithTheSignal) {
    Session s;
    s.typeConfig();
    s.machine.modem().ringCall(s.at(60));
    s.machine.requestEnd(s.at(GetParam().at), 15);
    EXPECT_EQ(s.run(), 128 + 15);
    auto& modem = s.machine.modem();
    EXPECT_FALSE(modem.open);
    EXPECT_EQ(modem.commandLines(), GetParam().sent);
    if (!GetParam().sent.empty()) {
        ASSERT_FALSE(modem.received.empty());
        EXPECT_EQ(modem.received.back().value, 26);  // the closing byte, then DTR off
        ASSERT_EQ(modem.dtrDrops.size(), 1u);
        EXPECT_GE(modem.dtrDrops.front(), modem.received.back().at);
    } else {
        EXPECT_TRUE(modem.received.empty());
        EXPECT_EQ(modem.opens, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EndSignal,
    ::testing::Values(EndSignalCase{"DuringTheBanner", 0.5, {}},
                      EndSignalCase{"DuringTheConfiguration", 7, {}},
                      EndSignalCase{"WhileWatching", 40, {"ATZ", "ATS0=0 S7=255 V1 E0 Q0"}},
                      EndSignalCase{
                          "DuringTheCountdown", 120, {"ATZ", "ATS0=0 S7=255 V1 E0 Q0", "ATH0"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvex::testing
