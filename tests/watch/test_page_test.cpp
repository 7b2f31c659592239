// A test of the pager: the settings from a file's keys, the modem set up,
// one call page at once (no pager delay), then the modem reset and the
// line closed; its exit status says whether the page was sent.
#include <gtest/gtest.h>

#include "app/settings_file.h"
#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

const std::string kDial = "ATDT5551234;";

StartOptions fromFile() {
    StartOptions o;
    o.settingsSource = "/etc/talvex/tty8.conf";
    o.settingsKeys = settingsKeys({"5551234", "#", "5559876", "23:58", "23:59", "5", "1", "2400"});
    return o;
}

TEST(TestPage, IsOneCallPageAtOnceAndSaysItWasSent) {
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), fromFile());
    EXPECT_EQ(s.program.runTestPage(), 0);
    EXPECT_EQ(s.lines(), joined({kStartLines, kCallPageLines, {"ATZ"}}));
    EXPECT_EQ(s.modem().pagerDisplays, std::vector<std::string>{"1115559876#"});
    EXPECT_FALSE(s.modem().open);
    // No pager delay: the dial follows the hang-up's reply.
    const auto ends = s.modem().lineEndTimes();
    EXPECT_LT(ends[3] - ends[2], seconds(5));
    const auto begun = eventsNamed(s.machine, "page-begin");
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_EQ(fieldOf(begun[0].event, "for"), "test");
    const auto ended = eventsNamed(s.machine, "page-end");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(fieldOf(ended[0].event, "for"), "test");
    EXPECT_EQ(fieldOf(ended[0].event, "result"), "sent");
}

TEST(TestPage, AFailedDialOrAPortThatDoesNotOpenEndsWithStatusOne) {
    {
        SCOPED_TRACE("busy");
        Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), fromFile());
        s.modem().responder = [](const std::string& line) -> std::optional<std::string> {
            return line == kDial ? "\r\nBUSY\r\n" : "\r\nOK\r\n";
        };
        EXPECT_EQ(s.program.runTestPage(), 1);
        EXPECT_EQ(s.lines(), joined({kStartLines, {"ATH0", kDial, "ATH0", "ATZ"}}));
        EXPECT_TRUE(s.modem().pagerDisplays.empty());
        ASSERT_EQ(eventsNamed(s.machine, "page-end").size(), 1u);
        EXPECT_EQ(fieldOf(eventsNamed(s.machine, "page-end")[0].event, "reason"), "busy");
    }
    {
        SCOPED_TRACE("no port");
        Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), fromFile());
        s.machine.removePort(1);
        s.machine.timeLimit = s.at(60);  // never waited for
        EXPECT_EQ(s.program.runTestPage(), 1);
        EXPECT_TRUE(s.lines().empty());
        EXPECT_TRUE(s.program.recovery.lastFault.has_value());
    }
}

}  // namespace
}  // namespace talvex::testing
