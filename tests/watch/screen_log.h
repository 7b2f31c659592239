// What the simulated screen showed, as a test sees it: the changes of a
// region of the screen at each present, with their virtual (monotonic) times, and the
// whole frame as last presented by a given moment.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "sim/sim_machine.h"

namespace talvex::testing {

inline std::string textOf(const Frame& f, int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n && c <= 80; ++c) s += static_cast<char>(f.at(row, c).ch);
    return s;
}

struct Shown {
    Micros at;
    std::string text;
};

class ScreenLog {
public:
    explicit ScreenLog(sim::SimMachine& m) : m_(m) {}

    // Each text that columns col..col+n-1 of the row showed, in order, with
    // the moment it was first presented; a repeat of the same text is not
    // noted again.
    const std::vector<Shown>& region(int row, int col, int n) {
        auto& log = regions_.emplace_back();
        m_.presentHooks.push_back([this, &log, row, col, n](const Frame& f) {
            std::string t = textOf(f, row, col, n);
            if (log.empty() || log.back().text != t) log.push_back({m_.monotonic(), t});
        });
        return log;
    }

    // The frame last presented at or before t (an empty frame if none).
    const Frame& frameAt(Micros t) {
        Frame& shot = shots_.emplace_back();
        m_.presentHooks.push_back([this, &shot, t](const Frame& f) {
            if (m_.monotonic() <= t) shot = f;
        });
        return shot;
    }

private:
    sim::SimMachine& m_;
    std::deque<std::vector<Shown>> regions_;
    std::deque<Frame> shots_;
};

inline std::vector<std::string> textsOf(const std::vector<Shown>& log) {
    std::vector<std::string> t;
    for (const Shown& s : log) t.push_back(s.text);
    return t;
}

// The first moment the region showed the text, or -1.
inline Micros firstShown(const std::vector<Shown>& log, const std::string& text, Micros from = 0) {
    for (const Shown& s : log)
        if (s.at >= from && s.text == text) return s.at;
    return -1;
}

// What the region showed at moment t ("" before its first present).
inline std::string shownAt(const std::vector<Shown>& log, Micros t) {
    std::string text;
    for (const Shown& s : log)
        if (s.at <= t) text = s.text;
    return text;
}

}  // namespace talvex::testing
