// The state file of --state, as the next start reads it: the text parsed;
// when it is taken up, written again, and taken up by a whole program on
// the simulated machine, which then watches a while, takes one call and
// ends with Esc.
//
// What must hold: a refusal says why; a state taken up reads back the same
// once written; the program takes it up and ends as Esc asks, in time; and
// every state it hands out to be saved reads back the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/state_file.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/state_round_trip.h"
#include "watch/session_fixture.h"

namespace {

using namespace talvex;
using namespace talvex::testing;
using fuzz::shown;

void runWith(const RunState& state) {
    StartOptions options;
    options.resumed = state;
    options.stateChanged = fuzz::checkStateRoundTrip;
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), std::move(options));
    const Micros typed = s.typeConfig();
    s.modem().ringAt(typed + sim::seconds(60));
    // A page taken up, and the call's page after it, run to their ends.
    s.machine.press(typed + sim::seconds(900), sim::escKey());
    s.machine.timeLimit = typed + sim::seconds(3600);
    int status = -1;
    try {
        status = s.run();
    } catch (const sim::SimStalled& e) {
        fuzz::broken(__FILE__, __LINE__, "the program ends once Esc is pressed", e.what());
    }
    FUZZ_CHECK(status == 0, "exit status " + std::to_string(status) + " with the state\n" +
                                shown(stateFileText(state)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto state = parseStateText(text, why);
    if (!state) {
        FUZZ_CHECK(!why.empty(), shown(std::string(text)));
        return 0;
    }
    fuzz::checkStateRoundTrip(*state);
    runWith(*state);
    return 0;
}
