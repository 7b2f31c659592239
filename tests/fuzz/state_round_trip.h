// A run's state as the program hands it out to be saved: its file text
// must read back as the same state, or the next start would lose it.
#pragma once

#include <string>

#include "app/state_file.h"
#include "fuzz/fuzz_check.h"

namespace talvex::fuzz {

inline void checkStateRoundTrip(const RunState& state) {
    const std::string text = stateFileText(state);
    std::string why;
    const auto back = parseStateText(text, why);
    FUZZ_CHECK(back.has_value(),
               "the saved state does not read back (" + why + "):\n" + shown(text));
    FUZZ_CHECK(*back == state, "the saved state reads back otherwise:\n" + shown(text) +
                                   "\nread back as:\n" + shown(stateFileText(*back)));
}

}  // namespace talvex::fuzz
