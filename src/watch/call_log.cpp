#include "watch/call_log.h"

#include "screen/clock_text.h"
#include "screen/frame.h"
#include "services/runtime.h"
#include "watch/watch_state.h"

namespace talvex {

void CallLog::updateCallLog() {
    auto& con = rt_.console;
    int count = watch_.callCount;
    if (count == 1) {
        con.writeLineAt(7, 39, texts_.boxTop);
        for (int row = 8; row <= 19; ++row) con.writeLineAt(row, 39, texts_.boxSide);
        con.writeLineAt(20, 39, texts_.boxBottom);
        con.writeLineAt(7, 54, " CALLS ");
        con.writeLineAt(9, 42, "Call");
        con.writeLineAt(9, 55, "Date");
        con.writeLineAt(9, 68, "Time");
    }
    con.moveCursor(19, 48, 0);
    con.writeNumber(count);
    con.writeLine(count > 1 ? " Calls Detected" : " Call  Detected");
    if (count <= 6) {
        int row = count + 10;
        con.moveCursor(row, 43, 0);
        con.writeNumberLine(count);
        // The date is read before the time of day.
        con.writeLineAt(row, 52, rt_.clock.dateText());
        clock_.makeClockText();
        con.writeLineAt(row, 65, clock_.clockText);
    }
}

}  // namespace talvex
