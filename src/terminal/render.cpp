#include "terminal/render.h"

#include <algorithm>

#include "terminal/cp437.h"

namespace talvex {
namespace {

constexpr std::string_view kSgr[4] = {
    "\x1b[0m",      // normal
    "\x1b[0;5m",    // blink
    "\x1b[0;7m",    // reverse
    "\x1b[0;5;7m",  // blink and reverse
};

int attrIndex(std::uint8_t attr) { return attr & (attrBlink | attrReverse); }

void moveTo(std::string& out, int row, int col) {
    out += "\x1b[" + std::to_string(row) + ';' + std::to_string(col) + 'H';
}

// Where the terminal shows the frame's cursor: column 81 in column 80.
int cursorRow(const Frame& f) { return std::clamp(f.cursorRow, 1, Frame::rows); }
int cursorCol(const Frame& f) { return std::clamp(f.cursorCol, 1, Frame::cols); }

// What the renderer knows about the terminal while it writes. After a glyph
// in column 80 the column is 81, which is never a place to write or show the
// cursor, so whatever follows moves the cursor itself: terminals differ in
// how they hold the pending wrap.
struct Writer {
    std::string out;
    int row = 0;
    int col = 0;
    int attr = 0;
    bool utf8 = true;

    void cell(int r, int c, const Cell& cell) {
        if (r != row || c != col) moveTo(out, r, c);
        if (attrIndex(cell.attr) != attr) {
            attr = attrIndex(cell.attr);
            out += kSgr[attr];
        }
        if (utf8)
            out += cp437Utf8(cell.ch);
        else
            out += cp437Ascii(cell.ch);
        row = r;
        col = c + 1;
    }
};

}  // namespace

std::string renderFrame(const Frame* last, const Frame& next, const RenderOptions& options) {
    if (last != nullptr && *last == next) return {};

    Writer w;
    w.utf8 = options.utf8;
    if (last == nullptr) {
        w.out = "\x1b[0m\x1b[2J\x1b[H";
        w.row = w.col = 1;
    } else {  // the terminal is as the last call left it
        w.row = cursorRow(*last);
        w.col = cursorCol(*last);
    }
    for (int r = 1; r <= Frame::rows; ++r)
        for (int c = 1; c <= Frame::cols; ++c)
            if (last == nullptr || last->at(r, c) != next.at(r, c)) w.cell(r, c, next.at(r, c));

    if (w.attr != 0) w.out += kSgr[0];
    if (cursorRow(next) != w.row || cursorCol(next) != w.col)
        moveTo(w.out, cursorRow(next), cursorCol(next));
    if (last == nullptr || last->cursorVisible != next.cursorVisible)
        w.out += next.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
    return w.out;
}

std::string renderTooSmall(int rows, int cols) {
    std::string notice = "TALVEX needs an 80 x 25 terminal (this one is " + std::to_string(cols) +
                         'x' + std::to_string(rows) + ')';
    notice.resize(
        std::min<std::size_t>(notice.size(), static_cast<std::size_t>(std::max(cols, 0))));
    return "\x1b[0m\x1b[2J\x1b[H" + notice;
}

}  // namespace talvex
