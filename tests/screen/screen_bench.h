// The screen pieces over one simulated machine, built the way the program
// builds them, with the few moves their tests need: typing keys ahead and
// reading cells of the screen model.
#pragma once

#include <string>
#include <vector>

#include "screen/clock_text.h"
#include "screen/config_screen.h"
#include "screen/field_editors.h"
#include "screen/frame.h"
#include "services/runtime.h"
#include "shared/settings.h"
#include "sim/sim_machine.h"

namespace talvex::test {

using sim::seconds;

inline Micros tenAm() { return sim::localMicros(2026, 12, 20, 10, 0, 0); }

struct ScreenBench {
    explicit ScreenBench(Micros start = tenAm(), Credits credits = {"IDENT", "MAKER", "ST", "CITY"})
        : m(start), frame(rt, std::move(credits)) {
        // A program that hangs fails the test instead of running on.
        m.timeLimit = start + seconds(600);
    }

    // The keys pressed one after another from a millisecond from now;
    // returns the time of the last.
    Micros press(const std::vector<KeyPress>& keys, Micros spacing = seconds(0.1)) {
        Micros t = m.monotonic() + 1000;
        for (const auto& k : keys) {
            m.press(t, k);
            t += spacing;
        }
        return t - spacing;
    }
    Micros type(const std::string& text, Micros spacing = seconds(0.1)) {
        std::vector<KeyPress> keys;
        for (char c : text) keys.push_back(sim::key(c));
        return press(keys, spacing);
    }

    const Cell& cell(int row, int col) const { return rt.console.frame().at(row, col); }
    std::string text(int row, int col, int n) const { return rt.console.textAt(row, col, n); }

    sim::SimMachine m;
    Runtime rt{m};
    Settings settings;
    ScreenFrame frame;
    FieldEditors editors{rt};
    ClockText clock{rt};
    ConfigScreen config{rt, settings, editors, clock};
};

}  // namespace talvex::test
