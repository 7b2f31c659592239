// What the screen says while the modem is away and once it is back: the
// status line names the loss, a pager delay's figure keeps moving, the
// page's own caption comes back with the modem, and the message of the
// loss is wiped once the modem is set up again.
#include <gtest/gtest.h>

#include <algorithm>

#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

const std::string kAway = "   M O D E M   A W A Y   ";
const std::string kLoss = "Device Timeout!";
const std::string kBlankMessage(18, ' ');

// The time a text was last shown before t, or -1.
Micros shownBefore(const std::vector<Shown>& log, const std::string& text, Micros t) {
    Micros at = -1;
    for (const Shown& s : log)
        if (s.at < t && s.text == text) at = s.at;
    return at;
}

TEST(AwayScreen, ALossInThePagerDelayKeepsTheFigureMovingAndTheCaptionSaysSo) {
    Session s;
    s.typeConfig();
    auto& modem = s.modem();
    Micros hungUp = -1;
    modem.responder = [&](const std::string& line) -> std::optional<std::string> {
        if (line == "ATH0" && hungUp < 0) {
            // Lost 30 s into the delay, for 3 s.
            hungUp = s.machine.monotonic();
            modem.vanishAt(hungUp + seconds(30));
            modem.comeBackAt(hungUp + seconds(33));
        }
        return "\r\nOK\r\n";
    };
    modem.ringAt(s.at(60));
    s.machine.press(s.at(600), sim::escKey());
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    const auto& figures = s.screen.region(6, 38, 6);
    const auto& message = s.screen.region(22, 32, 18);
    EXPECT_EQ(s.run(), 0);
    ASSERT_GT(hungUp, 0);
    const Micros lost = hungUp + seconds(30);
    const auto lines = s.lines();
    const auto dial = std::find(lines.begin(), lines.end(), "ATDT5551234;");
    ASSERT_NE(dial, lines.end());
    const Micros dialed = s.lineStarts()[static_cast<std::size_t>(dial - lines.begin())];

    // The caption: the delay's, the loss's from its moment on, the delay's
    // again once the modem is set up, and never the watch's meanwhile.
    EXPECT_EQ(firstShown(captions, kAway, hungUp), lost);
    const Micros countingAgain = firstShown(captions, kCounting, lost);
    EXPECT_GT(countingAgain, lost + seconds(3));
    EXPECT_LT(countingAgain, lost + seconds(10));
    EXPECT_EQ(firstShown(captions, kAwaiting, hungUp), firstShown(captions, kAwaiting, dialed));
    // Every figure from 180 down to 0, each at its moment: none frozen,
    // none skipped, across the loss and the set-up.
    // The delay begins once the hang-up is answered, with its caption.
    const Micros delayStart = firstShown(captions, kCounting);
    for (int n = 179; n >= 0; --n) {
        // A shorter figure's trailing blank covers the longer one's digit.
        std::string text = "  " + std::to_string(n);
        text.resize(6, ' ');
        const Micros due = delayStart + seconds(180 - n - 0.5);
        const Micros shown = firstShown(figures, text, delayStart);
        EXPECT_GE(shown, due - seconds(0.02)) << n;
        EXPECT_LE(shown, due + seconds(0.02)) << n;
    }
    EXPECT_GE(dialed, delayStart + seconds(180));
    EXPECT_LT(dialed, delayStart + seconds(182));
    // The loss's message, wiped once the modem is set up.
    EXPECT_EQ(firstShown(message, kLoss + "   ", hungUp), lost);
    const Micros wiped = firstShown(message, kBlankMessage, lost);
    EXPECT_GT(wiped, lost + seconds(3));
    EXPECT_LE(wiped, countingAgain);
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

TEST(AwayScreen, ADayWithoutLossesNeverShowsTheAwayCaption) {
    Session s;
    s.typeConfig();
    s.modem().ringAt(s.at(60));
    s.machine.press(s.at(600), sim::escKey());
    const auto& captions = s.screen.region(kCaptionRow, kCaptionCol, kCaptionLen);
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(firstShown(captions, kAway), -1);
}

TEST(RingsDuringAPage, AreNotCountedButEachIsLogged) {
    Session s;
    s.typeConfig();
    s.modem().ringAt(s.at(60));
    // Eight rings in the countdown, one of them split across two reads.
    for (int i = 0; i < 7; ++i) s.modem().ringAt(s.at(80 + 10 * i));
    s.modem().sendAt(s.at(160), "\r\nRI");
    s.modem().sendAt(s.at(160.5), "NG\r\n");
    s.modem().ringAt(s.at(600));
    s.machine.press(s.at(700), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.program.watch.callCount, 2);
    const auto during = eventsNamed(s.machine, "ring-during-page");
    ASSERT_EQ(during.size(), 8u);
    for (const auto& e : during) {
        EXPECT_EQ(fieldOf(e.event, "for"), "call");
        EXPECT_EQ(fieldOf(e.event, "number"), "1");
    }
    EXPECT_EQ(during[0].at, s.at(80));
    EXPECT_EQ(eventsNamed(s.machine, "call").size(), 2u);
}

}  // namespace
}  // namespace talvex::testing
