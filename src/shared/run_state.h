// What a run has done that a restart must neither lose nor repeat: the
// calls and their rows in the call log, the alarms handled and on which
// day, a page under way, the failed pages waiting for their next try, how
// the last page ended, and the number of the last event notified. The
// program hands it out after every change; a
// run begun with one takes it up once its configuration is accepted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/page.h"

namespace talvex {

// The most calls a run counts, and a state file holds: a call past it is
// logged and paged as ever, and the count stays there.
inline constexpr int kMostCalls = 1'000'000'000;
// The last number an event is given: numbering stops there (every later
// event has it too) rather than begin again at 0, which means none.
inline constexpr std::uint64_t kLastEventNumber = UINT64_MAX;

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
    enum class AlarmOutcome { sent, failed, retrying };

    int callCount = 0;
    std::vector<CallRow> calls;  // calls 1 to 6, as the panel lists them
    // The day ("12-21-2026") each alarm was paged, [1] and [2]; empty: not,
    // and how that page ended.
    std::array<std::string, 3> alarmSentOn;
    std::array<AlarmOutcome, 3> alarmOutcome{AlarmOutcome::sent, AlarmOutcome::sent,
                                             AlarmOutcome::sent};
    std::optional<Page> page;   // under way
    std::vector<Page> retries;  // failed, their next try waiting
    std::optional<PageResult> lastPage;
    // The number of the last event handed to the notify program (its
    // TALVEX_SEQ); 0: none yet. Kept by what runs that program, not by the
    // watch, which hands on what it took up.
    std::uint64_t notifySeq = 0;
    // The number of the last event whose run has begun, or that will never
    // be run (dropped from a full queue): those after it, up to notifySeq,
    // wait in the queue; a run that ends without running them lost them.
    // Equal to notifySeq when none waits.
    std::uint64_t notifyRun = 0;
    friend bool operator==(const RunState&, const RunState&) = default;
};

}  // namespace talvex
