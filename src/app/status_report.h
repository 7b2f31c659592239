// What --status says of a state file: the run as the file holds it (the
// calls with their times and callers, the alarms sent today, a page under
// way, the failed pages waiting for their next try, how the last page
// ended), for a person one line a finding, for a script one JSON object.
// Pure text in, text out; reading the file is the caller's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/run_state.h"

namespace talvex {

// One finding: its line for a person ("call 1: 12-21-2026 9:01 AM") and its
// value for a script, a member of the JSON object or one element of a
// member that is a list.
struct StatusLine {
    std::string label;    // "call 1"; empty: no line of the text
    std::string text;     // "12-21-2026 9:01 AM, caller 5550147"
    std::string key;      // the JSON member: "call_log"
    bool listed = false;  // an element of the member's list
    std::string json;     // the value, as JSON text; empty for a listed line
                          // that only gives an empty list its place
};

// What --status knows beside the state: the moment it looks, the file's
// age, and the watch that holds the file's lock, if one runs.
struct StatusContext {
    std::string today;  // the date as the state keeps dates ("12-21-2026")
    Micros now = 0;     // the local wall clock
    // The local UTC offset, in seconds east, at a moment of the local wall
    // clock; empty: UTC.
    std::function<long(Micros local)> utcOffset;
    std::optional<Micros> writtenAt;  // the file's last change, local
    struct Watcher {
        long pid = 0;
        std::optional<Micros> since;  // when it began, local
        std::string alarm1, alarm2;   // its alarm times, "07:30"; empty: not yet known
    };
    std::optional<Watcher> watcher;  // none: no program runs on the file
};

// The findings of a state, in the order they are said. `file` is the state
// file's name.
std::vector<StatusLine> statusLines(const RunState& state, const std::string& file,
                                    const StatusContext& context);

// "label: text" a line, the bytes outside printable ASCII as \xHH.
std::string statusText(const std::vector<StatusLine>& lines);
// One JSON object on one line: each member once, in the order of its first
// line; a listed member is the list of its lines' values (also when empty).
std::string statusJson(const std::vector<StatusLine>& lines);

// A JSON string: quotes and backslashes escaped, controls as \u00XX, UTF-8
// as it is, and any byte that is no part of UTF-8 as \ufffd.
std::string jsonString(std::string_view text);

}  // namespace talvex
