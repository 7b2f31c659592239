/*
 * Draws the box of detected calls and fills it from the call count in the shared watch state.
 * updateCallLog handles a new call and returns its row, which showCaller can later extend with the
 * caller and showAsBefore can draw again. The box goes first, since the count and rows are written
 * over it.
 */
#include "watch/call_log.h"

#include "screen/clock_text.h"
#include "screen/frame.h"
#include "services/runtime.h"
#include "watch/watch_state.h"

namespace talvex {

void CallLog::drawBox() {
    auto& con = rt_.console;
    con.writeLineAt(7, 39, texts_.boxTop);
    for (int row = 8; row <= 19; ++row) con.writeLineAt(row, 39, texts_.boxSide);
    con.writeLineAt(20, 39, texts_.boxBottom);
    con.writeLineAt(7, 54, " CALLS ");
    con.writeLineAt(9, 42, "Call");
    con.writeLineAt(9, 55, "Date");
    con.writeLineAt(9, 68, "Time");
}

void CallLog::writeCount(int count) {
    auto& con = rt_.console;
    con.moveCursor(19, 48, 0);
    con.writeNumber(count);
    // Both texts are equally long, so either fully covers the other.
    con.writeLine(count > 1 ? " Calls Detected" : " Call  Detected");
}

void CallLog::writeRow(const RunState::CallRow& call) {
    auto& con = rt_.console;
    int row = call.number + 10;
    con.moveCursor(row, 43, 0);
    con.writeNumberLine(call.number);
    con.writeLineAt(row, 52, call.date);
    con.writeLineAt(row, 65, call.time);
}

std::optional<RunState::CallRow> CallLog::updateCallLog() {
    int count = watch_.callCount;
    if (count == 1) drawBox();
    writeCount(count);
    // Only calls 1 to 6 get a row (screen rows 11 to 16); later ones just raise the count.
    if (count > 6) return std::nullopt;
    // The date is read before the time of day.
    RunState::CallRow row{count, rt_.clock.dateText(), {}};
    clock_.makeClockText();
    row.time = clock_.clockText;
    writeRow(row);
    return row;
}

void CallLog::showCaller(const RunState::CallRow& row, const std::string& text) {
    if (row.number < 1 || row.number > 6) return;
    std::string shown = row.time + " " + text.substr(0, callerWidth);
    // Padding to a fixed width wipes what a longer earlier text left behind.
    shown.resize(static_cast<std::size_t>(callerColumn + callerWidth - timeWithCallerColumn), ' ');
    rt_.console.writeLineAt(row.number + 10, timeWithCallerColumn, shown);
}

void CallLog::showAsBefore(int callCount, const std::vector<RunState::CallRow>& rows) {
    if (callCount == 0) return;
    drawBox();
    writeCount(callCount);
    for (const auto& row : rows) writeRow(row);
}

}  // namespace talvex
