#include "modes/kept_state.h"

#include <cstdint>
#include <utility>

namespace talvex {

KeptState::KeptState(const std::optional<RunState>& resumed, Save save)
    : kept_(resumed.value_or(RunState{})), save_(std::move(save)) {}

void KeptState::save() const {
    if (save_) save_(kept_);
}

void KeptState::watchChanged(const RunState& state) {
    // The watch hands on the numbers it took up; the runner's are the later.
    const std::uint64_t seq = kept_.notifySeq;
    const std::uint64_t run = kept_.notifyRun;
    kept_ = state;
    kept_.notifySeq = seq;
    kept_.notifyRun = run;
    save();
}

void KeptState::numberEvents(NotifyRunner& runner) {
    runner.numberAfter(kept_.notifySeq, [this](std::uint64_t numbered, std::uint64_t settled) {
        kept_.notifySeq = numbered;
        kept_.notifyRun = settled;
        save();
    });
}

std::optional<LogEvent> KeptState::takeLostEvents() {
    if (kept_.notifyRun >= kept_.notifySeq) return std::nullopt;
    LogEvent lost{"notify-lost",
                  {{"first", std::to_string(kept_.notifyRun + 1)},
                   {"last", std::to_string(kept_.notifySeq)}}};
    // Said once: saved so with the next change.
    kept_.notifyRun = kept_.notifySeq;
    return lost;
}

}  // namespace talvex
