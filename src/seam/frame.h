// The screen as the program sees it: 25 rows of 80 code-page-437 cells and a
// cursor. The console service owns one; the terminal backend renders it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace talvex {

enum CellAttr : std::uint8_t {
    attrNormal = 0,
    attrBlink = 1,
    attrReverse = 2,
};

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = attrNormal;
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct Frame {
    static constexpr int rows = 25;
    static constexpr int cols = 80;

    std::array<Cell, rows * cols> cells{};
    int cursorRow = 1;  // 1..25
    int cursorCol = 1;  // 1..81; 81 is drawn in column 80
    bool cursorVisible = true;

    // Rows and columns count from 1, as everywhere in the program.
    Cell& at(int row, int col) { return cells[(row - 1) * cols + (col - 1)]; }
    const Cell& at(int row, int col) const { return cells[(row - 1) * cols + (col - 1)]; }

    // The characters of row `row`, columns col..col+n-1 (cut at column 80).
    std::string textAt(int row, int col, int n) const {
        std::string s;
        for (int c = col; c < col + n && c <= cols; ++c) s += static_cast<char>(at(row, c).ch);
        return s;
    }

    friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace talvex
