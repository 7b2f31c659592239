/*
 * Turns a RunState into lines of text and back, both directions sharing one line format framed by
 * a header line and a footer line. The count of calls is written first because the reader refuses
 * call, page, retry and last-page lines until it has seen it. Page and retry lines go out through
 * pageWords and come in through pageFrom, so a new named value needs a change in both. The reader
 * stops at the first thing wrong, describes it in `why` and returns no partial state.
 */
#include "app/state_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <vector>

#include "shared/page_name.h"

namespace talvex {
namespace {

constexpr std::string_view header = "talvex-state 1";
constexpr std::string_view footer = "end";

// Checks only the shape, two digits, two digits, four digits: "12-21-2026" passes and "2026-12-21"
// fails at s[2]. The length test comes first so that the indexes stay in bounds.
bool isDate(std::string_view s) {
    if (s.size() != 10 || s[2] != '-' || s[5] != '-') return false;
    for (std::size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// A caller or a name as caller ID reports them: printable ASCII, not empty.
bool isCallerText(std::string_view s) {
    if (s.empty()) return false;
    // A byte from 0x80 up is negative where char is signed and above 126 where it is not, so it is
    // refused either way.
    for (char c : s)
        if (c < 32 || c > 126) return false;
    return true;
}

// A clock text: eight printable characters ending in AM or PM.
bool isClockText(std::string_view s) {
    // The length is tested before substr(6), which would throw on a text shorter than six. A
    // one-digit hour reaches eight characters through a leading blank: " 9:01 AM".
    if (s.size() != 8 || !(s.substr(6) == "AM" || s.substr(6) == "PM")) return false;
    for (char c : s)
        if (c < 32 || c > 126) return false;
    return true;
}

// The whole of `s` must be one number from `least` to `most`: from_chars takes no leading blank or
// plus sign, and the test of `end` refuses "3x". `value` may have changed even when the result is
// false. Callers with 64-bit values name Int themselves, because a plain 0 as a bound would deduce
// int and clash.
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
    // Stops one word early so that the rest stays whole. With `most` 4, "call 1 12-21-2026  9:01
    // AM" gives "call", "1", "12-21-2026" and " 9:01 AM", blanks included. Two blanks in a row
    // before that point give an empty word, and an empty line gives one empty word, so w[0] exists
    // for any line.
    while (w.size() + 1 < most) {
        auto blank = line.find(' ');
        if (blank == std::string_view::npos) break;
        w.push_back(line.substr(0, blank));
        line.remove_prefix(blank + 1);
    }
    w.push_back(line);
    return w;
}

// A page's own words after its kind and number, as pageFrom reads them.
std::string pageWords(const Page& page) {
    std::string text = pageName(page.kind, page.number);
    if (page.hungUpAt) text += " hung-up " + std::to_string(*page.hungUpAt);
    // A first try goes unsaid, and pageFrom takes only 2 to 10 here, so a written "try 1" would
    // make the file unreadable.
    if (page.tryNumber != 1) text += " try " + std::to_string(page.tryNumber);
    if (!page.callerDigits.empty()) text += " caller " + page.callerDigits;
    if (page.retryAt) text += " retry-at " + std::to_string(*page.retryAt);
    if (!page.reason.empty()) text += " reason " + page.reason;
    return text;
}

// A page from the words of its line ("page call 3 hung-up 123 try 2 ..."):
// its kind and number, then named values, each at most once. The reason
// why not, or empty.
std::string pageFrom(const std::vector<std::string_view>& p, int callCount, Page& page) {
    // Three leading words plus pairs of key and value make an odd count, so an even one means a
    // key without its value.
    if (p.size() < 3 || p.size() % 2 == 0 || !(p[1] == "call" || p[1] == "alarm"))
        return "a bad page line";
    page.kind = p[1] == "alarm" ? Page::Kind::alarm : Page::Kind::call;
    const bool alarm = page.kind == Page::Kind::alarm;
    // A call page must also point at a counted call: with a count of 3, "call 4" is refused
    // although it is within 1 to 6. An alarm has no such tie.
    if (!toNumber(p[2], page.number, 1, alarm ? 2 : 6) || (!alarm && page.number > callCount))
        return "a bad page number";
    bool tried = false;
    // Keys may come in any order. A key seen before fails its own condition and ends in the last
    // branch, as do an unknown key and a hang-up time or caller on an alarm. On an error `page`
    // may be half filled, so the caller must drop it.
    for (std::size_t i = 3; i + 1 < p.size(); i += 2) {
        const std::string_view key = p[i], value = p[i + 1];
        if (key == "hung-up" && !page.hungUpAt && !alarm) {
            Micros at = 0;
            if (!toNumber<Micros>(value, at, 0, kForever - 1)) return "a bad hang-up time";
            page.hungUpAt = at;
        } else if (key == "try" && !tried) {
            if (!toNumber(value, page.tryNumber, 2, 10)) return "a bad try";
            tried = true;
        } else if (key == "caller" && page.callerDigits.empty() && !alarm) {
            if (value.empty() || value.size() > Page::maxCallerDigits ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                return "a bad caller";
            page.callerDigits = std::string(value);
        } else if (key == "retry-at" && !page.retryAt) {
            Micros at = 0;
            if (!toNumber<Micros>(value, at, 0, kForever - 1)) return "a bad retry time";
            page.retryAt = at;
        } else if (key == "reason" && page.reason.empty()) {
            if (!isFailureReason(value)) return "a bad reason";
            page.reason = std::string(value);
        } else {
            return "a bad page line";
        }
    }
    return {};
}

}  // namespace

std::string stateFileText(const RunState& state) {
    std::string text = std::string(header) + "\n";
    text += "calls " + std::to_string(state.callCount) + "\n";
    // Zero is shown by leaving the line out, since the reader takes no number below 1 here.
    if (state.notifySeq > 0) text += "seq " + std::to_string(state.notifySeq) + "\n";
    // Only while events wait for their run.
    if (state.notifyRun < state.notifySeq)
        text += "seq-run " + std::to_string(state.notifyRun) + "\n";
    // Rows go out before the caller lines because a caller line is refused until the row it names
    // has been read.
    for (const auto& row : state.calls)
        text += "call " + std::to_string(row.number) + " " + row.date + " " + row.time + "\n";
    for (const auto& row : state.calls) {
        if (row.caller.empty()) continue;
        text += "caller " + std::to_string(row.number) + " " + row.caller + "\n";
        if (!row.callerName.empty())
            text += "caller-name " + std::to_string(row.number) + " " + row.callerName + "\n";
    }
    // The alarm number is the array index. An outcome of sent adds no word, and the reader then
    // leaves the outcome at its initial value.
    for (int alarm : {1, 2}) {
        if (state.alarmSentOn[alarm].empty()) continue;
        text += "alarm " + std::to_string(alarm) + " " + state.alarmSentOn[alarm];
        if (state.alarmOutcome[alarm] == RunState::AlarmOutcome::failed) text += " failed";
        if (state.alarmOutcome[alarm] == RunState::AlarmOutcome::retrying) text += " retrying";
        text += "\n";
    }
    if (state.page) text += "page " + pageWords(*state.page) + "\n";
    for (const Page& retry : state.retries) text += "retry " + pageWords(retry) + "\n";
    if (const auto& last = state.lastPage) {
        text += "last-page " + pageName(last->kind, last->number) +
                (last->sent ? " sent" : " failed") + " at " + std::to_string(last->at);
        if (!last->reason.empty()) text += " reason " + last->reason;
        text += "\n";
    }
    // The footer proves that the text was written to its end; the reader refuses a file without
    // it, even if the lines before it are all good.
    text += std::string(footer) + "\n";
    return text;
}

std::optional<RunState> parseStateText(std::string_view text, std::string& why) {
    std::vector<std::string_view> lines;
    // The lines are views into `text`, not copies; what the state keeps is copied into strings
    // further down. A last line without its newline counts as cut short, even if it reads "end".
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
    std::optional<std::uint64_t> run;  // seq-run: an event waits for its run
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const auto bad = [&](const std::string& what) {
            why = "line " + std::to_string(i + 1) + ": " + what;
            return std::nullopt;
        };
        const std::string_view line = lines[i];
        const auto w = words(line, 4);
        // Each branch tests the word, the word count and whether the line may come now. A repeated
        // or early line therefore matches no branch and ends as "not a line of a state file".
        if (w[0] == "calls" && w.size() == 2 && !counted) {
            if (!toNumber(w[1], state.callCount, 0, kMostCalls))
                return bad("a bad number of calls");
            counted = true;
        } else if (w[0] == "seq" && w.size() == 2 && state.notifySeq == 0) {
            // A file of a run that notified nothing has no such line.
            if (!toNumber<std::uint64_t>(w[1], state.notifySeq, 1, UINT64_MAX))
                return bad("a bad event number");
        } else if (w[0] == "seq-run" && w.size() == 2 && !run) {
            // Compared with the event number only after the loop, so the two lines may come in
            // either order.
            run.emplace();
            if (!toNumber<std::uint64_t>(w[1], *run, 0, UINT64_MAX))
                return bad("a bad number of the last event run");
        } else if (w[0] == "call" && w.size() == 4 && counted) {
            RunState::CallRow row;
            // Rows must be numbered 1, 2, 3 without gaps: after two rows only number 3 is taken.
            // The caller lines rely on this to find row n at index n - 1.
            if (!toNumber(w[1], row.number, 1, 6) ||
                row.number != static_cast<int>(state.calls.size()) + 1 ||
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
        } else if (w[0] == "alarm" &&
                   (words(line, 64).size() == 3 || words(line, 64).size() == 4)) {
            const auto a = words(line, 64);
            int alarm = 0;
            // A date already stored for this alarm means a second line for it, which is refused.
            if (!toNumber(a[1], alarm, 1, 2) || !state.alarmSentOn[alarm].empty() || !isDate(a[2]))
                return bad("a bad alarm line");
            if (a.size() == 4 && a[3] == "failed")
                state.alarmOutcome[alarm] = RunState::AlarmOutcome::failed;
            else if (a.size() == 4 && a[3] == "retrying")
                state.alarmOutcome[alarm] = RunState::AlarmOutcome::retrying;
            else if (a.size() == 4)
                return bad("a bad alarm line");
            state.alarmSentOn[alarm] = std::string(a[2]);
        } else if ((w[0] == "page" && !state.page && counted) || (w[0] == "retry" && counted)) {
            Page page;
            if (std::string wrong = pageFrom(words(line, 64), state.callCount, page);
                !wrong.empty())
                return bad(wrong);
            // The retry time is what tells the two kinds apart: a waiting retry must have one and
            // a page under way must not.
            if (w[0] == "page" && page.retryAt) return bad("a page under way with a retry time");
            if (w[0] == "retry" && !page.retryAt) return bad("a retry without its time");
            // One try waits per page: a second would page it twice.
            for (const Page& waiting : state.retries)
                if (w[0] == "retry" && waiting.kind == page.kind && waiting.number == page.number)
                    return bad("a second retry of " + pageName(page.kind, page.number));
            if (w[0] == "page")
                state.page = std::move(page);
            else
                state.retries.push_back(std::move(page));
        } else if (w[0] == "last-page" && !state.lastPage && counted) {
            const auto p = words(line, 64);
            PageResult last;
            // Six words without a reason, such as "last-page call 2 sent at 123", or eight with
            // "reason" and its word.
            if (p.size() != 6 && p.size() != 8) return bad("a bad last-page line");
            if (!(p[1] == "call" || p[1] == "alarm") || !(p[3] == "sent" || p[3] == "failed") ||
                p[4] != "at")
                return bad("a bad last-page line");
            last.kind = p[1] == "alarm" ? Page::Kind::alarm : Page::Kind::call;
            last.sent = p[3] == "sent";
            if (!toNumber(p[2], last.number, 1, last.kind == Page::Kind::alarm ? 2 : 6) ||
                !toNumber<Micros>(p[5], last.at, 0, kForever - 1))
                return bad("a bad last-page line");
            if (p.size() == 8) {
                // A reason and a failure go together: a sent page with a reason is refused here, a
                // failed one without it just below.
                if (p[6] != "reason" || !isFailureReason(p[7]) || last.sent)
                    return bad("a bad last-page line");
                last.reason = std::string(p[7]);
            } else if (!last.sent) {
                return bad("a failed page without its reason");
            }
            state.lastPage = last;
        } else {
            return bad("not a line of a state file");
        }
    }
    if (!counted) {
        why = "no count of calls";
        return std::nullopt;
    }
    // At most six calls have rows, so a count of 4 needs four rows and a count of 9 needs six.
    if (static_cast<int>(state.calls.size()) != std::min(state.callCount, 6)) {
        why = "the call rows do not match the count";
        return std::nullopt;
    }
    // Written only while an event numbered waits for its run.
    if (run && *run >= state.notifySeq) {
        why = "the last event run is not before the last event numbered";
        return std::nullopt;
    }
    // No seq-run line means that nothing waits, so the last event run equals the last one
    // numbered.
    state.notifyRun = run.value_or(state.notifySeq);
    return state;
}

}  // namespace talvex
