/*
 * Edits one field in place, key by key, collecting the text in fieldText while a column counter
 * tracks the screen. The field ends when the counter passes its last column or on code 27, which
 * keeps what was typed so far.
 */
#include "screen/field_editors.h"

#include "seam/platform.h"
#include "services/runtime.h"

namespace talvex {

std::string FieldEditors::waitForKey() {
    // Pending trap handlers get their turn between reads; in between, block
    // until a key arrives instead of polling.
    for (;;) {
        rt_.checkPoint();
        std::string key = rt_.console.readKeyNoWait();
        if (!key.empty()) return key;
        rt_.idleUntil(kForever);
    }
}

void FieldEditors::edit(int row, int column, int length, bool digitsOnly) {
    fieldText.clear();
    int current = column;
    for (;;) {
        rt_.console.moveCursor(row, current, 1);
        std::string key = waitForKey();
        auto code = static_cast<unsigned char>(key[0]);
        // An extended key starts with code 0, so this test drops it too.
        if (digitsOnly && !((code >= '0' && code <= '9') || code == 8 || code == 27)) continue;
        if (code == 27) return;
        if (code == 8) {
            // Steps back one further than needed, since the shared increment below adds one. With
            // the field at column 10 and "AB" typed, current goes from 12 to 10, keep is 1, "A"
            // remains, column 11 gets its asterisk back and editing resumes there. In the first
            // column the text is emptied and the position stays.
            current -= current > column ? 2 : 1;
            int keep = current - column + 1;
            fieldText = keep <= 0 ? std::string() : fieldText.substr(0, keep);
            rt_.console.moveCursor(row, current + 1, 1);
            rt_.console.writeLine("*");
        } else {
            fieldText += key;
            rt_.console.moveCursor(row, current, 1);
            rt_.console.writeLine(key);
        }
        ++current;
        if (current > column + length - 1) return;
    }
}

}  // namespace talvex
