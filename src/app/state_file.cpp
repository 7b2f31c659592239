#include "app/state_file.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace talvex {
namespace {

constexpr std::string_view header = "talvex-state 1";
constexpr std::string_view footer = "end";

bool isDate(std::string_view s) {
    if (s.size() != 10 || s[2] != '-' || s[5] != '-') return false;
    for (std::size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// A caller or a name as caller ID reports them: printable ASCII, not empty.
bool isCallerText(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < 32 || c > 126) return false;
    return true;
}

// A clock text: eight printable characters ending in AM or PM.
bool isClockText(std::string_view s) {
    if (s.size() != 8 || !(s.substr(6) == "AM" || s.substr(6) == "PM")) return false;
    for (char c : s)
        if (c < 32 || c > 126) return false;
    return true;
}

template <class Int>
bool toNumber(std::string_view s, Int& value, Int least, Int most) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && value >= least && value <= most;
}

// The words of a line split at single blanks, the last `rest` of them
// taking the rest of the line.
std::vector<std::string_view> words(std::string_view line, std::size_t most) {
    std::vector<std::string_view> w;
    while (w.size() + 1 < most) {
        auto blank = line.find(' ');
        if (blank == std::string_view::npos) break;
        w.push_back(line.substr(0, blank));
        line.remove_prefix(blank + 1);
    }
    w.push_back(line);
    return w;
}

}  // namespace

std::string stateFileText(const RunState& state) {
    std::string text = std::string(header) + "\n";
    text += "calls " + std::to_string(state.callCount) + "\n";
    for (const auto& row : state.calls)
        text += "call " + std::to_string(row.number) + " " + row.date + " " + row.time + "\n";
    for (const auto& row : state.calls) {
        if (row.caller.empty()) continue;
        text += "caller " + std::to_string(row.number) + " " + row.caller + "\n";
        if (!row.callerName.empty())
            text += "caller-name " + std::to_string(row.number) + " " + row.callerName + "\n";
    }
    for (int alarm : {1, 2})
        if (!state.alarmSentOn[alarm].empty())
            text += "alarm " + std::to_string(alarm) + " " + state.alarmSentOn[alarm] + "\n";
    if (const auto& page = state.page) {
        text += std::string("page ") + (page->alarm ? "alarm " : "call ") + std::to_string(page->number);
        if (page->hungUpAt) text += " hung-up " + std::to_string(*page->hungUpAt);
        text += "\n";
    }
    text += std::string(footer) + "\n";
    return text;
}

std::optional<RunState> parseStateText(std::string_view text, std::string& why) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            why = "the last line is cut short";
            return std::nullopt;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.empty()) {
        why = "the file is empty";
        return std::nullopt;
    }
    if (lines.front() != header) {
        why = "line 1: not a state file of this program";
        return std::nullopt;
    }
    if (lines.back() != footer) {
        why = "the file is cut short (no end line)";
        return std::nullopt;
    }
    RunState state;
    bool counted = false;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const auto bad = [&](const std::string& what) {
            why = "line " + std::to_string(i + 1) + ": " + what;
            return std::nullopt;
        };
        const std::string_view line = lines[i];
        const auto w = words(line, 4);
        if (w[0] == "calls" && w.size() == 2 && !counted) {
            if (!toNumber(w[1], state.callCount, 0, 1'000'000'000)) return bad("a bad number of calls");
            counted = true;
        } else if (w[0] == "call" && w.size() == 4 && counted) {
            RunState::CallRow row;
            if (!toNumber(w[1], row.number, 1, 6) || row.number != static_cast<int>(state.calls.size()) + 1 ||
                row.number > state.callCount)
                return bad("a call row out of order");
            if (!isDate(w[2]) || !isClockText(w[3])) return bad("a bad date or time");
            row.date = std::string(w[2]);
            row.time = std::string(w[3]);
            state.calls.push_back(std::move(row));
        } else if ((w[0] == "caller" || w[0] == "caller-name") && words(line, 3).size() == 3) {
            const auto c = words(line, 3);
            int number = 0;
            if (!toNumber(c[1], number, 1, 6) || number > static_cast<int>(state.calls.size()) ||
                !isCallerText(c[2]))
                return bad("a bad caller line");
            RunState::CallRow& row = state.calls[static_cast<std::size_t>(number - 1)];
            // The caller once, and its name after it.
            std::string& field = w[0] == "caller" ? row.caller : row.callerName;
            if (!field.empty() || (w[0] == "caller-name" && row.caller.empty()))
                return bad("a bad caller line");
            field = std::string(c[2]);
        } else if (w[0] == "alarm" && words(line, 3).size() == 3) {
            const auto a = words(line, 3);
            int alarm = 0;
            if (!toNumber(a[1], alarm, 1, 2) || !state.alarmSentOn[alarm].empty() || !isDate(a[2]))
                return bad("a bad alarm line");
            state.alarmSentOn[alarm] = std::string(a[2]);
        } else if (w[0] == "page" && !state.page && counted) {
            const auto p = words(line, 5);
            RunState::PageUnderWay page;
            if (p.size() < 3 || !(p[1] == "call" || p[1] == "alarm")) return bad("a bad page line");
            page.alarm = p[1] == "alarm";
            if (!toNumber(p[2], page.number, 1, page.alarm ? 2 : 6) || (!page.alarm && page.number > state.callCount))
                return bad("a bad page number");
            if (p.size() == 5 && p[3] == "hung-up" && !page.alarm) {
                Micros at = 0;
                if (!toNumber<Micros>(p[4], at, 0, kForever - 1)) return bad("a bad hang-up time");
                page.hungUpAt = at;
            } else if (p.size() != 3) {
                return bad("a bad page line");
            }
            state.page = page;
        } else {
            return bad("not a line of a state file");
        }
    }
    if (!counted) {
        why = "no count of calls";
        return std::nullopt;
    }
    if (static_cast<int>(state.calls.size()) != std::min(state.callCount, 6)) {
        why = "the call rows do not match the count";
        return std::nullopt;
    }
    return state;
}

}  // namespace talvex
