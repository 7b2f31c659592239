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
    // The watch hands on the number it took up; the runner's is the later.
    const std::uint64_t seq = kept_.notifySeq;
    kept_ = state;
    kept_.notifySeq = seq;
    save();
}

void KeptState::numberEvents(NotifyRunner& runner) {
    runner.numberAfter(kept_.notifySeq, [this](std::uint64_t seq) {
        kept_.notifySeq = seq;
        save();
    });
}

}  // namespace talvex
