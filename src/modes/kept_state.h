// The run's state as the state file keeps it: the watch's, as the watch
// last handed it out, with the number of the last event notified, which
// is the notify runner's. Each change of either is saved at once, so that
// a restart goes on from there: its calls, its pages, and its events'
// numbers (TALVEX_SEQ), never given twice.
#pragma once

#include <functional>
#include <optional>

#include "os/linux_notify_program.h"
#include "shared/run_state.h"

namespace talvex {

class KeptState {
public:
    // Who saves the state; null: no state file, nothing is saved.
    using Save = std::function<void(const RunState&)>;

    // `resumed`: the state an earlier run left, if any.
    KeptState(const std::optional<RunState>& resumed, Save save);

    // The watch's state after a change: kept with the runner's number.
    void watchChanged(const RunState& state);
    // The runner numbers its events on from the last number kept, and each
    // new number is kept before its event's run can start, even after a
    // crash, with the last event whose run began.
    void numberEvents(NotifyRunner& runner);

    // The events the run before numbered and queued but never ran (it was
    // killed first), as the log says them: "notify-lost first= last=";
    // nothing when none. Once: they are not lost again.
    std::optional<LogEvent> takeLostEvents();

    const RunState& state() const { return kept_; }

private:
    void save() const;

    RunState kept_;
    Save save_;
};

}  // namespace talvex
