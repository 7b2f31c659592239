// A test of the pager: the settings from a file's keys, the modem set up,
// one call page at once (no pager delay), then the modem reset and the
// line closed; its exit status says whether the page was sent.
#include <gtest/gtest.h>

#include <functional>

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

// A set-up not answered OK is no modem to page with: no page is made, the
// line is closed as at the exit, and the reason is said (for standard
// error), as --check says it.
TEST(TestPage, IsMadeOnlyAfterASetUpAnsweredOk) {
    struct Case {
        const char* what;
        std::function<std::optional<std::string>(const std::string&)> responder;
        std::string problem;
    };
    const Case cases[] = {
        {"ATZ answered ERROR",
         [](const std::string& line) -> std::optional<std::string> {
             return line == "ATZ" ? "\r\nERROR\r\n" : "\r\nOK\r\n";
         },
         "ATZ: answered ERROR; no page was made"},
        {"the initialisation answered ERROR",
         [](const std::string& line) -> std::optional<std::string> {
             return line == "ATZ" ? "\r\nOK\r\n" : "\r\nERROR\r\n";
         },
         "ATS0=0 S7=255 V1 E0 Q0: answered ERROR; no page was made"},
        {"a silent modem", [](const std::string&) { return std::optional<std::string>(); },
         "ATZ: no answer within 15 seconds; no page was made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), fromFile());
        s.modem().responder = c.responder;
        EXPECT_EQ(s.program.runTestPage(), 1);
        EXPECT_EQ(s.lines(), joined({kStartLines, {"ATZ"}}));
        EXPECT_TRUE(s.modem().pagerDisplays.empty());
        EXPECT_TRUE(eventsNamed(s.machine, "page-begin").empty());
        const std::string problem = s.program.testPageProblem();
        EXPECT_TRUE(problem.ends_with(": " + c.problem)) << problem;
        ASSERT_EQ(eventsNamed(s.machine, "test-page-not-made").size(), 1u);
    }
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
        EXPECT_EQ(s.program.testPageProblem(), "the test page failed (busy): no code was sent");
    }
    {
        // The modem gone in the middle of the page: said as the exit says it.
        SCOPED_TRACE("the modem gone");
        Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), fromFile());
        s.modem().responder = [&](const std::string& line) -> std::optional<std::string> {
            if (line == kDial) s.modem().vanishAt(s.machine.monotonic() + seconds(1));
            return "\r\nOK\r\n";
        };
        s.machine.timeLimit = s.at(120);
        EXPECT_EQ(s.program.runTestPage(), 1);
        EXPECT_TRUE(s.modem().pagerDisplays.empty());
        EXPECT_EQ(s.program.testPageProblem(), "the modem is gone");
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
