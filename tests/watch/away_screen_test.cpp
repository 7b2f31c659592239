// What the screen says while the modem is away and once it is back while
// watching (a loss inside a page's delay is in line_loss_test.cpp), and
// the rings that come while a page runs.
#include <gtest/gtest.h>

#include <algorithm>

#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

const std::string kAway = "   M O D E M   A W A Y   ";
const std::string kBlankMessage(18, ' ');

// The time a text was last shown before t, or -1.
Micros shownBefore(const std::vector<Shown>& log, const std::string& text, Micros t) {
    Micros at = -1;
    for (const Shown& s : log)
        if (s.at < t && s.text == text) at = s.at;
    return at;
}

TEST(AwayScreen, BackWhileWatchingTheMessageIsWipedAndTheWatchCaptionReturns) {
    Session s;
    s.typeConfig();
    s.modem().vanishAt(s.at(100));
    s.modem().comeBackAt(s.at(103));
    s.machine.press(s.at(200), sim::escKey());
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    const auto& message = s.screen.region(22, 32, 18);
    const Frame& settled = s.screen.frameAt(s.at(150));
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(firstShown(captions, kAway, s.at(90)), s.at(100));
    const Micros back = firstShown(captions, kAwaiting, s.at(100));
    EXPECT_GT(back, s.at(103));
    EXPECT_LT(back, s.at(110));
    // The modem is set up anew (ATZ and the initialisation) before the
    // watch says it is watching again.
    const auto starts = s.lineStarts();
    ASSERT_EQ(starts.size(), 5u);
    EXPECT_GT(back, starts[3]);
    EXPECT_EQ(shownBefore(captions, kAwaiting, back), shownBefore(captions, kAwaiting, s.at(100)));
    EXPECT_GT(firstShown(message, kBlankMessage, s.at(100)), s.at(103));
    EXPECT_EQ(textOf(settled, 22, 32, 18), kBlankMessage);
    EXPECT_EQ(textOf(settled, kNoticeRow, kNoticeCol, kNoticeLen), kNotice);
}

// The banner of the way out is not written over by the figure of a delay
// that goes on while the modem is away.
TEST(AwayScreen, EscWhileAwayInAPagerDelayLeavesTheBannerWhole) {
    Session s;
    s.typeConfig();
    s.modem().ringCall(s.at(60));
    s.modem().vanishAt(s.at(100));
    s.machine.press(s.at(110), sim::escKey());
    const auto& figures = s.screen.region(6, 38, 6);
    EXPECT_EQ(s.run(), 0);
    const Micros exiting = s.at(110) + seconds(1);
    for (const Shown& f : figures) {
        if (f.at < exiting) continue;
        EXPECT_EQ(f.text.find_first_of("0123456789"), std::string::npos) << f.text;
    }
    EXPECT_TRUE(s.modem().dialedNumbers.empty());
}

TEST(AwayScreen, ADayWithoutLossesNeverShowsTheAwayCaption) {
    Session s;
    s.typeConfig();
    s.modem().ringCall(s.at(60));
    s.machine.press(s.at(600), sim::escKey());
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(firstShown(captions, kAway), -1);
}

TEST(RingsDuringAPage, AreNotCountedAndEachRingingIsLoggedOnce) {
    Session s;
    s.typeConfig();
    s.modem().ringCall(s.at(60));
    // In the countdown: another call ringing three times, then one whose
    // only RING is split across two reads.
    sim::RingingCall thrice;
    thrice.rings = 3;
    s.modem().ringCall(s.at(100), thrice);
    s.modem().sendAt(s.at(160), "\r\nRI");
    s.modem().sendAt(s.at(160.5), "NG\r\n");
    s.modem().ringCall(s.at(600));
    s.machine.press(s.at(1000), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.program.watch.callCount, 2);
    EXPECT_EQ(eventsNamed(s.machine, "call").size(), 2u);
    const auto during = eventsNamed(s.machine, "ring-during-page");
    ASSERT_EQ(during.size(), 4u);
    const struct {
        double at;
        const char* page;
        const char* call;
    } want[] = {{66, "1", "1"}, {100, "1", "missed"}, {160.5, "1", "missed"}, {606, "2", "2"}};
    for (std::size_t i = 0; i < during.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(during[i].at, s.at(want[i].at));
        EXPECT_EQ(fieldOf(during[i].event, "for"), "call");
        EXPECT_EQ(fieldOf(during[i].event, "number"), want[i].page);
        EXPECT_EQ(fieldOf(during[i].event, "call"), want[i].call);
    }
    EXPECT_EQ(eventsNamed(s.machine, "missed-call").size(), 2u);
}

}  // namespace
}  // namespace talvex::testing
