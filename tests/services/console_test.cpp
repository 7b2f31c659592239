// The screen writer's placement, line-end and scrolling rules, the control
// characters, number texts, the console channel and the key read.
#include <string>
#include <vector>

#include "services_fixture.h"

namespace talvex {
namespace {

using sim::seconds;
using test::errorOf;
using test::ServicesTest;

// Row r filled with the letter 'A' + r - 1 across all 80 columns.
void fillRows(Console& con) {
    // Filling row 25 doesn't scroll: 80 characters leave the cursor in column 81, and a new row is
    // taken only when something more is written. Row 1 is all 'A' and row 25 all 'Y', so a shifted
    // row shows at once.
    for (int r = 1; r <= 25; ++r) {
        con.moveCursor(r, 1);
        con.writeText(std::string(80, static_cast<char>('A' + r - 1)));
    }
}

// Row r of the screen is element r - 1 of the result, which is why the tests below use index 23
// for row 24 and index 24 for row 25.
std::vector<std::string> rows(const Console& con) {
    std::vector<std::string> out;
    for (int r = 1; r <= 25; ++r) out.push_back(con.textAt(r, 1, 80));
    return out;
}

// The window rows 1..24 moved up by one, row 24 blank, row 25 kept.
std::vector<std::string> scrolled(std::vector<std::string> v) {
    // Erasing row 1 moves every row up, so old row 25 sits at index 23 for a moment. Inserting the
    // blank row there pushes it back to index 24, its old place.
    v.erase(v.begin());
    v.insert(v.begin() + 23, std::string(80, ' '));
    return v;
}

using ConsoleWrite = ServicesTest;

TEST_F(ConsoleWrite, ItemThatDoesNotFitStartsInColumnOneOfTheNextRow) {
    Console& con = rt.console;
    // 30 characters from 5,60: only 21 columns are left.
    std::string thirty(30, 'x');
    con.moveCursor(5, 60);
    con.writeText(thirty);
    // The item is moved as a whole and not split, and the columns it skipped on row 5 keep what
    // they had.
    EXPECT_EQ(con.textAt(5, 60, 21), std::string(21, ' '));
    EXPECT_EQ(con.textAt(6, 1, 31), thirty + " ");
    EXPECT_EQ(con.frame().cursorRow, 6);
    EXPECT_EQ(con.frame().cursorCol, 31);

    // 21 characters from 5,60 fit exactly and leave the cursor in column 81;
    // the next item then starts on the next row.
    con.moveCursor(5, 60);
    con.writeText(std::string(21, 'y'));
    EXPECT_EQ(con.textAt(5, 60, 21), std::string(21, 'y'));
    EXPECT_EQ(con.frame().cursorRow, 5);
    EXPECT_EQ(con.frame().cursorCol, 81);
    con.writeText("z");
    EXPECT_EQ(con.textAt(6, 1, 1), "z");
    EXPECT_EQ(con.frame().cursorCol, 2);

    // A number counts its trailing blank: " 180 " is 5 characters.
    con.moveCursor(8, 76);
    // Columns 76 to 80 hold exactly the five characters. From column 77 only four are left, and
    // the number moves on as a whole, although its digits alone would have fitted.
    con.writeNumber(180);
    EXPECT_EQ(con.textAt(8, 76, 5), " 180 ");
    con.moveCursor(10, 77);
    con.writeNumber(180);
    EXPECT_EQ(con.textAt(10, 77, 4), "    ");
    EXPECT_EQ(con.textAt(11, 1, 5), " 180 ");
}

// A text of more than 80 characters can't fit on any row, so it is split there. It starts in place
// only from column 1: the first 80 characters fill row 3, and the other 20 leave the cursor in
// column 21 of row 4.
TEST_F(ConsoleWrite, TextLongerThanARowContinuesOnTheNextRows) {
    Console& con = rt.console;
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
    con.moveCursor(3, 1);
    con.writeText(hundred);
    EXPECT_EQ(con.textAt(3, 1, 80), hundred.substr(0, 80));
    EXPECT_EQ(con.textAt(4, 1, 20), hundred.substr(80));
    EXPECT_EQ(con.frame().cursorRow, 4);
    EXPECT_EQ(con.frame().cursorCol, 21);

    // From column 2 it first moves to the next row.
    con.moveCursor(10, 2);
    con.writeText(hundred);
    EXPECT_EQ(con.textAt(10, 1, 80), std::string(80, ' '));
    EXPECT_EQ(con.textAt(11, 1, 80), hundred.substr(0, 80));
    EXPECT_EQ(con.textAt(12, 1, 20), hundred.substr(80));
}

TEST_F(ConsoleWrite, LineEndAfterAFullRowAdvancesOneRowOnly) {
    Console& con = rt.console;
    fillRows(con);
    auto before = rows(con);
    con.moveCursor(23, 1);
    // The 80 characters leave the cursor in column 81 of row 23. The line end then takes the one
    // step to row 24. If the full row and the line end each took a step, the cursor would be on
    // row 25.
    con.writeLine(std::string(80, '='));
    EXPECT_EQ(con.frame().cursorRow, 24);
    EXPECT_EQ(con.frame().cursorCol, 1);
    before[22] = std::string(80, '=');
    EXPECT_EQ(rows(con), before);  // nothing scrolled

    // The same on row 24 scrolls once, not twice.
    con.moveCursor(24, 1);
    con.writeLine(std::string(80, '-'));
    // The dashes go into row 24 of the expected screen before it is scrolled, so they end up on
    // row 23 above a blank row 24. Row 23's '=' line from the first half moves to row 22.
    before[23] = std::string(80, '-');
    EXPECT_EQ(rows(con), scrolled(before));
    EXPECT_EQ(con.frame().cursorRow, 24);
    EXPECT_EQ(con.frame().cursorCol, 1);
}

// Row 25 lies outside the scrolling window. A line end there still scrolls rows 1 to 24 and puts
// the cursor on row 24, while the text of row 25 stays.
TEST(ConsoleScroll, LineEndOnRows24And25ScrollsTheWindowAndLandsOnRow24) {
    for (int row : {24, 25}) {
        SCOPED_TRACE(row);
        sim::SimMachine m;
        Runtime rt(m);
        Console& con = rt.console;
        fillRows(con);
        auto before = rows(con);
        con.moveCursor(row, 10);
        con.writeLine("");
        EXPECT_EQ(rows(con), scrolled(before));
        EXPECT_EQ(con.frame().cursorRow, 24);
        EXPECT_EQ(con.frame().cursorCol, 1);
    }
}

TEST_F(ConsoleWrite, FullRow25ThenACharacterScrollsTheWindowAndWritesOnRow24) {
    Console& con = rt.console;
    fillRows(con);
    auto before = rows(con);
    con.moveCursor(25, 1);
    con.writeText(std::string(80, '*'));
    // The full row 25 has left the cursor in column 81, so this character needs a new row. That
    // scrolls the window, and the '!' lands in column 1 of the blanked row 24 with the stars still
    // below it.
    con.writeText("!");
    before[24] = std::string(80, '*');
    auto expected = scrolled(before);
    expected[23][0] = '!';
    EXPECT_EQ(rows(con), expected);
    EXPECT_EQ(con.frame().cursorRow, 24);
    EXPECT_EQ(con.frame().cursorCol, 2);
}

TEST(ConsoleControl, CharactersActOnTheScreen) {
    // The effect says how the filled screen must differ after the character. With none only the
    // cursor may move, so a cursor movement that wiped or overwrote a cell would fail the
    // comparison.
    enum class Effect { none, tabBlanks, clear, scroll, glyph };
    struct Case {
        const char* name;
        int row, col;
        unsigned char code;
        int endRow, endCol;
        Effect effect;
    };
    // Tab stops are columns 1, 9, 17 and so on, and a tab on a stop goes on to the next one. Left
    // and right wrap between rows inside the window, but stop at row 1, column 1 and at row 24,
    // column 80. On row 25 the moves up and down, and those past its ends, do nothing.
    const Case cases[] = {
        {"bell", 10, 5, 7, 10, 5, Effect::none},
        {"tab from column 1", 10, 1, 9, 10, 9, Effect::tabBlanks},
        {"tab from column 5", 10, 5, 9, 10, 9, Effect::tabBlanks},
        {"tab from column 8, one blank", 10, 8, 9, 10, 9, Effect::tabBlanks},
        {"tab on a stop, a full stop", 10, 9, 9, 10, 17, Effect::tabBlanks},
        {"tab from column 80", 10, 80, 9, 10, 81, Effect::tabBlanks},
        {"line feed", 10, 5, 10, 11, 1, Effect::none},
        {"carriage return", 10, 5, 13, 11, 1, Effect::none},
        {"line feed on row 24", 24, 5, 10, 24, 1, Effect::scroll},
        {"carriage return on row 25", 25, 5, 13, 24, 1, Effect::scroll},
        {"home", 10, 5, 11, 1, 1, Effect::none},
        {"clear", 10, 5, 12, 1, 1, Effect::clear},
        {"right", 10, 5, 28, 10, 6, Effect::none},
        {"right from column 80", 10, 80, 28, 11, 1, Effect::none},
        {"right on row 24, column 80", 24, 80, 28, 24, 80, Effect::none},
        {"right on row 25, column 80", 25, 80, 28, 25, 80, Effect::none},
        {"left", 10, 5, 29, 10, 4, Effect::none},
        {"left from column 1", 10, 1, 29, 9, 80, Effect::none},
        {"left from row 24, column 1", 24, 1, 29, 23, 80, Effect::none},
        {"left on row 1, column 1", 1, 1, 29, 1, 1, Effect::none},
        {"left on row 25, column 1", 25, 1, 29, 25, 1, Effect::none},
        {"up", 10, 5, 30, 9, 5, Effect::none},
        {"up from row 24", 24, 5, 30, 23, 5, Effect::none},
        {"up on row 1", 1, 5, 30, 1, 5, Effect::none},
        {"up on row 25", 25, 5, 30, 25, 5, Effect::none},
        {"down", 10, 5, 31, 11, 5, Effect::none},
        {"down from row 23", 23, 5, 31, 24, 5, Effect::none},
        {"down on row 24", 24, 5, 31, 24, 5, Effect::none},
        {"down on row 25", 25, 5, 31, 25, 5, Effect::none},
        {"backspace is a glyph", 10, 5, 8, 10, 6, Effect::glyph},
        {"escape is a glyph", 10, 5, 27, 10, 6, Effect::glyph},
        {"code 0 is a glyph", 10, 5, 0, 10, 6, Effect::glyph},
        {"code 255 is a glyph", 10, 5, 255, 10, 6, Effect::glyph},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimMachine m;
        Runtime rt(m);
        Console& con = rt.console;
        fillRows(con);
        auto expected = rows(con);
        switch (c.effect) {
            case Effect::none:
                break;
            case Effect::tabBlanks:
                // A tab writes blanks over what was there instead of skipping it: from column 5 to
                // 9 it covers columns 5 to 8.
                for (int col = c.col; col < c.endCol; ++col) expected[c.row - 1][col - 1] = ' ';
                break;
            case Effect::clear:
                // Clearing covers rows 1 to 24 only, and row 25 keeps its 'Y's.
                for (int r = 0; r < 24; ++r) expected[r] = std::string(80, ' ');
                break;
            case Effect::scroll:
                expected = scrolled(expected);
                break;
            case Effect::glyph:
                expected[c.row - 1][c.col - 1] = static_cast<char>(c.code);
                break;
        }
        con.moveCursor(c.row, c.col);
        // The string is built from a count and a character so that code 0 is really written. As a
        // plain C string it would be empty.
        con.writeText(std::string(1, static_cast<char>(c.code)));
        EXPECT_EQ(con.frame().cursorRow, c.endRow);
        EXPECT_EQ(con.frame().cursorCol, c.endCol);
        EXPECT_EQ(rows(con), expected);
        EXPECT_EQ(m.bells.size(), c.code == 7 ? 1u : 0u);
    }
}

TEST(ConsoleNumbers, NumberTexts) {
    struct Case {
        double value;
        const char* text;
    };
    // The place of the sign is a blank for zero and positive numbers and '-' for negative ones.
    // Values are shown to seven significant digits, so 1234.56789 becomes 1234.568. The trailing
    // blank isn't part of this text; writeNumber adds it.
    const Case cases[] = {
        {0, " 0"},
        {1, " 1"},
        {9, " 9"},
        {10, " 10"},
        {12, " 12"},
        {180, " 180"},
        {-5, "-5"},
        {32767, " 32767"},
        {-32768, "-32768"},
        {2.5, " 2.5"},
        {1234.56789, " 1234.568"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(numberText(c.value), c.text);
    }
}

TEST(ConsoleNumbers, WrittenNumbersEndWithOneBlank) {
    struct Case {
        double value;
        bool line;
        const char* shown;  // over a row of '#'
        int endRow, endCol;
    };
    // The '#' after each number marks the first cell left alone. " 1 " covers columns 1 to 3 and
    // leaves the cursor in column 4. In the line case the cursor goes to row 3, and the rest of
    // row 2 isn't blanked.
    const Case cases[] = {
        {1, false, " 1 #", 2, 4},
        {10, false, " 10 #", 2, 5},
        {-5, false, "-5 #", 2, 4},
        {180, true, " 180 #", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        sim::SimMachine m;
        Runtime rt(m);
        Console& con = rt.console;
        con.moveCursor(2, 1);
        con.writeText(std::string(80, '#'));
        // Filling the row has left the cursor in column 81, so it must be put back before the
        // number is written over the '#'s.
        con.moveCursor(2, 1);
        if (c.line)
            con.writeNumberLine(c.value);
        else
            con.writeNumber(c.value);
        EXPECT_EQ(con.textAt(2, 1, static_cast<int>(std::string(c.shown).size())), c.shown);
        EXPECT_EQ(con.frame().cursorRow, c.endRow);
        EXPECT_EQ(con.frame().cursorCol, c.endCol);
    }
}

TEST_F(ConsoleWrite, MoveCursorOutsideTheScreenIsError5AndChangesNothing) {
    Console& con = rt.console;
    // The starting place is unlike any in the table, and the cursor is hidden, so a call that was
    // carried out in part would show.
    con.moveCursor(7, 9, 0);
    struct Case {
        int row, col, visibility;  // -9: omitted
    };
    // The last two cases have a good row and column and only a bad visibility. They show that
    // everything is checked before the position is changed.
    const Case bad[] = {{0, 1, -9},  {26, 1, -9}, {1, 0, -9},  {1, 81, -9},
                        {-1, 5, -9}, {10, 10, 2}, {10, 10, -1}};
    for (const Case& c : bad) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>{c.row, c.col, c.visibility}));
        EXPECT_EQ(errorOf([&] {
                      if (c.visibility == -9)
                          con.moveCursor(c.row, c.col);
                      else
                          con.moveCursor(c.row, c.col, c.visibility);
                  }),
                  errIllegalFunctionCall);
        EXPECT_EQ(con.frame().cursorRow, 7);
        EXPECT_EQ(con.frame().cursorCol, 9);
        EXPECT_FALSE(con.frame().cursorVisible);
    }
    // The corners are valid; an omitted visibility keeps it.
    con.moveCursor(25, 80);
    EXPECT_FALSE(con.frame().cursorVisible);
    EXPECT_EQ(con.frame().cursorRow, 25);
    EXPECT_EQ(con.frame().cursorCol, 80);
    con.moveCursor(1, 1, 1);
    EXPECT_TRUE(con.frame().cursorVisible);
}

TEST_F(ConsoleWrite, ConsoleChannelOpensOnce) {
    rt.console.openConsoleChannel();
    EXPECT_EQ(errorOf([&] { rt.console.openConsoleChannel(); }), errFileAlreadyOpen);
    EXPECT_TRUE(rt.console.consoleChannelOpen());
    // Closing all channels also clears the open state of the console channel, so opening it again
    // is no error.
    rt.closeAllChannels();
    EXPECT_EQ(errorOf([&] { rt.console.openConsoleChannel(); }), 0);
}

TEST_F(ConsoleWrite, NoticeThroughTheChannelAloneBlinksReversedAndIsErasedByBlanks) {
    Console& con = rt.console;
    const std::string esc = "\x1b";
    const std::string notice = " PRESS ` Esc ' TO EXIT ";
    ASSERT_EQ(notice.size(), 23u);
    con.moveCursor(22, 1);
    con.writeText(std::string(80, '.'));
    con.moveCursor(10, 5);
    // The copy is taken with the row of dots in place. Comparing whole frames later also catches
    // an escape sequence that left characters on the screen or a cell changed outside the notice.
    Frame before = con.frame();

    con.openConsoleChannel();
    con.consoleWriteLine(esc + "[5m");
    // The attributes add up: blink from the first sequence stays on when reverse is set, so the
    // notice carries both.
    con.consoleWriteLine(esc + "[7m");
    // The channel writes where the layer's cursor stands, so the position must be set before the
    // notice. The 0 hides the cursor.
    con.moveCursor(22, 50, 0);
    con.consoleWriteLine(notice);
    // The reset is needed because the channel keeps its attributes between writes. Without it the
    // blanks written later would blink reversed too.
    con.consoleWriteLine(esc + "[0m");

    Frame expected = before;
    // The 23 characters take columns 50 to 72.
    for (int i = 0; i < 23; ++i)
        expected.at(22, 50 + i) =
            Cell{static_cast<std::uint8_t>(notice[i]), attrBlink | attrReverse};
    expected.cursorRow = 22;  // the layer's cursor stays where moveCursor put it
    expected.cursorCol = 50;
    expected.cursorVisible = false;
    EXPECT_EQ(con.frame(), expected);

    // The layer's own writes stay in the normal attribute.
    con.moveCursor(3, 1);
    con.writeText("after");
    EXPECT_EQ(con.frame().at(3, 1), (Cell{'a', attrNormal}));
    EXPECT_EQ(con.frame().at(3, 5), (Cell{'r', attrNormal}));

    // ESC and 23 blanks cover the notice in the normal attribute.
    con.moveCursor(22, 50);
    con.consoleWriteLine(esc + std::string(23, ' '));
    for (int col = 50; col < 73; ++col) EXPECT_EQ(con.frame().at(22, col), Cell{}) << col;
    EXPECT_EQ(con.textAt(22, 1, 49), std::string(49, '.'));
    // Column 73 still holds its dot, so the ESC before the 23 blanks took up no column of its own.
    EXPECT_EQ(con.textAt(22, 73, 8), std::string(8, '.'));
    EXPECT_EQ(con.frame().cursorRow, 22);
    EXPECT_EQ(con.frame().cursorCol, 50);
}

TEST_F(ConsoleWrite, ReadKeyNoWaitGivesKeyTextsInTypedOrder) {
    Console& con = rt.console;
    Micros t0 = m.now();
    EXPECT_EQ(con.readKeyNoWait(), "");
    EXPECT_EQ(m.now(), t0);  // never waits

    press(sim::extendedKey(59));
    press(sim::escKey());
    press(sim::key('a'));
    // The length 2 is needed because the text starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(con.readKeyNoWait(), std::string("\0;", 2));  // F1: code 0, scan 59
    EXPECT_EQ(con.readKeyNoWait(), "\x1b");
    EXPECT_EQ(con.readKeyNoWait(), "a");
    EXPECT_EQ(con.readKeyNoWait(), "");
}

TEST_F(ConsoleWrite, WaitingShowsTheScreenAsWritten) {
    rt.console.moveCursor(3, 69);
    rt.console.writeText("10:00:00");
    // Writing changes only the layer's own frame. The machine's screen gets it when the program
    // waits, so a long piece of work without a wait shows nothing new.
    EXPECT_NE(m.screen(), rt.console.frame());
    pass(seconds(0.01));
    EXPECT_EQ(m.screen(), rt.console.frame());
    EXPECT_EQ(m.textAt(3, 69, 8), "10:00:00");
}

}  // namespace
}  // namespace talvex
