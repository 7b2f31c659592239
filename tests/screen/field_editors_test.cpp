// The two field editors: what a run of keys leaves in fieldText, in the
// field's cells and in the cursor, keys typed ahead flowing into the next
// field, and Esc presses that the trap takes or leaves to the editor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_bench.h"
#include "sim/sim_machine.h"

namespace talvex {
namespace {

using test::ScreenBench;

const KeyPress kBackspace = sim::key('\b');
const KeyPress kEnter = sim::key('\r');
const KeyPress kF1 = sim::extendedKey(59);
const KeyPress kEsc = sim::escKey();
std::vector<KeyPress> digits(const std::string& s) {
    std::vector<KeyPress> keys;
    for (char c : s) keys.push_back(sim::key(c));
    return keys;
}
std::vector<KeyPress> operator+(std::vector<KeyPress> a, const std::vector<KeyPress>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<KeyPress> operator+(std::vector<KeyPress> a, const KeyPress& k) {
    return a + std::vector{k};
}

constexpr int kRow = 9, kCol = 23;

struct EditCase {
    const char* name;
    bool digitsOnly;
    int length;
    std::vector<KeyPress> keys;
    bool waitsForMore;  // the keys do not end the field
    std::string fieldText;
    std::string cells;  // the field's cells afterwards
    int cursorCol;      // where the cursor waits (or stood when code 27 came); 0: not checked
};

const std::string kNul(1, '\0');

const EditCase kCases[] = {
    // Backspace takes back the last digit and puts its "*" back.
    {"12 BS 3", true, 7, digits("12") + kBackspace + digits("3"), true, "13", "13*****", 25},
    {"123 BS BS", true, 7, digits("123") + kBackspace + kBackspace, true, "1", "1******", 24},
    {"BS on empty", true, 7, {kBackspace}, true, "", "*******", 23},
    {"BS BS on empty", true, 7, {kBackspace, kBackspace}, true, "", "*******", 23},
    {"1 BS BS 5", true, 7, digits("1") + kBackspace + kBackspace + digits("5"), true, "5",
     "5******", 24},
    {"full seven", true, 7, digits("0551234"), false, "0551234", "0551234", 0},
    // The second digit of a two-cell field ends it at once.
    {"two cells", true, 2, digits("42"), false, "42", "42", 0},
    {"two cells 4 BS 73", true, 2, digits("4") + kBackspace + digits("73"), false, "73", "73", 0},
    // Code 27 ends the field early with what was typed.
    {"27 first", true, 7, {kEsc}, false, "", "*******", 23},
    {"55 then 27", true, 7, digits("55") + kEsc, false, "55", "55*****", 25},
    {"text 27 first", false, 1, {kEsc}, false, "", "*", 23},
    // The digit editor drops other keys without a sign.
    {"digits drop others",
     true,
     7,
     {kEnter, sim::key('a'), sim::key(' '), kF1, sim::key('7'), sim::key('Z')},
     true,
     "7",
     "7******",
     24},
    // The any-key editor takes Enter and extended keys.
    {"text takes Enter", false, 1, {kEnter}, false, "\r", "*", 0},  // 13 shows as a line end
    {"text extended key", false, 3, {kF1}, true, kNul + ";", kNul + ";*", 24},
    {"text extended then Q", false, 3, {kF1, sim::key('Q')}, true, kNul + ";Q", kNul + "Q*", 25},
    {"text a BS bc", false, 2, digits("a") + kBackspace + digits("bc"), false, "bc", "bc", 0},
};

TEST(FieldEditors, KeySequencesGiveTheirTextCellsAndCursor) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScreenBench b;
        b.rt.console.moveCursor(kRow, kCol, 0);
        b.rt.console.writeText(std::string(c.length, '*'));
        Micros lastKey = b.press(c.keys);
        auto edit = [&] {
            if (c.digitsOnly)
                b.editors.editDigitField(kRow, kCol, c.length);
            else
                b.editors.editTextField(kRow, kCol, c.length);
        };
        if (c.waitsForMore) {
            // The editor still waits for a key when the script runs out.
            EXPECT_THROW(edit(), sim::SimStalled);
        } else {
            edit();
            EXPECT_EQ(b.m.now(), lastKey);  // it returned on the last key, without waiting
        }
        EXPECT_EQ(b.editors.fieldText, c.fieldText);
        EXPECT_EQ(b.text(kRow, kCol, c.length), c.cells);
        EXPECT_EQ(b.text(kRow, kCol + c.length, 1), " ");  // nothing beyond the field
        EXPECT_TRUE(b.m.bells.empty());
        EXPECT_TRUE(b.rt.console.frame().cursorVisible);
        if (c.cursorCol) {
            EXPECT_EQ(b.rt.console.frame().cursorRow, kRow);
            EXPECT_EQ(b.rt.console.frame().cursorCol, c.cursorCol);
        }
    }
}

TEST(FieldEditors, KeysTypedAheadFlowIntoTheNextFields) {
    ScreenBench b;
    // All typed before the first editor starts.
    for (char c : std::string("1234567#8901")) b.m.press(b.m.now(), sim::key(c));
    b.editors.editDigitField(9, 23, 7);
    EXPECT_EQ(b.editors.fieldText, "1234567");
    b.editors.editTextField(10, 21, 1);
    EXPECT_EQ(b.editors.fieldText, "#");
    b.editors.editDigitField(20, 19, 2);
    EXPECT_EQ(b.editors.fieldText, "89");
    b.editors.editDigitField(20, 22, 2);
    EXPECT_EQ(b.editors.fieldText, "01");
    EXPECT_EQ(b.rt.console.readKeyNoWait(), "");
    EXPECT_EQ(b.text(9, 23, 7), "1234567");
    EXPECT_EQ(b.text(20, 19, 5), "89 01");
}

// While the trap is on, a plain Esc goes to its handler at the editor's next
// poll and never reaches the field; Esc with a lock or a modifier is not
// taken and ends the field as code 27.
TEST(FieldEditors, EscTheTrapDoesNotTakeReachesTheEditorAsCode27) {
    for (std::uint8_t state : {std::uint8_t{keyCapsLock}, std::uint8_t{keyNumLock},
                               std::uint8_t{keyLeftShift | keyRightShift}, std::uint8_t{keyCtrl}}) {
        SCOPED_TRACE(int{state});
        ScreenBench b;
        std::vector<std::string> handled;  // fieldText each time the handler ran
        b.rt.traps.defineKeyTrap(0, 1);
        b.rt.traps.keyTrapOn();
        b.rt.traps.setKeyTrapHandler([&] { handled.push_back(b.editors.fieldText); });
        b.press({sim::key('4'), sim::escKey(), sim::key('2'), sim::escKey(state)});
        b.editors.editDigitField(9, 23, 7);
        EXPECT_EQ(b.editors.fieldText, "42");
        EXPECT_EQ(handled, std::vector<std::string>{"4"});
        EXPECT_EQ(b.rt.console.readKeyNoWait(), "");
    }
}

}  // namespace
}  // namespace talvex
