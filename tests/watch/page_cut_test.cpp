// A page cut by a loss of the modem or by a reset of it (the recovery after
// a line fault), in each of its steps, for a call page and an alarm page:
// the page is made again from the step its table names, once, and its code
// never goes out on a call it did not dial.
#include <gtest/gtest.h>

#include <algorithm>

#include "modem/commands.h"
#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

const std::string kDial = "ATDT5551234;";
const std::string kCallCode = "ATDT1115559876#;";
const std::string kAlarmCode = "ATDT9995559876#;";

enum class Cut { loss, reset };

struct CutCase {
    const char* what;
    bool alarm;
    Cut how;
    std::string line;  // the cut comes this long after the modem received this line
    double after;      // for a reset, 0 means the faulty byte is the reply itself
    // The lines after that one, up to the exit's reset.
    std::vector<std::string> then;
    int displays = 1;         // times the code reached the pager
    bool wholeDelay = false;  // the pager delay begins after the cut
    friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.what; }
};

std::vector<std::string> fromDial(const std::string& code) {
    return {kDial, "ATX1", code, "ATH0", "ATH0"};
}

std::vector<CutCase> cases() {
    const auto call = fromDial(kCallCode), alarm = fromDial(kAlarmCode);
    const std::string recovery = recoveryCommand;
    auto after = [&](std::vector<std::string> first, const std::vector<std::string>& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    return {
        // Lost for 10 s.
        {"CallLostInTheFirstHangUp", false, Cut::loss, "ATH0", 0.01, joined({kStartLines, call}), 1,
         true},
        {"CallLostInThePagerDelay", false, Cut::loss, "ATH0", 60, joined({kStartLines, call})},
        {"CallLostInTheDialReply", false, Cut::loss, kDial, 0.5, joined({kStartLines, call})},
        {"CallLostInTheReturnDelay", false, Cut::loss, "ATX1", 3, joined({kStartLines, call})},
        {"CallLostInTheCodeReply", false, Cut::loss, kCallCode, 0.01, joined({kStartLines, call}),
         2},
        // Once the code has been answered the page is made; the hang-ups
        // after it are not needed on a modem that has just been reset.
        {"CallLostInTheHangUps", false, Cut::loss, kCallCode, 2, joined({{"ATH0"}, kStartLines})},
        {"AlarmLostInTheFirstHangUp", true, Cut::loss, "ATH0", 0.01, joined({kStartLines, alarm})},
        {"AlarmLostInTheDialReply", true, Cut::loss, kDial, 0.5, joined({kStartLines, alarm})},
        {"AlarmLostInTheReturnDelay", true, Cut::loss, "ATX1", 3, joined({kStartLines, alarm})},
        {"AlarmLostInTheCodeReply", true, Cut::loss, kAlarmCode, 0.01, joined({kStartLines, alarm}),
         2},
        {"AlarmLostInTheHangUps", true, Cut::loss, kAlarmCode, 2, joined({{"ATH0"}, kStartLines})},
        // A line fault: the recovery resets the modem, which drops a held
        // call; before the dial that costs nothing, after it the page is
        // dialed again.
        {"CallResetInTheFirstHangUp", false, Cut::reset, "ATH0", 0, after({recovery}, call), 1,
         true},
        {"CallResetInThePagerDelay", false, Cut::reset, "ATH0", 60, after({recovery}, call)},
        {"CallResetInTheDialReply", false, Cut::reset, kDial, 0, after({recovery}, call)},
        {"CallResetInTheResultSetReply", false, Cut::reset, "ATX1", 0, after({recovery}, call)},
        {"CallResetInTheReturnDelay", false, Cut::reset, "ATX1", 3, after({recovery}, call)},
        {"CallResetInTheCodeReply", false, Cut::reset, kCallCode, 0, after({recovery}, call), 2},
        {"CallResetInTheHangUps", false, Cut::reset, kCallCode, 2, {"ATH0", recovery, "ATH0"}},
        {"AlarmResetInTheFirstHangUp", true, Cut::reset, "ATH0", 0, after({recovery}, alarm)},
        {"AlarmResetInTheDialReply", true, Cut::reset, kDial, 0, after({recovery}, alarm)},
        {"AlarmResetInTheResultSetReply", true, Cut::reset, "ATX1", 0, after({recovery}, alarm)},
        {"AlarmResetInTheReturnDelay", true, Cut::reset, "ATX1", 3, after({recovery}, alarm)},
        {"AlarmResetInTheCodeReply", true, Cut::reset, kAlarmCode, 0, after({recovery}, alarm), 2},
        {"AlarmResetInTheHangUps", true, Cut::reset, kAlarmCode, 2, {"ATH0", recovery, "ATH0"}},
    };
}

class PageCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(PageCut, IsMadeOnceAgainFromItsDialAndNeverSendsTheCodeOnAFreshLine) {
    const CutCase& c = GetParam();
    Session s;
    TypedConfig config;
    if (c.alarm) config.alarm1 = "1001";
    s.typeConfig(config);
    auto& modem = s.modem();
    Micros cutAt = -1;
    modem.responder = [&](const std::string& line) -> std::optional<std::string> {
        if (line != c.line || cutAt >= 0) return "\r\nOK\r\n";
        cutAt = s.machine.monotonic() + seconds(c.after);
        if (c.how == Cut::loss) {
            modem.vanishAt(cutAt);
            modem.comeBackAt(cutAt + seconds(10));
            return "\r\nOK\r\n";
        }
        if (c.after == 0) {
            modem.send("\r\n", true);
            return std::nullopt;
        }
        modem.sendAt(cutAt, "\r\n", true);
        return "\r\nOK\r\n";
    };
    if (!c.alarm) modem.ringCall(s.at(60));
    s.machine.press(s.at(900), sim::escKey());
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    const auto& figures = s.screen.region(6, 38, 6);
    EXPECT_EQ(s.run(), 0);
    ASSERT_GT(cutAt, 0);

    const std::vector<std::string> lines = s.lines();
    auto cut = std::find(lines.begin(), lines.end(), c.line);
    ASSERT_NE(cut, lines.end());
    EXPECT_EQ(std::vector<std::string>(cut + 1, lines.end()), joined({c.then, {"ATZ"}}));

    // The code reached the pager, and no stranger was called.
    const std::string digits = c.alarm ? "9995559876#" : "1115559876#";
    EXPECT_EQ(modem.pagerDisplays,
              std::vector<std::string>(static_cast<std::size_t>(c.displays), digits));
    for (const auto& d : modem.dialedNumbers) {
        ADD_FAILURE() << "dialed " << d.number;
    }

    EXPECT_EQ(eventsNamed(s.machine, "page-begin").size(), 1u);
    ASSERT_EQ(eventsNamed(s.machine, "page-end").size(), 1u) << "the page counts once";
    EXPECT_GE(eventsNamed(s.machine, "page-end")[0].at, cutAt);
    EXPECT_EQ(fieldOf(eventsNamed(s.machine, "page-end")[0].event, "result"), "sent");
    if (c.alarm) {
        // An alarm page has no pager delay, also when it is cut.
        EXPECT_EQ(firstShown(figures, "  180 "), -1);
        EXPECT_EQ(firstShown(captions, kCounting), -1);
        EXPECT_EQ(eventsNamed(s.machine, "alarm-sent").size(), 1u);
        EXPECT_EQ(s.program.watch.nextAlarm, 2);
        return;
    }
    EXPECT_EQ(s.program.watch.callCount, 1);
    // Every dial of the pager comes at least the pager delay after the
    // first hang-up was answered; a delay cut before it began is counted
    // down whole once the modem is back.
    const auto ends = s.modem().lineEndTimes();
    const Micros hungUp = ends[static_cast<std::size_t>(
        std::find(lines.begin(), lines.end(), "ATH0") - lines.begin())];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != kDial) continue;
        EXPECT_GE(ends[i], hungUp + seconds(180)) << "dial " << i;
    }
    if (c.wholeDelay) {
        // After the reply that never came, once the modem is back.
        const Micros begun = cutAt + (c.how == Cut::loss ? seconds(10) : 0);
        EXPECT_GT(firstShown(figures, "  180 ", begun), 0);
        EXPECT_GT(firstShown(captions, kCounting, begun), 0);
    } else {
        EXPECT_EQ(firstShown(figures, "  180 ", cutAt), -1)
            << "the pager delay is not counted again";
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, PageCut, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace talvex::testing
