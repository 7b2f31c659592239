// Esc during the start-up of the whole program: a matching press during the
// banner, the tones or the configuration ends it with nothing sent to the
// modem; an Esc with Num Lock on only ends the field being typed.
#include <gtest/gtest.h>

#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

constexpr std::uint8_t kFullBlock = 219;

// The banner is up: some block in the letter rows and the version line.
bool bannerShown(const sim::SimMachine& m) {
    bool blocks = false;
    for (int col = 11; col <= 68; ++col) blocks |= m.screen().at(5, col).ch == kFullBlock;
    return blocks && m.textAt(12, 34, 12) == "VERSION D1.0";
}

TEST(StartUpEsc, EndsTheProgramBeforeTheModemIsTouched) {
    const struct {
        const char* when;
        double at;      // seconds after start
        bool typeSome;  // a few digits of the pager number typed first
    } cases[] = {
        {"at once", 0.0, false},          {"during the banner", 0.5, false},
        {"during the tones", 2.5, false}, {"on the empty form", 5.0, false},
        {"while typing", 7.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        Session s;
        if (c.typeSome) s.machine.type(s.at(6), "555", seconds(0.1));
        s.machine.press(s.at(c.at), sim::escKey());
        EXPECT_EQ(s.run(), 0);
        auto& modem = s.machine.modem();
        EXPECT_TRUE(modem.received.empty());
        EXPECT_EQ(modem.opens, 0);
        EXPECT_EQ(s.machine.modem(2).opens, 0);
        // Cleared, the banner again, the exit tones, the cursor shown at 23,1.
        EXPECT_TRUE(bannerShown(s.machine));
        EXPECT_EQ(s.machine.textAt(15, 2, 78), std::string(78, ' '));  // no form left
        EXPECT_EQ(s.machine.textAt(20, 2, 78), std::string(78, ' '));
        for (int col = 50; col <= 72; ++col) {
            EXPECT_EQ(s.machine.screen().at(22, col), Cell{}) << col;  // no notice
        }
        EXPECT_GT(s.machine.now() - s.at(c.at), seconds(4.0));
        EXPECT_GT(s.machine.tones.back().start - s.at(c.at), seconds(4.0));
        EXPECT_EQ(s.machine.screen().cursorRow, 23);
        EXPECT_EQ(s.machine.screen().cursorCol, 1);
        EXPECT_TRUE(s.machine.screen().cursorVisible);
    }
}

TEST(StartUpEsc, WithNumLockOnItOnlyEndsTheFieldBeingTyped) {
    Session s;
    Micros t = s.machine.type(s.at(6), "555", seconds(0.1));
    s.machine.press(t, sim::escKey(keyNumLock));
    TypedConfig rest;
    rest.pagerNumber = "";
    s.machine.type(t + seconds(0.1), rest.keys(), seconds(0.1));
    s.machine.press(s.at(60), sim::escKey());  // ends the watch
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.program.settings.pagerNumber, "555");
    EXPECT_EQ(s.program.settings.pagerEndCode, "#");
    EXPECT_EQ(s.program.settings.portSpec, "COM1:2400,N,8,1,ASC");
    auto lines = s.machine.modem().commandLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "ATZ");
    EXPECT_EQ(lines.back(), "ATZ");  // the reset of the normal exit
    EXPECT_EQ(s.machine.modem().opens, 1);
}

}  // namespace
}  // namespace talvex::testing
