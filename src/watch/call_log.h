// The call log panel: drawn at the first call over the right half of the
// configuration summary; one row for each of the first six calls and a
// count line rewritten at every call.
#pragma once

namespace talvex {

class Runtime;
class ClockText;
struct FrameTexts;
struct WatchState;

class CallLog {
public:
    CallLog(Runtime& rt, const FrameTexts& texts, ClockText& clock, const WatchState& watch)
        : rt_(rt), texts_(texts), clock_(clock), watch_(watch) {}

    void updateCallLog();

private:
    Runtime& rt_;
    const FrameTexts& texts_;
    ClockText& clock_;
    const WatchState& watch_;
};

}  // namespace talvex
