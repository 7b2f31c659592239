/*
 * Checks the renderer's output in two ways: small changes are compared byte for byte, and larger
 * output is played into a model terminal whose cells, cursor and error list are then compared with
 * the frame. A diff is only right for a terminal that already shows the old frame with its cursor
 * in place, so a model that receives diffs must first receive a full redraw and then every diff in
 * order. Pen attributes and cursor carry over from one piece of output to the next, so state left
 * wrong by one diff can show up in a later one.
 */
#include "terminal/render.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "terminal/cp437.h"
#include "terminal/utf8_decode.h"

namespace talvex {
namespace {

// A strict 80 x 25 terminal that understands only what the renderer may
// send: CUP, ED 2, SGR 0/5/7, cursor show/hide and printable characters.
// Anything else, and any write that would wrap or scroll, is an error.
class StrictTerminal {
public:
    // attr holds the same attrBlink and attrReverse bits as a frame's cell, so the two compare
    // directly.
    struct Shown {
        char32_t glyph = U' ';
        int attr = 0;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    std::array<Shown, Frame::rows * Frame::cols> cells{};
    // Both count from 1. After a write in column 80 col becomes 81, which stands for a pending
    // wrap: a move is accepted there, another character is not.
    int row = 1, col = 1;
    bool visible = true;
    // Errors are collected and playing goes on, so one run can report several; expectShows wants
    // the list empty.
    std::vector<std::string> errors;

    // Every branch moves pos on by at least one byte, so the loop ends even on malformed output.
    void run(std::string_view out) {
        std::size_t pos = 0;
        while (pos < out.size()) {
            const auto c = static_cast<unsigned char>(out[pos]);
            if (c == 0x1b) {
                pos = sequence(out, pos);
            } else if (c < 0x20 || c == 0x7f) {
                error("control byte " + std::to_string(c));
                ++pos;
            } else {
                // decodeUtf8 advances pos only on success, which is why the failure branch below
                // steps over one byte itself.
                const auto glyph = test::decodeUtf8(out, pos);
                if (!glyph) {
                    error("bad UTF-8");
                    ++pos;
                } else if (*glyph >= 0x80 && *glyph < 0xa0) {
                    // These code points are well-formed UTF-8 but still control characters, so
                    // decoding alone would let them through.
                    error("C1 control");
                } else {
                    put(*glyph);
                }
            }
        }
    }

    // Row-major and counted from 1: at(2, 1) is index 80. The arguments are not range-checked.
    Shown& at(int r, int c) { return cells[(r - 1) * Frame::cols + (c - 1)]; }

private:
    // The pen, kept between calls of run: a diff that ended without resetting it would colour the
    // first cells of the next one.
    int attr_ = 0;

    void error(std::string what) { errors.push_back(std::move(what)); }

    void put(char32_t glyph) {
        // The character is dropped and col stays at 81, so each further write is an error too
        // until a move comes.
        if (col > Frame::cols) return error("write past column 80 would wrap");
        at(row, col) = {glyph, attr_};
        ++col;
    }

    // Takes pos at the ESC and returns the index after the sequence, so an unexpected sequence is
    // reported once and skipped whole.
    std::size_t sequence(std::string_view out, std::size_t pos) {
        if (pos + 1 >= out.size() || out[pos + 1] != '[') {
            error("ESC without CSI");
            return pos + 1;
        }
        std::size_t end = pos + 2;
        while (end < out.size() &&
               (out[end] == ';' || out[end] == '?' || (out[end] >= '0' && out[end] <= '9')))
            ++end;
        if (end >= out.size()) {
            // Here end equals out.size(), so returning it also ends the loop in run.
            error("unfinished sequence");
            return end;
        }
        const std::string params(out.substr(pos + 2, end - pos - 2));
        const char final = out[end];
        std::vector<int> p;
        // Parameters starting with '?' stay as text and leave p empty; the show and hide branch
        // compares that text.
        if (!params.empty() && params[0] != '?') {
            std::size_t start = 0;
            while (true) {
                const std::size_t semi = params.find(';', start);
                // For "5;10" the first round takes "5" and sets start to 2. The second finds no
                // semicolon, and the huge count is cut at the end of the string, giving "10".
                p.push_back(std::stoi(params.substr(start, semi - start)));
                if (semi == std::string::npos) break;
                start = semi + 1;
            }
        }
        if (final == 'H' && p.empty()) {
            row = col = 1;
        } else if (final == 'H' && p.size() == 2 && p[0] >= 1 && p[0] <= 25 && p[1] >= 1 &&
                   p[1] <= 80) {
            row = p[0];
            col = p[1];
        } else if (final == 'J' && p == std::vector<int>{2}) {
            // The clear fills with the current pen, so a clear sent before the attribute reset
            // would leave wrong attributes behind. It does not move the cursor.
            cells.fill({U' ', attr_});
        } else if (final == 'm' && !p.empty() && p[0] == 0) {
            // A leading 0 is required, so each SGR states the whole pen: after "0;5", "0;7" gives
            // reverse without blink.
            attr_ = 0;
            for (std::size_t i = 1; i < p.size(); ++i) {
                if (p[i] == 5)
                    attr_ |= attrBlink;
                else if (p[i] == 7)
                    attr_ |= attrReverse;
                else
                    error("SGR " + std::to_string(p[i]));
            }
        } else if (params == "?25" && (final == 'h' || final == 'l')) {
            visible = final == 'h';
        } else {
            error("unexpected sequence " + params + final);
        }
        return end + 1;
    }
};

// What a terminal showing the frame must hold.
void expectShows(StrictTerminal& term, const Frame& f, bool utf8 = true) {
    EXPECT_EQ(term.errors, std::vector<std::string>{});
    // Mismatches are counted so that a broken screen gives one failure instead of up to 2000.
    int wrong = 0;
    for (int r = 1; r <= Frame::rows; ++r)
        for (int c = 1; c <= Frame::cols; ++c) {
            const Cell& cell = f.at(r, c);
            const char32_t glyph = utf8 ? *test::onlyCodePoint(cp437Utf8(cell.ch))
                                        : static_cast<char32_t>(cp437Ascii(cell.ch));
            if (term.at(r, c) != StrictTerminal::Shown{glyph, cell.attr}) ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "cells shown wrongly";
    EXPECT_EQ(term.row, f.cursorRow);
    // A frame's column 81 is expected at 80. The model's own col is 81 after a write in the last
    // column, so this fails unless the renderer places the cursor again.
    EXPECT_EQ(term.col, std::min(f.cursorCol, Frame::cols));
    EXPECT_EQ(term.visible, f.cursorVisible);
}

// A non-null last frame asks for a diff; the full redraw tests pass nullptr instead.
std::string render(const Frame& last, const Frame& next) { return renderFrame(&last, next, {}); }

TEST(RenderFrame, EqualFramesGiveNothing) {
    Frame f;
    f.at(3, 4) = {201, attrBlink};
    f.cursorCol = 81;
    EXPECT_EQ(render(f, f), "");
}

TEST(RenderFrame, ChangesGiveExactBytes) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(Frame&);
        std::string bytes;
    };
    const Case cases[] = {
        {"one cell, cursor elsewhere", [](Frame& f) { f.at(5, 10).ch = 'X'; },
         "\x1b[5;10HX\x1b[1;1H"},
        {"one cell, cursor right after it",
         [](Frame& f) {
             // Writing column 10 leaves the terminal's cursor in column 11, just where the frame
             // wants it, so no closing move is expected.
             f.at(5, 10).ch = 'X';
             f.cursorRow = 5;
             f.cursorCol = 11;
         },
         "\x1b[5;10HX"},
        {"box glyph",
         [](Frame& f) {
             // The glyph takes three bytes but one column, so the cursor must be reckoned in
             // cells: it ends in column 2.
             f.at(2, 1).ch = 201;
             f.cursorRow = 2;
             f.cursorCol = 2;
         },
         "\x1b[2;1H\u2554"},
        {"attribute only", [](Frame& f) { f.at(1, 5).attr = attrReverse; },
         "\x1b[1;5H\x1b[0;7m \x1b[0m\x1b[1;1H"},
        {"run of cells, one move",
         [](Frame& f) {
             f.at(7, 1).ch = 'A';
             f.at(7, 2).ch = 'B';
             f.at(7, 3).ch = 'C';
         },
         "\x1b[7;1HABC\x1b[1;1H"},
        {"two runs, two moves",
         [](Frame& f) {
             f.at(7, 1).ch = 'A';
             // Column 2 is unchanged, so it is passed over with a move and not written again.
             f.at(7, 3).ch = 'C';
             f.at(9, 80).ch = 'Z';
         },
         "\x1b[7;1HA\x1b[7;3HC\x1b[9;80HZ\x1b[1;1H"},
        {"attributes change inside a run",
         [](Frame& f) {
             // Each change of attribute restates the full set after a 0, and the pen is back to
             // normal before the closing move.
             f.at(4, 1) = {'a', attrBlink};
             f.at(4, 2) = {'b', attrBlink | attrReverse};
             f.at(4, 3) = {'c', attrNormal};
             f.at(4, 4) = {'d', attrBlink};
         },
         "\x1b[4;1H\x1b[0;5ma\x1b[0;5;7mb\x1b[0mc\x1b[0;5md\x1b[0m\x1b[1;1H"},
        {"cursor moves",
         [](Frame& f) {
             f.cursorRow = 23;
             f.cursorCol = 1;
         },
         "\x1b[23;1H"},
        {"cursor in column 81 is drawn in 80",
         [](Frame& f) {
             f.cursorRow = 12;
             f.cursorCol = 81;
         },
         "\x1b[12;80H"},
        {"cursor hidden", [](Frame& f) { f.cursorVisible = false; }, "\x1b[?25l"},
        {"cursor placed again after a write in column 80",
         [](Frame& f) {
             // Even a cursor wanted in the last column needs a move here, since its place after
             // that write cannot be relied on.
             f.at(3, 80).ch = 'E';
             f.cursorRow = 3;
             f.cursorCol = 81;
         },
         "\x1b[3;80HE\x1b[3;80H"},
        {"last cell of the screen", [](Frame& f) { f.at(25, 80).ch = 'Q'; },
         "\x1b[25;80HQ\x1b[1;1H"},
    };
    for (const Case& c : cases) {
        Frame last;
        Frame next = last;
        c.change(next);
        EXPECT_EQ(render(last, next), c.bytes) << c.name;
    }
}

TEST(RenderFrame, StartsWhereTheLastFrameLeftTheCursor) {
    struct Case {
        int row, col;  // the cursor of both frames; the cell under it changes
        std::string bytes;
    };
    // Neither string opens with a move, because the cursor already stands on the changed cell. In
    // the first case the write leaves it in column 4, hence the move back to 3.
    const Case cases[] = {
        {6, 3, "Y\x1b[6;3H"},
        {4, 81, "Y\x1b[4;80H"},  // drawn in column 80; after writing there the place is unknown
    };
    for (const Case& c : cases) {
        Frame last;
        last.cursorRow = c.row;
        last.cursorCol = c.col;
        Frame next = last;
        next.at(c.row, std::min(c.col, Frame::cols)).ch = 'Y';
        EXPECT_EQ(render(last, next), c.bytes) << c.row << ',' << c.col;
    }
}

TEST(RenderFrame, CursorShownAgain) {
    Frame last;
    last.cursorVisible = false;
    Frame next;
    next.at(1, 1).ch = 'x';
    // The cursor is shown only after it has been placed, so it appears at its final position.
    EXPECT_EQ(render(last, next), "x\x1b[1;1H\x1b[?25h");
}

TEST(RenderFrame, FullRedrawClearsDrawsEverythingAndNeverScrolls) {
    Frame f;
    // The first 256 cells hold every code once, including values such as 10 and 27 that must not
    // reach the terminal as control bytes.
    for (int i = 0; i < 256; ++i) f.cells[i].ch = static_cast<std::uint8_t>(i);
    // The bottom right cell is where a wrap would scroll the screen.
    f.at(25, 80) = {219, attrBlink};
    f.cursorRow = 25;
    f.cursorCol = 81;
    f.cursorVisible = false;
    for (const bool utf8 : {true, false}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "ASCII");
        const std::string out = renderFrame(nullptr, f, {utf8});
        // rfind with position 0 can match only at the start; otherwise it gives npos.
        EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J\x1b[H", 0), 0u) << "starts with reset, clear, home";
        EXPECT_TRUE(out.ends_with("\x1b[?25l"));
        StrictTerminal term;
        term.at(1, 1).glyph = U'#';  // leftovers the clear must remove
        term.run(out);
        expectShows(term, f, utf8);
        if (!utf8) {
            // Bytes from 0x80 up fail whether char is signed or not: as negative values they miss
            // the lower bound, otherwise the upper one.
            for (const char c : out) EXPECT_TRUE(c == '\x1b' || (c >= 0x20 && c < 0x7f)) << int(c);
        }
    }
}

TEST(RenderFrame, FullRedrawShowsTheCursorWhenVisible) {
    const std::string out = renderFrame(nullptr, Frame{}, {});
    EXPECT_TRUE(out.ends_with("\x1b[?25h"));
}

TEST(RenderFrame, AsciiOptionUsesStandIns) {
    Frame last;
    Frame next;
    next.at(1, 1).ch = 201;
    next.at(1, 2).ch = 205;
    next.at(1, 3).ch = 186;
    next.at(1, 4).ch = 219;
    // The cursor is wanted right after the four cells, so the output is the glyphs alone.
    next.cursorRow = 1;
    next.cursorCol = 5;
    EXPECT_EQ(renderFrame(&last, next, {false}), "+-|#");
    EXPECT_EQ(renderFrame(&last, next, {true}), "\u2554\u2550\u2551\u2588");
}

// Random frames and random changes: every diff, applied to a terminal
// showing the old frame, must leave it showing the new one.
TEST(RenderFrame, DiffsBringTheTerminalToTheNextFrame) {
    // The fixed seed makes each run use the same frames, so a failure can be repeated.
    std::mt19937 rng(437);
    // The remainder is used because the results of uniform_int_distribution may differ between
    // standard libraries. n must be above 0.
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Frame last;
    for (Cell& c : last.cells)
        c = {static_cast<std::uint8_t>(pick(256)), static_cast<std::uint8_t>(pick(4))};
    StrictTerminal term;
    term.run(renderFrame(nullptr, last, {}));
    expectShows(term, last);
    // Stops at the first failure: the model keeps its errors and wrong cells, so later steps would
    // mostly repeat it.
    for (int step = 0; step < 300 && !HasFailure(); ++step) {
        Frame next = last;
        // About a quarter of the steps change up to 1999 cells, the others 0 to 11. Picks may hit
        // a cell twice or give it its old value.
        const int changes = pick(4) == 0 ? pick(2000) : pick(12);
        for (int i = 0; i < changes; ++i) {
            Cell& c = next.cells[pick(2000)];
            if (pick(2))
                c.ch = static_cast<std::uint8_t>(pick(256));
            else
                c.attr = static_cast<std::uint8_t>(pick(4));
        }
        if (pick(3) == 0) {
            next.cursorRow = 1 + pick(25);
            next.cursorCol = 1 + pick(81);
        }
        if (pick(8) == 0) next.cursorVisible = !next.cursorVisible;
        const std::string out = render(last, next);
        // The model would not notice needless bytes such as a repeated move, so silence is checked
        // separately.
        if (next == last) {
            EXPECT_EQ(out, "");
        }
        term.run(out);
        expectShows(term, next);
        last = next;
    }
}

TEST(RenderTooSmall, ClearsAndFitsTheNotice) {
    // The arguments are rows then columns, while the notice names columns first.
    EXPECT_EQ(renderTooSmall(24, 80),
              "\x1b[0m\x1b[2J\x1b[HTALVEX needs an 80 x 25 terminal (this one is 80x24)");
    const std::string narrow = renderTooSmall(10, 20);
    // The notice is cut to the width: these are exactly its first 20 characters.
    EXPECT_EQ(narrow, "\x1b[0m\x1b[2J\x1b[HTALVEX needs an 80 x");
    StrictTerminal term;
    term.run(narrow);
    EXPECT_EQ(term.errors, std::vector<std::string>{});
    // With no columns the notice vanishes, but the reset, clear and home are still sent.
    EXPECT_EQ(renderTooSmall(0, 0), "\x1b[0m\x1b[2J\x1b[H");
}

}  // namespace
}  // namespace talvex
