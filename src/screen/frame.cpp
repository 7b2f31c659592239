/*
 * Builds the border lines once as strings and draws the screen's fixed decoration from them: the
 * outer frame, the start banner with its credits, and the blanking of the frame's inside.
 * buildFrameTexts must run before drawFrame, which writes whatever the stored texts hold. Drawing
 * goes through the runtime's console, while the banner's pause and the tone burst take their start
 * times from the steady clock.
 */
#include "screen/frame.h"

#include "services/errors.h"
#include "services/runtime.h"

#ifndef TALVEX_CREDIT_IDENT
// One test guards all four macros, so a build that defines TALVEX_CREDIT_IDENT has to define the
// other three as well.
#define TALVEX_CREDIT_IDENT ""
#define TALVEX_CREDIT_MAKER ""
#define TALVEX_CREDIT_STREET ""
#define TALVEX_CREDIT_CITY ""
#endif

namespace talvex {
namespace {

// Code page 437 bytes for the double-line corners and edges and for the solid block, matching the
// cells of the screen model.
constexpr char kCornerTopLeft = '\xC9', kCornerTopRight = '\xBB';
constexpr char kCornerBottomLeft = '\xC8', kCornerBottomRight = '\xBC';
constexpr char kHorizontal = '\xCD', kVertical = '\xBA', kFullBlock = '\xDB';

// The six block letters of the banner, 8 x 6 cells each.
constexpr const char* kLetters[6][6] = {
    {"########", "########", "   ##   ", "   ##   ", "   ##   ", "   ##   "},  // T
    {"  ####  ", " ##  ## ", "##    ##", "########", "##    ##", "##    ##"},  // A
    {"##      ", "##      ", "##      ", "##      ", "##      ", "########"},  // L
    {"##    ##", "##    ##", "##    ##", " ##  ## ", "  ####  ", "   ##   "},  // V
    {"########", "##      ", "######  ", "##      ", "##      ", "########"},  // E
    {"##    ##", " ##  ## ", "  ####  ", "  ####  ", " ##  ## ", "##    ##"},  // X
};

// The result is inner + 2 characters wide: 78 gives the full 80 columns of the frame, 36 gives a
// box 38 wide.
std::string line(char left, char fill, char right, int inner) {
    return left + std::string(inner, fill) + right;
}

}  // namespace

Credits Credits::builtIn() {
    return {TALVEX_CREDIT_IDENT, TALVEX_CREDIT_MAKER, TALVEX_CREDIT_STREET, TALVEX_CREDIT_CITY};
}

void ScreenFrame::buildFrameTexts() {
    texts.frameTop = line(kCornerTopLeft, kHorizontal, kCornerTopRight, 78);
    texts.frameBottom = line(kCornerBottomLeft, kHorizontal, kCornerBottomRight, 78);
    texts.frameSide = line(kVertical, ' ', kVertical, 78);
    texts.boxTop = line(kCornerTopLeft, kHorizontal, kCornerTopRight, 36);
    texts.boxBottom = line(kCornerBottomLeft, kHorizontal, kCornerBottomRight, 36);
    texts.boxSide = line(kVertical, ' ', kVertical, 36);
}

void ScreenFrame::drawFrame() {
    // Each 80-column line ends in column 81, so its line end moves down one
    // row only; row 23 is the last, and nothing scrolls.
    rt_.console.writeLineAt(1, 1, texts.frameTop);
    for (int row = 2; row <= 22; ++row) rt_.console.writeLineAt(row, 1, texts.frameSide);
    rt_.console.writeLineAt(23, 1, texts.frameBottom);
}

void ScreenFrame::showSplash() {
    for (int r = 0; r < 6; ++r) {
        std::string row;
        for (int letter = 0; letter < 6; ++letter) {
            if (letter > 0) row += "  ";
            // The patterns are drawn with '#' for legibility; each one becomes a solid block cell
            // on the screen.
            for (char c : std::string(kLetters[letter][r])) row += c == '#' ? kFullBlock : ' ';
        }
        // Six letters of 8 cells and five gaps of 2 make 58 columns, so each row covers columns 11
        // to 68.
        rt_.console.writeLineAt(5 + r, 11, row);
    }
    rt_.console.writeLineAt(12, centredColumn(12), "VERSION D1.0");
    // Pairs of screen row and text; the pointers refer to members of credits_, so no string is
    // copied.
    const std::pair<int, const std::string*> credits[] = {
        {14, &credits_.ident}, {17, &credits_.maker}, {18, &credits_.street}, {19, &credits_.city}};
    for (auto [row, text] : credits) {
        if (!text->empty()) rt_.console.writeLineAt(row, centredColumn(text->size()), *text);
    }
    rt_.waitElapsed(rt_.clock.steadySecondsOfDay(), 1.0f);
}

void ScreenFrame::playTones() {
    // Taken from the steady clock, so a step of the wall clock neither cuts the burst short nor
    // prolongs it.
    float start = rt_.clock.steadySecondsOfDay();
    float elapsed;
    do {
        // The elapsed time is taken before this pass's tone, so one more tone
        // always starts after the three seconds are up.
        elapsed = Clock::elapsed(start, rt_.clock.steadySecondsOfDay());
        rt_.step("playTones", [&] {
            float r = rt_.random.randomFraction();
            // Scales the fraction and adds a floor of 37: a fraction of 0.5 asks for a tone of
            // 537.
            rt_.sound.playTone(toInt16(r * 1000.0f + 37.0f), 2);
        });
    } while (elapsed <= 3.0f);
}

void ScreenFrame::clearInterior() {
    for (int row = 2; row <= 22; ++row) {
        rt_.console.moveCursor(row, 2);
        // 78 blanks from column 2 end at column 79, which leaves the side borders in columns 1 and
        // 80 standing.
        rt_.console.writeLine(std::string(78, ' '));
    }
}

}  // namespace talvex
