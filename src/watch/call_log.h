// The call log panel: drawn at the first call over the right half of the
// configuration summary; one row for each of the first six calls and a
// count line rewritten at every call.
#pragma once

#include <string>

#include "shared/run_state.h"

namespace talvex {

class Runtime;
class ClockText;
struct FrameTexts;
struct WatchState;

class CallLog {
public:
    // Right of the time, inside the box's frame: the time moves one column
    // left (it stays under its heading) to leave a blank before the caller.
    static constexpr int callerColumn = 73, callerWidth = 3, timeWithCallerColumn = 64;
    CallLog(Runtime& rt, const FrameTexts& texts, ClockText& clock, const WatchState& watch)
        : rt_(rt), texts_(texts), clock_(clock), watch_(watch) {}

    // Shows the latest call; returns its row (empty after the sixth).
    std::optional<RunState::CallRow> updateCallLog();
    // The caller of call `number` in the room right of its time.
    void showCaller(const RunState::CallRow& row, const std::string& text);
    // Draws the panel as a run taken up from its state had it.
    void showAsBefore(int callCount, const std::vector<RunState::CallRow>& rows);

private:
    void drawBox();
    void writeCount(int count);
    void writeRow(const RunState::CallRow& row);

    Runtime& rt_;
    const FrameTexts& texts_;
    ClockText& clock_;
    const WatchState& watch_;
};

}  // namespace talvex
