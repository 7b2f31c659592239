// The page after a call, as a whole session shows it: every command, every
// caption and every countdown figure in order, the exit notice erased at
// the detection and back before the pager is called, and the watch shown
// again once the page is over.
#include <gtest/gtest.h>

#include "modem/commands.h"
#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

std::vector<std::string> figureSequence(int from) {
    std::vector<std::string> f;
    for (int k = from; k >= 0; --k) {
        std::string t = "  " + std::to_string(k) + " ";
        f.push_back(t + std::string(6 - t.size(), ' '));
    }
    f.push_back(std::string(6, ' '));
    return f;
}

TEST(CallPage, FromTheRingToTheLastHangUp) {
    Session s;
    s.typeConfig();
    s.modem().ringCall(s.at(60));
    s.machine.press(s.at(400), sim::escKey());
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    const auto& figures = s.screen.region(6, 38, 6);
    const auto& notice = s.screen.region(kNoticeRow, kNoticeCol, kNoticeLen);
    const auto& clock = s.screen.region(3, 69, 8);
    const Frame& whileCounting = s.screen.frameAt(s.at(100));
    const Frame& whileCalling = s.screen.frameAt(s.at(242));
    EXPECT_EQ(s.run(), 0);

    ASSERT_EQ(s.lines(), joined({kStartLines, kCallPageLines, {"ATZ"}}));
    std::vector<Micros> starts = s.lineStarts(), ends = s.modem().lineEndTimes();

    // The start-up's caption stands until the first pass covers it.
    EXPECT_EQ(shownAt(captions, starts[0]), "  I N I T I A L I Z I N G");
    EXPECT_EQ(firstShown(captions, kAwaiting), ends[1] + seconds(1.26));

    // The captions from the detection on, each shown once, in order.
    Micros detected = firstShown(captions, kDetected);
    EXPECT_EQ(detected, s.at(60));
    std::vector<std::string> fromDetection;
    for (const Shown& c : captions)
        if (c.at >= detected && c.at < s.at(400)) fromDetection.push_back(c.text);
    EXPECT_EQ(fromDetection,
              (std::vector<std::string>{kDetected, kCounting, kCalling, kSending, kAwaiting}));

    // The commands fall between the captions as the sequence has them.
    Micros counting = firstShown(captions, kCounting), calling = firstShown(captions, kCalling),
           sending = firstShown(captions, kSending);
    EXPECT_GT(starts[2], detected);  // the first hang-up
    EXPECT_LT(ends[2], counting);
    EXPECT_LT(calling, starts[3]);  // dial the pager
    EXPECT_LT(ends[4], sending);    // the result set, then the return delay
    EXPECT_LT(sending, starts[5]);  // the code

    // The pager delay counts 180 down to 0 and is wiped; the return delay
    // counts 5 down likewise.
    std::vector<std::string> shownFigures;
    for (const Shown& f : figures)
        if (f.at > detected && f.at < s.at(400)) shownFigures.push_back(f.text);
    EXPECT_EQ(shownFigures, joined({figureSequence(180), figureSequence(5)}));
    Micros countStart = firstShown(figures, "  180 ");
    EXPECT_GT(calling - countStart, seconds(180));
    EXPECT_LE(calling - countStart, seconds(180.02));

    // The notice is gone from the detection until the pager delay is over.
    EXPECT_EQ(textsOf(notice),
              (std::vector<std::string>{std::string(23, ' '), kNotice, std::string(23, ' '),
                                        kNotice, std::string(23, ' ')}));
    EXPECT_EQ(notice[2].at, detected);
    EXPECT_EQ(notice[3].at, calling);
    for (int c = kNoticeCol; c < kNoticeCol + kNoticeLen; ++c) {
        EXPECT_EQ(whileCounting.at(kNoticeRow, c).attr, attrNormal) << c;
        EXPECT_EQ(whileCalling.at(kNoticeRow, c).attr, attrBlink | attrReverse) << c;
    }

    // Once the last hang-up is answered, the next pass shows the watch and
    // the time of day again at once.
    Micros awaitingAgain = firstShown(captions, kAwaiting, detected);
    EXPECT_GT(awaitingAgain, ends[7]);
    EXPECT_LE(awaitingAgain - ends[7], seconds(1.4));
    EXPECT_EQ(shownAt(clock, awaitingAgain), clockTextFor(Clock::timeOfDayTextAt(awaitingAgain)));
}

TEST(CallPage, FailedRepliesAfterTheDialStillCompleteThePage) {
    Session s;
    s.typeConfig();
    // Once watching, the modem answers the dial and nothing else.
    bool watching = false;
    s.modem().responder = [&](const std::string& line) -> std::optional<std::string> {
        if (!watching) {
            if (line == initCommand) watching = true;
            return "\r\nOK\r\n";
        }
        if (line == "ATDT5551234;") return "\r\nOK\r\n";
        return std::nullopt;
    };
    s.modem().ringCall(s.at(60));
    s.machine.press(s.at(500), sim::escKey());
    const Frame& afterPage = s.screen.frameAt(s.at(499));
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.lines(), joined({kStartLines, kCallPageLines, {"ATZ"}}));
    EXPECT_EQ(textOf(afterPage, 22, 32, 11), "Timed Out! ");
    EXPECT_EQ(textOf(afterPage, kCaptionRow, kCaptionCol, kCaptionLen), kAwaiting);
    // The code's reply began: the pager may have it.
    EXPECT_EQ(s.modem().pagerDisplays, std::vector<std::string>{"1115559876#"});
    ASSERT_EQ(eventsNamed(s.machine, "page-end").size(), 1u);
    EXPECT_EQ(fieldOf(eventsNamed(s.machine, "page-end")[0].event, "result"), "sent");
}

}  // namespace
}  // namespace talvex::testing

namespace talvex::testing {
namespace {

// An end signal in the last hang-ups, once the code is answered: the page's
// end is logged (and told, so that it is kept and notified) before the
// program ends.
TEST(CallPage, AnEndSignalInTheLastHangUpsLogsThePagesEndFirst) {
    for (const bool alarm : {false, true}) {
        SCOPED_TRACE(alarm ? "alarm" : "call");
        Session s;
        TypedConfig config;
        if (alarm) config.alarm1 = "1001";
        s.typeConfig(config);
        bool coded = false;
        s.modem().responder = [&](const std::string& line) -> std::optional<std::string> {
            if (line.rfind("ATDT111", 0) == 0 || line.rfind("ATDT999", 0) == 0) coded = true;
            // In the first of the last two hang-ups.
            if (coded && line == "ATH0") s.machine.requestEnd(s.machine.monotonic() + 100'000, 15);
            return "\r\nOK\r\n";
        };
        if (!alarm) s.modem().ringCall(s.at(60));
        EXPECT_EQ(s.run(), 143);
        const auto ends = eventsNamed(s.machine, "page-end");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(fieldOf(ends[0].event, "result"), "sent");
        EXPECT_LE(ends[0].at, eventsNamed(s.machine, "exit").at(0).at);
        if (alarm) {
            EXPECT_EQ(eventsNamed(s.machine, "alarm-sent").size(), 1u);
        }
    }
}

}  // namespace
}  // namespace talvex::testing
