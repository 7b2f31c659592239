// What a run has done that a restart must neither lose nor repeat: the
// calls and their rows in the call log, the alarms sent and on which day,
// and a page under way. The program hands it out after every change; a
// run begun with one takes it up once its configuration is accepted.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "seam/platform.h"

namespace talvex {

struct RunState {
    struct CallRow {
        int number = 0;
        std::string date;  // as the call log shows it: "12-21-2026"
        std::string time;  // the clock text: "10:01 AM"
        // With caller ID on, once its report is in: the caller as the log
        // names it (the number, "private" or "unknown"), and a name if told.
        std::string caller = {};
        std::string callerName = {};
        friend bool operator==(const CallRow&, const CallRow&) = default;
    };
    struct PageUnderWay {
        bool alarm = false;
        int number = 0;  // the call's number, or the alarm's
        // When its first hang-up was answered, on the local wall clock; a
        // page taken up counts down only what is left of its delay.
        std::optional<Micros> hungUpAt;
        friend bool operator==(const PageUnderWay&, const PageUnderWay&) = default;
    };

    int callCount = 0;
    std::vector<CallRow> calls;  // calls 1 to 6, as the panel lists them
    // The day ("12-21-2026") each alarm was sent, [1] and [2]; empty: not.
    std::array<std::string, 3> alarmSentOn;
    std::optional<PageUnderWay> page;
    friend bool operator==(const RunState&, const RunState&) = default;
};

}  // namespace talvex
