/*
 * Draws text, numbers and control bytes into an 80 x 25 frame and queues key texts until they are
 * read. Plain writes pass from writeItem through writeChar to putGlyph and move the frame's own
 * cursor. Channel writes go from consoleWriteLine to driverWrite with a copy of that cursor and an
 * attribute of their own, and need the channel opened first. Both paths scroll rows 1 to 24
 * through scrollWindow, which leaves row 25 alone. A column of 81 means that the row is full and
 * its wrap is still to come.
 */
#include "services/console.h"

#include <cmath>
#include <cstdio>

#include "services/errors.h"
#include "services/sound.h"
#include "services/waits.h"

namespace talvex {

// The magnitude is printed first and the sign put in front, a blank for values not below zero.
// Whole values below 1e15 keep all their digits, others are rounded to seven: 123456789 gives "
// 123456789", 1234567.8 gives " 1234568".
std::string numberText(double value) {
    char digits[32];
    double whole = std::nearbyint(value);
    if (whole == value && std::fabs(value) < 1e15) {
        std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(std::fabs(whole)));
    } else {
        std::snprintf(digits, sizeof digits, "%.7G", std::fabs(value));
    }
    return (value < 0 ? "-" : " ") + std::string(digits);
}

void Console::moveCursor(int row, int col, std::optional<int> visibility) {
    // Both checks come before the first assignment, so a refused call leaves the cursor as it was.
    if (row < 1 || row > 25 || col < 1 || col > 80) throw DeviceError{errIllegalFunctionCall};
    if (visibility && *visibility != 0 && *visibility != 1)
        throw DeviceError{errIllegalFunctionCall};
    frame_.cursorRow = row;
    frame_.cursorCol = col;
    if (visibility) frame_.cursorVisible = *visibility == 1;
}

void Console::writeText(std::string_view text) { writeItem(text, text.size(), false); }
void Console::writeLine(std::string_view text) { writeItem(text, text.size(), true); }

void Console::writeNumber(double value) {
    // The trailing blank counts towards the fit: 12 becomes four characters, which stay on the row
    // from column 77 but start a new one from column 78.
    std::string t = numberText(value) + " ";
    writeItem(t, t.size(), false);
}

void Console::writeNumberLine(double value) {
    std::string t = numberText(value) + " ";
    writeItem(t, t.size(), true);
}

void Console::writeItem(std::string_view text, std::size_t length, bool lineEndAfter) {
    // An item that does not fit in the rest of the row starts on the next.
    int c = frame_.cursorCol;
    // There are 81 - c cells left: at column 75 six characters stay and seven start a new row. At
    // column 81 none is left, so a non-empty item moves on. A text longer than a row is broken by
    // putGlyph.
    if (length > static_cast<std::size_t>(81 - c) && c != 1) lineEnd();
    for (char ch : text) writeChar(static_cast<std::uint8_t>(ch));
    if (lineEndAfter) lineEnd();
}

void Console::putGlyph(std::uint8_t ch) {
    // The wrap waits for the next glyph, so a line of exactly 80 characters from column 1 is
    // followed by one line end, not two.
    if (frame_.cursorCol == 81) lineEnd();
    frame_.at(frame_.cursorRow, frame_.cursorCol) = Cell{ch, attrNormal};
    ++frame_.cursorCol;
}

void Console::writeChar(std::uint8_t ch) {
    int& row = frame_.cursorRow;
    int& col = frame_.cursorCol;
    switch (ch) {
        case 7:
            sound_.shortBeep();
            return;
        case 9:
            // Writes at least one blank, then goes on to the next tab column: from column 9, eight
            // blanks lead to column 17.
            do putGlyph(' ');
            while ((frame_.cursorCol - 1) % 8 != 0);
            return;
        case 10:
        case 13:
            lineEnd();
            return;
        case 11:
            row = 1;
            col = 1;
            return;
        case 12:
            // Row 25 keeps its contents; only the text window is blanked.
            for (int r = 1; r <= 24; ++r)
                for (int c = 1; c <= 80; ++c) frame_.at(r, c) = Cell{};
            row = 1;
            col = 1;
            return;
        case 28:
            // At the right edge the cursor goes on to the next row, but on rows 24 and 25 it stops
            // at column 80 and nothing scrolls.
            if (col >= 80) {
                if (row < 24) {
                    ++row;
                    col = 1;
                } else
                    col = 80;
            } else
                ++col;
            return;
        case 29:
            if (col > 80) col = 80;
            if (col > 1)
                --col;
            else if (row != 1 && row != 25) {
                --row;
                col = 80;
            }
            return;
        case 30:
            if (row != 1 && row != 25) --row;
            return;
        case 31:
            if (row < 24) ++row;
            return;
        default:
            putGlyph(ch);
            return;
    }
}

void Console::scrollWindow() {
    // Working from the top down, each row is copied up before it is itself overwritten.
    for (int r = 1; r < 24; ++r)
        for (int c = 1; c <= 80; ++c) frame_.at(r, c) = frame_.at(r + 1, c);
    for (int c = 1; c <= 80; ++c) frame_.at(24, c) = Cell{};
}

// Works on the position handed in, so it serves the frame's cursor as well as the driver's copy.
void Console::lineEnd(int& row, int& col) {
    // Rows 1..24 form the text window; a line end on its last row (or on
    // row 25) scrolls it and lands on row 24.
    if (row >= 24) {
        scrollWindow();
        row = 24;
    } else {
        ++row;
    }
    col = 1;
}

std::string Console::readKeyNoWait() {
    // Taking in arrivals first lets this very call return a key pressed just before it.
    waits_.takeInArrivals();
    if (typeAhead_.empty()) return {};
    std::string key = std::move(typeAhead_.front());
    typeAhead_.pop_front();
    return key;
}

void Console::typeAhead(std::string keyText) {
    // A full type-ahead drops the key, as the PC keyboard buffer does.
    if (typeAhead_.size() < typeAheadCapacity) typeAhead_.push_back(std::move(keyText));
}

void Console::typeAheadFirst(const std::vector<std::string>& keyTexts) {
    // The new keys keep their order among themselves. With 63 waiting and 3 put in front, the
    // queue holds 66 for a moment and the last two are cut off.
    typeAhead_.insert(typeAhead_.begin(), keyTexts.begin(), keyTexts.end());
    if (typeAhead_.size() > typeAheadCapacity) typeAhead_.resize(typeAheadCapacity);
}

void Console::openConsoleChannel() {
    if (channelOpen_) throw DeviceError{errFileAlreadyOpen};
    channelOpen_ = true;
}

void Console::consoleWriteLine(std::string_view text) {
    if (!channelOpen_) throw DeviceError{errIllegalFunctionCall};
    // The driver writes from where this layer's cursor stands; this layer's
    // own cursor does not move.
    int row = frame_.cursorRow;
    int col = frame_.cursorCol;
    std::size_t i = 0;
    while (i < text.size()) {
        auto ch = static_cast<std::uint8_t>(text[i]);
        if (ch == 27) {
            // Select Graphic Rendition: ESC [ n ; n ... m. Anything else
            // after ESC is taken as plain text; the ESC itself shows nothing.
            std::size_t j = i + 1;
            if (j < text.size() && text[j] == '[') {
                std::size_t k = j + 1;
                while (k < text.size() && ((text[k] >= '0' && text[k] <= '9') || text[k] == ';'))
                    ++k;
                if (k < text.size() && text[k] == 'm') {
                    int param = 0;
                    // p runs up to the m itself, which closes the last parameter as a semicolon
                    // does. An empty parameter counts as 0, so ESC [ m resets, and ESC [ 0 ; 7 m
                    // resets and then sets reverse. Other numbers change nothing.
                    for (std::size_t p = j + 1; p <= k; ++p) {
                        if (p == k || text[p] == ';') {
                            if (param == 0)
                                driverAttr_ = attrNormal;
                            else if (param == 5)
                                driverAttr_ |= attrBlink;
                            else if (param == 7)
                                driverAttr_ |= attrReverse;
                            param = 0;
                        } else {
                            param = param * 10 + (text[p] - '0');
                        }
                    }
                    i = k + 1;
                    continue;
                }
            }
            i = j;
            continue;
        }
        driverWrite(ch, row, col);
        ++i;
    }
    // The return comes first: after a full row it takes column 81 back to 1, so only the feed
    // moves down. The attribute is a member and carries over to the next call.
    driverWrite(13, row, col);
    driverWrite(10, row, col);
}

void Console::driverWrite(std::uint8_t ch, int& row, int& col) {
    // Here a return keeps the row and a feed keeps the column, while in writeChar either one is a
    // whole line end.
    switch (ch) {
        case 13:
            col = 1;
            return;
        case 10:
            if (row >= 24)
                scrollWindow();
            else
                ++row;
            return;
        case 7:
            sound_.shortBeep();
            return;
        default:
            if (col > 80) lineEnd(row, col);
            frame_.at(row, col) = Cell{ch, driverAttr_};
            ++col;
            return;
    }
}

}  // namespace talvex
