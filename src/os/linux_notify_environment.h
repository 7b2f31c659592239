// What a notify program is run for, and the environment it is run in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "seam/platform.h"

namespace talvex {

// Whether the program is run for the event: call, page-begin, page-end,
// page-cut, page-abandoned, page-retry, missed-call, ring-during-page,
// alarm-sent, device-lost, device-back, clock-step, exit.
bool notifiesOf(std::string_view eventName);

// The variables the event puts in the program's environment, in this
// order: TALVEX_EVENT (its name), TALVEX_TIME (the local time, as the log
// stamps it), TALVEX_SEQ (its number), one per field (TALVEX_ and the field's name upper-cased, any
// other character than a letter or a digit as '_': number is
// TALVEX_NUMBER, next-alarm TALVEX_NEXT_ALARM), TALVEX_DEVICE (the serial
// device when known and the event has no device field of its own), and for
// a call TALVEX_CALL_NUMBER (its number) and TALVEX_CALLER_NAME (its name,
// when it has one). A field cannot stand in for TALVEX_EVENT, TALVEX_TIME
// or TALVEX_SEQ.
std::vector<std::pair<std::string, std::string>> notifyVariables(const LogEvent& event,
                                                                 const std::string& time,
                                                                 std::uint64_t seq,
                                                                 const std::string& device);

// The local time now as the log stamps it: "2026-12-21T03:35:12+01:00".
std::string eventTimeText();

// The environment of a child: this program's own, less every TALVEX_
// variable it had and the service manager's, with `variables` added.
std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& variables);

}  // namespace talvex
