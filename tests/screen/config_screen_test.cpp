// The configuration form, the blinking exit notice, and the entry of every
// setting: accepted and rejected values, the alarm exchange, the speed text
// and the port text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_bench.h"

namespace talvex {
namespace {

using test::ScreenBench;
using test::seconds;

// Drives the configuration screen over a simulated machine and compares screen cells, settings,
// beeps and simulated time with literal expectations. The form tests draw the form and read its
// cells without typing. The entry tests first schedule key presses at future simulated times, then
// call enterSettings, which uses them up field by field as the clock advances. Each run needs
// setFixedSettings, then showConfigScreen, then the keys, then enterSettings. Most expectations
// come in tables of a position or key string and its result, so a new case is usually a new row.
struct Text {
    int row, col;
    std::string text;
};

// Every text of the form, where it stands (on a fresh machine at 10:00 on
// 20 December 2026).
const Text kForm[] = {
    {1, 37, " TALVEX "},
    {23, 34, " VERSION D1.0 "},
    {3, 5, "12-20-2026"},
    {3, 69, "10:00 AM"},
    {7, 5, "PAGER INFORMATION"},
    {9, 5, "Telephone Number: *******"},
    {10, 5, "Pager End Code: *"},
    {12, 5, "RETURN CALL INFO"},
    {14, 5, "Call Detected Code: 111"},
    {15, 5, "Call Return Number: *******"},
    {17, 5, "ALARM DETAILS"},
    {19, 5, "Alarm Code: 999"},
    {20, 5, "Alarm Time 1: **:**"},
    {21, 5, "Alarm Time 2: **:**"},
    {7, 39, "PAGER DIALING INFO"},
    {9, 39, "Pager Dialing Delay (Sec.):  180 "},
    {10, 39, "Return Number Dialing Delay (Sec.): **"},
    {12, 39, "MODEM INFORMATION"},
    {14, 39, "COM Port: *"},
    {15, 39, "Baud Rate: ****"},
};

// The cells the entry sequence edits, in its order: row, column, length.
const int kFields[][3] = {{9, 23, 7},  {10, 21, 1}, {15, 25, 7}, {20, 19, 2}, {20, 22, 2},
                          {21, 19, 2}, {21, 22, 2}, {10, 75, 2}, {14, 49, 1}, {15, 50, 4}};

// Draws the form but never starts the entry, so the tests see it with its placeholders untouched.
// The other fixture, Entry, leaves the drawing to enterOn.
struct Config_ : ::testing::Test {
    ScreenBench b;
    void SetUp() override {
        b.config.setFixedSettings();
        b.config.showConfigScreen();
    }
};

// Paints the expected texts into a blank Frame and compares all 25 rows at full width, so a stray
// character anywhere on the screen fails as surely as a missing one. Rows and columns count from
// 1.
TEST_F(Config_, FormShowsEveryTextInItsPlaceAndNothingElse) {
    Frame expected;
    for (const auto& t : kForm)
        for (std::size_t i = 0; i < t.text.size(); ++i)
            expected.at(t.row, t.col + static_cast<int>(i)).ch =
                static_cast<std::uint8_t>(t.text[i]);
    for (int row = 1; row <= 25; ++row) {
        std::string line;
        for (int col = 1; col <= 80; ++col) line += static_cast<char>(expected.at(row, col).ch);
        EXPECT_EQ(b.text(row, 1, 80), line) << "row " << row;
    }
    // The label starts at column 39 and has 27 characters; two spaces follow, so the number stands
    // at 39 + 29 = 68.
    EXPECT_EQ(b.text(9, 68, 3), "180");
    EXPECT_FALSE(b.rt.console.frame().cursorVisible);
}

// Checks the run of "*" and also the cell on either side, so a field one cell too long fails too.
// For the first alarm hour, columns 19 and 20 hold "*", while 18 is a space and 21 the colon.
TEST_F(Config_, EveryEditedFieldShowsItsPlaceholdersExactly) {
    for (const auto& f : kFields) {
        SCOPED_TRACE(::testing::Message() << f[0] << "," << f[1]);
        EXPECT_EQ(b.text(f[0], f[1], f[2]), std::string(f[2], '*'));
        EXPECT_NE(b.text(f[0], f[1] - 1, 1), "*");
        EXPECT_NE(b.text(f[0], f[1] + f[2], 1), "*");
    }
}

TEST_F(Config_, ExitNoticeAloneBlinksReversedAndTheChannelOpensOnce) {
    // The loop below indexes the text with col - 50 for columns 50 to 72, which is exactly 23
    // characters, so a wrong length has to stop the test here.
    ASSERT_EQ(std::string(kExitNoticeText).size(), 23u);
    EXPECT_EQ(std::string(kExitNoticeText), " PRESS \x60 Esc ' TO EXIT ");
    // SetUp drew the form without a frame. Drawing the frame now fills rows 1 to 23 and wipes that
    // form, so the form must be shown again afterwards.
    b.frame.buildFrameTexts();
    b.frame.drawFrame();
    b.config.showConfigScreen();
    // Taken by value, so it keeps the screen as it was before the notice. Both passes compare with
    // this same state, which also shows that the second call changes nothing more.
    Frame before = b.rt.console.frame();
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        EXPECT_NO_THROW(b.config.showExitNotice());  // no "File already open" the second time
        EXPECT_TRUE(b.rt.console.consoleChannelOpen());
        const Frame& f = b.rt.console.frame();
        for (int row = 1; row <= 25; ++row) {
            for (int col = 1; col <= 80; ++col) {
                bool notice = row == 22 && col >= 50 && col <= 72;
                const Cell& c = f.at(row, col);
                if (notice) {
                    EXPECT_EQ(c.ch, static_cast<std::uint8_t>(kExitNoticeText[col - 50])) << col;
                    EXPECT_EQ(c.attr, attrBlink | attrReverse) << col;
                } else {
                    EXPECT_EQ(c, before.at(row, col)) << row << "," << col;
                }
            }
        }
        // The channel leaves this layer's cursor where it put it.
        EXPECT_EQ(f.cursorRow, 22);
        EXPECT_EQ(f.cursorCol, 50);
        EXPECT_FALSE(f.cursorVisible);
    }
    // The attributes are off again for whatever the channel writes next.
    b.rt.console.moveCursor(24, 1);
    // Row 24 lies below the frame, away from the notice. A blink or reverse attribute left on in
    // the channel would show up in this cell.
    b.rt.console.consoleWriteLine("X");
    EXPECT_EQ(b.cell(24, 1).attr, attrNormal);
}

// Shows the form, types the keys ahead and runs the whole entry sequence;
// returns the time of the last key.
Micros enterOn(ScreenBench& b, const std::string& keys) {
    // The keys must be scheduled before enterSettings, because that call does not return until the
    // last field is accepted. The first key comes a millisecond from now and the others 0.1 s
    // apart.
    b.config.setFixedSettings();
    b.config.showConfigScreen();
    Micros last = b.type(keys);
    b.config.enterSettings();
    return last;
}

// Each test gets a new machine and does its own drawing through enter, which also keeps the time
// of the last key for checks on when the entry ended.
struct Entry : ::testing::Test {
    ScreenBench b;
    void enter(const std::string& keys) { last = enterOn(b, keys); }
    Micros last = 0;
};

// No key is needed between fields, since a full field ends itself: seven digits, "#", seven
// digits, then hour and minute pairs, the delay, the port and the speed.
TEST_F(Entry, FullConfigurationGivesTheSettings) {
    enter(
        "0551234#5559876"
        "0730"
        "1815"
        "05"
        "1"
        "2400");
    const Settings& s = b.settings;
    EXPECT_EQ(b.m.now(), last);  // accepting the speed ends it at once
    EXPECT_EQ(s.pagerNumber, "0551234");
    EXPECT_EQ(s.pagerEndCode, "#");
    EXPECT_EQ(s.returnNumber, "5559876");
    EXPECT_EQ(s.alarmTime[1], "07:30:00");
    EXPECT_EQ(s.alarmTime[2], "18:15:00");
    EXPECT_EQ(s.returnDelay, 5);
    EXPECT_EQ(s.comPort, "1");
    EXPECT_EQ(s.baudRate, "2400");
    EXPECT_EQ(s.portSpec, "COM1:2400,N,8,1,ASC");
    // This value and the two codes below are not typed; they come from setFixedSettings and must
    // survive the entry.
    EXPECT_EQ(s.pagerDelay, 180.0f);
    EXPECT_EQ(s.callCode, "111");
    EXPECT_EQ(s.alarmCode, "999");
    EXPECT_TRUE(b.m.bells.empty());
    const Text shown[] = {{9, 5, "Telephone Number: 0551234"},
                          {10, 5, "Pager End Code: #"},
                          {15, 25, "5559876"},
                          {20, 19, "07:30"},
                          {21, 19, "18:15"},
                          {10, 75, "05"},
                          {14, 49, "1"},
                          {15, 50, "2400"}};
    for (const auto& t : shown) EXPECT_EQ(b.text(t.row, t.col, t.text.size()), t.text) << t.text;
}

// The fixed part typed before the alarms; "7" in front of it ends up as the
// end code when the number gets an eighth digit.
const std::string kNumbers = "5551234#5559876";

// beeps counts the rejected values in the keys. The alarm texts are the final ones, after any
// exchange, so they may stand in the opposite order to the typing.
struct EntryCase {
    const char* name;
    std::string keys;
    std::size_t beeps;
    std::string alarm1, alarm2;
    int returnDelay;
    std::string comPort, baudRate, portSpec;
};

// An Esc in the keys ends a field early. An empty alarm part or delay is accepted, but an empty
// port or speed beeps, which makes the fourth beep in both of those cases. The strings are split
// after "\x1b" because a hex escape takes in every hex digit that follows: "\x1b30" would not be
// Esc, 3, 0. In the text comparison case "1:30:00" sorts after "09:00:00", as '1' is greater than
// '0', so the two change places.
const EntryCase kEntryCases[] = {
    {"hour 24 then 23",
     kNumbers + "24"
                "2300"
                "2359"
                "10"
                "2"
                "1200",
     1, "23:00:00", "23:59:00", 10, "2", "1200", "COM2:1200,N,8,1,ASC"},
    {"minute 60 then 59",
     kNumbers + "07"
                "60"
                "59"
                "0800"
                "10"
                "1"
                "2400",
     1, "07:59:00", "08:00:00", 10, "1", "2400", "COM1:2400,N,8,1,ASC"},
    {"second alarm rejects too",
     kNumbers + "0000"
                "99"
                "23"
                "61"
                "59"
                "00"
                "1"
                "2400",
     2, "00:00:00", "23:59:00", 0, "1", "2400", "COM1:2400,N,8,1,ASC"},
    {"ports 0 3 9 and an empty one",
     kNumbers + "0100"
                "0200"
                "99"
                "0"
                "3"
                "9"
                "\x1b"
                "2"
                "2400",
     4, "01:00:00", "02:00:00", 99, "2", "2400", "COM2:2400,N,8,1,ASC"},
    {"speeds 9600 0000 1199 and empty, then 0300",
     kNumbers + "0100"
                "0200"
                "00"
                "1"
                "9600"
                "0000"
                "1199"
                "\x1b"
                "0300",
     4, "01:00:00", "02:00:00", 0, "1", "300", "COM1:300,N,8,1,ASC"},
    {"speed 300 ended early",
     kNumbers + "0100"
                "0200"
                "00"
                "1"
                "300\x1b",
     0, "01:00:00", "02:00:00", 0, "1", "300", "COM1:300,N,8,1,ASC"},
    {"equal times are kept",
     kNumbers + "1200"
                "1200"
                "42"
                "1"
                "2400",
     0, "12:00:00", "12:00:00", 42, "1", "2400", "COM1:2400,N,8,1,ASC"},
    {"times compare as text",
     kNumbers + "1\x1b"
                "30"
                "0900"
                "01"
                "1"
                "2400",
     0, "09:00:00", "1:30:00", 1, "1", "2400", "COM1:2400,N,8,1,ASC"},
    {"empty fields are 0 for alarms and delay",
     kNumbers + "\x1b\x1b\x1b\x1b\x1b"
                "1"
                "2400",
     0, "::00", "::00", 0, "1", "2400", "COM1:2400,N,8,1,ASC"},
};

TEST(Entries, RejectedValuesBeepAndAreTypedAgain) {
    for (const auto& c : kEntryCases) {
        SCOPED_TRACE(c.name);
        // A new bench for every case, because the bells add up on the machine and the settings
        // would carry over.
        ScreenBench fresh;
        enterOn(fresh, c.keys);
        const Settings& s = fresh.settings;
        EXPECT_EQ(fresh.m.bells.size(), c.beeps);
        EXPECT_EQ(s.alarmTime[1], c.alarm1);
        EXPECT_EQ(s.alarmTime[2], c.alarm2);
        EXPECT_EQ(s.returnDelay, c.returnDelay);
        EXPECT_EQ(s.comPort, c.comPort);
        EXPECT_EQ(s.baudRate, c.baudRate);
        EXPECT_EQ(s.portSpec, c.portSpec);
        // Guards the case itself: a key left over would mean that the fields took the keys
        // differently from how the row lays them out.
        EXPECT_EQ(fresh.rt.console.readKeyNoWait(), "");  // every key was used
    }
}

TEST_F(Entry, RejectedDigitsStayUntilTypedOver) {
    // 75 for the first hour, then 0 and 7. The screen is sampled while the
    // editor waits between the keys.
    b.config.setFixedSettings();
    b.config.showConfigScreen();
    // enterOn cannot be used here, since the samples and later keys must be scheduled relative to
    // the second digit of 75, before enterSettings starts.
    Micros t = b.type(kNumbers + "75");
    std::vector<std::string> seen;
    std::vector<int> cursorCols;
    auto sample = [&] {
        seen.push_back(b.text(20, 19, 2));
        cursorCols.push_back(b.rt.console.frame().cursorCol);
    };
    // By now 75 has been rejected: both digits still show, but the cursor is back on column 19.
    // After the 0 only the first cell has changed, giving "05" with the cursor on 20.
    b.m.at(t + seconds(0.05), sample);
    b.m.press(t + seconds(0.1), sim::key('0'));
    b.m.at(t + seconds(0.15), sample);
    b.m.press(t + seconds(0.2), sim::key('7'));
    // The 7 at 0.2 s completes the hour 07, so the keys sent here begin with the minutes. They all
    // arrive at one moment and wait to be read.
    b.m.at(t + seconds(0.25), [&] {
        for (char c : std::string("30"
                                  "0800"
                                  "10"
                                  "1"
                                  "2400"))
            b.m.press(b.m.now(), sim::key(c));
    });
    b.config.enterSettings();
    EXPECT_EQ(seen, (std::vector<std::string>{"75", "05"}));
    EXPECT_EQ(cursorCols, (std::vector<int>{19, 20}));
    EXPECT_EQ(b.m.bells.size(), 1u);
    EXPECT_EQ(b.settings.alarmTime[1], "07:30:00");
    EXPECT_EQ(b.text(20, 19, 5), "07:30");
}

// Checks settings and screen separately, as the exchange has to reach both. Nineteen characters
// from column 5 cover the 14 of the label and the five of the time.
TEST_F(Entry, LaterAlarmFirstIsExchangedAndBothRowsRewritten) {
    enter(kNumbers +
          "0900"
          "0830"
          "05"
          "1"
          "2400");
    EXPECT_EQ(b.settings.alarmTime[1], "08:30:00");
    EXPECT_EQ(b.settings.alarmTime[2], "09:00:00");
    EXPECT_EQ(b.text(20, 5, 19), "Alarm Time 1: 08:30");
    EXPECT_EQ(b.text(21, 5, 19), "Alarm Time 2: 09:00");
}

TEST_F(Entry, ShortAlarmTextsAreRewrittenAsTheyStand) {
    // "1:30:00" is greater than "09:00:00" as text; its first five
    // characters go to row 21.
    enter(kNumbers +
          "1\x1b"
          "30"
          "0900"
          "01"
          "1"
          "2400");
    EXPECT_EQ(b.text(20, 19, 5), "09:00");
    // As typed, this time stood in row 20 as "1*:30". Rewritten from the stored text, it loses the
    // "*" and gains the second colon.
    EXPECT_EQ(b.text(21, 19, 5), "1:30:");
}

TEST(AlarmEntry, OrderedOrEqualTimesAreNotRewritten) {
    // Texts shortened by an early end show whether the rows were rewritten:
    // the cells keep what was typed, the "*" left by the early end included.
    const struct {
        const char* name;
        std::string alarms, row20, row21;
    } cases[] = {
        {"ordered",
         "1\x1b"
         "30"
         "2\x1b"
         "00",
         "1*:30", "2*:00"},
        {"equal",
         "1\x1b"
         "30"
         "1\x1b"
         "30",
         "1*:30", "1*:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenBench b;
        enterOn(b, kNumbers + c.alarms +
                       "01"
                       "1"
                       "2400");
        // A rewrite would show here as "1:30:" in place of "1*:30". Full two-digit times would
        // look the same either way and prove nothing.
        EXPECT_EQ(b.text(20, 19, 5), c.row20);
        EXPECT_EQ(b.text(21, 19, 5), c.row21);
        EXPECT_TRUE(b.m.bells.empty());
    }
}

// The seventh digit ends the number field at once, so the 7 after it is already the first key of
// the one-cell end code field. No "#" is typed, and the return number still starts at the right
// key.
TEST_F(Entry, AnEighthDigitBecomesTheEndCode) {
    enter(
        "55512347"
        "5559876"
        "0100"
        "0200"
        "05"
        "1"
        "2400");
    EXPECT_EQ(b.settings.pagerNumber, "5551234");
    EXPECT_EQ(b.settings.pagerEndCode, "7");
    EXPECT_EQ(b.settings.returnNumber, "5559876");
}

}  // namespace
}  // namespace talvex
