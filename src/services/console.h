// The console and keyboard layer: the 80 x 25 screen model with its cursor,
// text and number writes with their line-end and scrolling rules, the key
// type-ahead, and the console device channel whose driver interprets the
// three attribute sequences of the exit notice.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seam/frame.h"

namespace talvex {

class Sound;
class Waits;

// " 12" for 12, "-5" for -5; at most 7 significant digits for reals.
std::string numberText(double value);

class Console {
public:
    Console(Waits& waits, Sound& sound) : waits_(waits), sound_(sound) {}

    void moveCursor(int row, int col, std::optional<int> visibility = std::nullopt);
    void writeText(std::string_view text);
    void writeLine(std::string_view text);
    void writeNumber(double value);
    // The program's usual write: to (row, col) with the cursor hidden, then
    // the text as a line.
    void writeLineAt(int row, int col, std::string_view text) {
        moveCursor(row, col, 0);
        writeLine(text);
    }
    void writeNumberLine(double value);
    // The oldest waiting key text, or an empty text at once.
    std::string readKeyNoWait();

    void openConsoleChannel();
    void closeConsoleChannel() { channelOpen_ = false; }
    bool consoleChannelOpen() const { return channelOpen_; }
    // Through the console driver: the text, then CR and LF.
    void consoleWriteLine(std::string_view text);

    bool keyWaiting() const { return !typeAhead_.empty(); }
    // A key press that the Esc trap did not take.
    void typeAhead(std::string keyText);
    // Keys that come before anything already typed ahead (the type-ahead
    // keeps its capacity by dropping the latest keys).
    void typeAheadFirst(const std::vector<std::string>& keyTexts);

    // A line end from the cursor (also used to show a fatal error).
    void lineEnd() { lineEnd(frame_.cursorRow, frame_.cursorCol); }

    const Frame& frame() const { return frame_; }
    std::string textAt(int row, int col, int n) const { return frame_.textAt(row, col, n); }

    static constexpr std::size_t typeAheadCapacity = 64;

private:
    void writeItem(std::string_view text, std::size_t length, bool lineEndAfter);
    void writeChar(std::uint8_t ch);
    void putGlyph(std::uint8_t ch);
    void lineEnd(int& row, int& col);
    void scrollWindow();
    void driverWrite(std::uint8_t ch, int& row, int& col);

    Waits& waits_;
    Sound& sound_;
    Frame frame_;
    std::deque<std::string> typeAhead_;
    bool channelOpen_ = false;
    // The console driver's state: its attribute and a sequence in progress.
    std::uint8_t driverAttr_ = attrNormal;
};

}  // namespace talvex
