// The call log panel: drawn at the first call over the right half of the
// configuration summary; one row for each of the first six calls and a
// count line rewritten at every call.
#pragma once

#include <string>

#include "watch/run_state.h"

namespace talvex {

class Runtime;
class ClockText;
struct FrameTexts;
struct WatchState;

class CallLog {
public:
    // Right of the time (columns 65 to 72), inside the box's frame.
    static constexpr int callerColumn = 73, callerWidth = 3;
    CallLog(Runtime& rt, const FrameTexts& texts, ClockText& clock, const WatchState& watch)
        : rt_(rt), texts_(texts), clock_(clock), watch_(watch) {}

    // Shows the latest call; returns its row (empty after the sixth).
    std::optional<RunState::CallRow> updateCallLog();
    // The caller of call `number` in the room right of its time.
    void showCaller(int number, const std::string& text);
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
