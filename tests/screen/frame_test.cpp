// The frame and box texts, drawing the frame without scrolling, clearing
// the inside, the banner with its credit lines and its wait, and the burst
// of random tones, also across midnight.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "screen_bench.h"
#include "services/clock.h"
#include "services/random.h"

namespace talvex {
namespace {

using test::ScreenBench;
using test::seconds;

constexpr std::uint8_t kFullBlock = 219, kVertical = 186;

// Credits of odd and even lengths: a text of n characters starts at column
// 40 - ceil(n / 2).
Credits oddAndEven() { return {"CALL WATCH", "ACME", "1 MAIN ST", "X"}; }

TEST(FrameTexts, AreDoubleLinesOfTheirLengths) {
    ScreenBench b;
    b.frame.buildFrameTexts();
    const FrameTexts& t = b.frame.texts;
    struct Case {
        const char* name;
        const std::string& text;
        std::size_t length;
        std::uint8_t left, fill, right;
    } cases[] = {
        {"frameTop", t.frameTop, 80, 201, 205, 187},
        {"frameBottom", t.frameBottom, 80, 200, 205, 188},
        {"frameSide", t.frameSide, 80, 186, ' ', 186},
        {"boxTop", t.boxTop, 38, 201, 205, 187},
        {"boxBottom", t.boxBottom, 38, 200, 205, 188},
        {"boxSide", t.boxSide, 38, 186, ' ', 186},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.text.size(), c.length);
        std::string expected = static_cast<char>(c.left) +
                               std::string(c.length - 2, static_cast<char>(c.fill)) +
                               static_cast<char>(c.right);
        EXPECT_EQ(c.text, expected);
    }
}

struct Frame_ : ::testing::Test {
    ScreenBench b{test::tenAm(), oddAndEven()};

    // Rows 24 and 25 carry markers that nothing may move or wipe.
    void markBottomRows() {
        b.rt.console.moveCursor(24, 1);
        b.rt.console.writeText("MARK 24");
        b.rt.console.moveCursor(25, 1);
        b.rt.console.writeText("MARK 25");
    }
    void drawFrame() {
        b.frame.buildFrameTexts();
        b.frame.drawFrame();
    }
    void expectBottomRowsKept() {
        EXPECT_EQ(b.text(24, 1, 80), "MARK 24" + std::string(73, ' '));
        EXPECT_EQ(b.text(25, 1, 80), "MARK 25" + std::string(73, ' '));
    }
    void expectFrame() {
        EXPECT_EQ(b.text(1, 1, 80), b.frame.texts.frameTop);
        for (int row = 2; row <= 22; ++row)
            EXPECT_EQ(b.text(row, 1, 80), b.frame.texts.frameSide) << row;
        EXPECT_EQ(b.text(23, 1, 80), b.frame.texts.frameBottom);
    }
};

TEST_F(Frame_, DrawFrameFillsRowsOneToTwentyThreeAndNeverScrolls) {
    markBottomRows();
    drawFrame();
    expectFrame();
    expectBottomRowsKept();
    const Frame& f = b.rt.console.frame();
    EXPECT_FALSE(f.cursorVisible);
    EXPECT_EQ(f.cursorRow, 24);  // the line end after row 23
    EXPECT_EQ(f.cursorCol, 1);
}

TEST_F(Frame_, ClearInteriorBlanksTheInsideAndLeavesBordersCaptionsAndCursorAlone) {
    for (bool visible : {true, false}) {
        SCOPED_TRACE(visible);
        markBottomRows();
        drawFrame();
        // Captions on the borders and text everywhere inside.
        b.rt.console.moveCursor(1, 37);
        b.rt.console.writeText(" TALVEX ");
        b.rt.console.moveCursor(23, 34);
        b.rt.console.writeText(" VERSION D1.0 ");
        for (int row = 2; row <= 22; ++row) {
            b.rt.console.moveCursor(row, 2);
            b.rt.console.writeText(std::string(78, 'x'));
        }
        std::string top = b.text(1, 1, 80), bottom = b.text(23, 1, 80);
        b.rt.console.moveCursor(12, 40, visible ? 1 : 0);

        b.frame.clearInterior();

        for (int row = 2; row <= 22; ++row) {
            EXPECT_EQ(b.text(row, 2, 78), std::string(78, ' ')) << row;
            EXPECT_EQ(b.cell(row, 1).ch, kVertical) << row;
            EXPECT_EQ(b.cell(row, 80).ch, kVertical) << row;
        }
        EXPECT_EQ(b.text(1, 1, 80), top);
        EXPECT_EQ(b.text(23, 1, 80), bottom);
        expectBottomRowsKept();
        EXPECT_EQ(b.rt.console.frame().cursorVisible, visible);
    }
}

TEST_F(Frame_, SplashShowsTheLettersInTheirCellsWithBlankGaps) {
    markBottomRows();
    drawFrame();
    b.frame.showSplash();
    expectBottomRowsKept();
    auto letterOf = [](int col) { return (col - 11) % 10 < 8 ? (col - 11) / 10 : -1; };
    std::string shapes[6];
    for (int row = 2; row <= 22; ++row) {
        for (int col = 2; col <= 79; ++col) {
            bool inLetters = row >= 5 && row <= 10 && col >= 11 && col <= 68 && letterOf(col) >= 0;
            std::uint8_t ch = b.cell(row, col).ch;
            if (inLetters) {
                ASSERT_TRUE(ch == kFullBlock || ch == ' ') << row << "," << col;
                shapes[letterOf(col)] += ch == kFullBlock ? '#' : '.';
            } else {
                EXPECT_NE(ch, kFullBlock) << row << "," << col;
            }
        }
    }
    // Six letters, none empty, all different (T A L V E X has no repeat).
    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(shapes[i].find('#'), std::string::npos) << i;
        for (int j = 0; j < i; ++j) EXPECT_NE(shapes[i], shapes[j]) << i << " " << j;
    }
    // The frame around it is whole.
    EXPECT_EQ(b.text(1, 1, 80), b.frame.texts.frameTop);
    EXPECT_EQ(b.text(23, 1, 80), b.frame.texts.frameBottom);
    for (int row = 2; row <= 22; ++row) {
        EXPECT_EQ(b.cell(row, 1).ch, kVertical) << row;
        EXPECT_EQ(b.cell(row, 80).ch, kVertical) << row;
    }
}

TEST_F(Frame_, SplashCentresTheCreditLines) {
    drawFrame();
    b.frame.showSplash();
    struct Line {
        int row, col;
        std::string text;
    } lines[] = {
        {12, 34, "VERSION D1.0"},  // 12 characters
        {14, 35, "CALL WATCH"},    // 10
        {17, 38, "ACME"},          // 4
        {18, 35, "1 MAIN ST"},     // 9
        {19, 39, "X"},             // 1
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.text);
        std::string row(78, ' ');
        row.replace(l.col - 2, l.text.size(), l.text);
        EXPECT_EQ(b.text(l.row, 2, 78), row);
    }
    EXPECT_FALSE(b.rt.console.frame().cursorVisible);
}

// The banner waits until the clock has moved strictly more than one second,
// read in hundredths: 1.00 s is not enough, 1.01 s is.
TEST(Splash, WaitsJustOverOneSecondAlsoAcrossMidnight) {
    for (Micros start : {test::tenAm(), sim::localMicros(2026, 12, 20, 23, 59, 59.5),
                         sim::localMicros(2026, 12, 20, 23, 59, 59.99)}) {
        SCOPED_TRACE(Clock::timeOfDayTextAt(start));
        ScreenBench b{start};
        b.frame.buildFrameTexts();
        b.frame.showSplash();
        Micros waited = b.m.now() - start;
        EXPECT_GT(waited, seconds(1.0));
        EXPECT_LE(waited, seconds(1.01));
    }
}

// Expected from the tone service: 2 ticks of 33/32 timer ticks each.
const Micros kToneLength = std::llround(2 * 33.0 / 32.0 * kTickMicros);

TEST(Tones, PlayBackToBackForJustOverThreeSecondsAlsoAcrossMidnight) {
    for (Micros start : {test::tenAm(), sim::localMicros(2026, 12, 20, 23, 59, 59.5),
                         sim::localMicros(2026, 12, 20, 23, 59, 58.0)}) {
        SCOPED_TRACE(Clock::timeOfDayTextAt(start));
        ScreenBench b{start};
        b.frame.playTones();
        Micros returned = b.m.now();
        b.rt.sound.finish();

        const auto& tones = b.m.tones;
        ASSERT_GE(tones.size(), 3u);
        EXPECT_EQ(tones.front().start, start);
        Random reference;  // the same unseeded source as the runtime's
        for (std::size_t i = 0; i < tones.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GE(tones[i].hertz, 37);
            EXPECT_LE(tones[i].hertz, 1037);
            EXPECT_EQ(
                tones[i].hertz,
                static_cast<int>(std::nearbyint(reference.randomFraction() * 1000.0f + 37.0f)));
            EXPECT_EQ(tones[i].stop - tones[i].start, kToneLength);
            if (i + 1 < tones.size()) {
                EXPECT_EQ(tones[i + 1].start, tones[i].stop);
            }
        }
        // Each pass tests the time taken before its own tone, which is when
        // the previous tone began: the first tone to start past 3 s lets one
        // more follow, and the routine returns as that last one starts.
        std::size_t n = tones.size();
        EXPECT_LE(tones[n - 3].start - start, seconds(3.0));
        EXPECT_GT(tones[n - 2].start - start, seconds(3.0));
        EXPECT_LE(tones[n - 2].start - start, seconds(3.0) + kToneLength);
        EXPECT_EQ(returned, tones.back().start);
    }
}

}  // namespace
}  // namespace talvex
