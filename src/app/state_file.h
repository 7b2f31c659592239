// The state file of --state: a run's state as lines of text, written whole
// after every change and read back at the next start. Pure text in, text
// out; reading and replacing the file is the caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/run_state.h"

namespace talvex {

std::string stateFileText(const RunState& state);

// The state, or nothing with `why` set (the line and what is wrong): a file
// that is empty, cut short, changed by hand or not a state file at all.
std::optional<RunState> parseStateText(std::string_view text, std::string& why);

}  // namespace talvex
