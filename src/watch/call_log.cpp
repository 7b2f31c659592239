#include "watch/call_log.h"

#include "screen/clock_text.h"
#include "screen/frame.h"
#include "services/runtime.h"
#include "watch/watch_state.h"

namespace talvex {

void CallLog::writeAt(int row, int col, const char* text) {
    rt_.console.moveCursor(row, col, 0);
    rt_.console.writeLine(text);
}

void CallLog::updateCallLog() {
    auto& con = rt_.console;
    int count = watch_.callCount;
    if (count == 1) {
        writeAt(7, 39, texts_.boxTop.c_str());
        for (int row = 8; row <= 19; ++row) writeAt(row, 39, texts_.boxSide.c_str());
        writeAt(20, 39, texts_.boxBottom.c_str());
        writeAt(7, 54, " CALLS ");
        writeAt(9, 42, "Call");
        writeAt(9, 55, "Date");
        writeAt(9, 68, "Time");
    }
    con.moveCursor(19, 48, 0);
    con.writeNumber(count);
    con.writeLine(count > 1 ? " Calls Detected" : " Call  Detected");
    if (count <= 6) {
        int row = count + 10;
        con.moveCursor(row, 43, 0);
        con.writeNumberLine(count);
        // The date is read before the time of day.
        con.moveCursor(row, 52, 0);
        con.writeLine(rt_.clock.dateText());
        clock_.makeClockText();
        con.moveCursor(row, 65, 0);
        con.writeLine(clock_.clockText);
    }
}

}  // namespace talvex
