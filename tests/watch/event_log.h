// The events a program logged on the simulated machine, as tests look them
// up: by name, and a field of one.
#pragma once

#include <string>
#include <vector>

#include "sim/sim_machine.h"

namespace talvex::testing {

// The logged events of one name, with their moments, in order.
inline std::vector<sim::SimMachine::LoggedEvent> eventsNamed(const sim::SimMachine& m,
                                                             const std::string& name) {
    std::vector<sim::SimMachine::LoggedEvent> got;
    for (const auto& e : m.events)
        if (e.event.name == name) got.push_back(e);
    return got;
}

// The value of one field, or "<none>".
inline std::string fieldOf(const LogEvent& e, const std::string& key) {
    for (const auto& [k, v] : e.fields)
        if (k == key) return v;
    return "<none>";
}

}  // namespace talvex::testing
