/*
 * Turns a run's state into a list of findings and renders that list twice, as text for a person
 * and as one JSON object for a script. statusLines fixes the order and calls one builder per
 * finding; each builder makes both the text and a finished JSON value, so the renderers never look
 * at the state. statusText uses the labels, while statusJson groups lines by key and inserts their
 * values unescaped, so a builder must pass its strings through jsonString. Times are local wall
 * clock microseconds, and the UTC offset is added only in the JSON.
 */
#include "app/status_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "shared/page_name.h"
#include "text/printable.h"

namespace talvex {
namespace {

constexpr Micros kMicrosPerSecond = 1'000'000;

// An empty string stands for "not known" in the state, so a script gets null rather than "".
std::string jsonOrNull(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(long long y, long long m, long long d) {
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so a negative year is shifted first to get the era below it.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A moment of the local wall clock as "2026-12-21 11:06:42" (separator ' ')
// or "2026-12-21T11:06:42" ('T').
std::string localTimeText(Micros t, char separator) {
    long long seconds = t / kMicrosPerSecond;
    // Rounds down rather than toward zero before 1970. One microsecond before the epoch becomes
    // second -1, then day -1 with 86399 seconds left: 1969-12-31 23:59:59.
    if (t < 0 && t % kMicrosPerSecond != 0) --seconds;
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to the civil date (proleptic Gregorian).
    const long long z = days + 719468;
    // The inverse of daysFromCivil, again with years that begin in March. Day 0 gives z = 719468,
    // era 4 and day 135080 of the era.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Takes out the leap days before dividing by 365: (135080 - 92 + 3 - 0) / 365 is year 369 of
    // the era, with day 306 left over.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Day 306 gives mp = 10, so January, day 1, and January and
    // February belong to the next civil year: 369 + 1600 + 1 = 1970.
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld%c%02lld:%02lld:%02lld", y, m, d,
                  separator, rest / 3600, rest / 60 % 60, rest % 60);
    return text;
}

// The UTC offset as ISO 8601 writes it: "-05:00", "+05:30", "+00:00".
std::string offsetText(long seconds) {
    // The sign is written apart from the size, so -18000 is 300 minutes and "-05:00", and 19800 is
    // "+05:30". Seconds below a full minute are dropped.
    const long minutes = std::labs(seconds) / 60 % (100 * 60);  // no offset is 100 hours
    char text[48];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", seconds < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

// A moment of the local wall clock in ISO 8601 with its UTC offset, as a
// JSON string: "2026-12-21T11:06:42-05:00".
std::string isoJson(Micros t, const StatusContext& context) {
    // The offset is asked for at `t` itself, not at the present moment, so a time on the other
    // side of a clock change gets its own offset. An empty function would throw when called, hence
    // the test.
    return jsonString(localTimeText(t, 'T') +
                      offsetText(context.utcOffset ? context.utcOffset(t) : 0));
}

std::string isoOrNull(const std::optional<Micros>& t, const StatusContext& context) {
    return t ? isoJson(*t, context) : "null";
}

// A date as the state keeps it ("12-21-2026") as the local wall clock's
// midnight of that day; none for anything else.
std::optional<Micros> midnightOf(const std::string& date) {
    int month = 0, day = 0, year = 0;
    char end = 0;
    // Exactly three values must be read: `end` takes a character left over and makes it four,
    // which refuses "1-21-2026x" although it has ten characters. An empty date fails on its
    // length, so an alarm never paged has no midnight.
    if (date.size() != 10 ||
        std::sscanf(date.c_str(), "%2d-%2d-%4d%c", &month, &day, &year, &end) != 3 || month < 1 ||
        month > 12 || day < 1 || day > 31)
        return std::nullopt;
    return daysFromCivil(year, month, day) * 86400 * kMicrosPerSecond;
}

// A call row's date and clock text ("10:01 PM") as a moment of the local
// wall clock, to the minute; none when they do not read as such.
std::optional<Micros> momentOf(const std::string& date, const std::string& clock) {
    const auto midnight = midnightOf(date);
    int hour = 0, minute = 0;
    char half[3] = {};
    // The leading blank of " 9:01 AM" is no obstacle, since %2d skips it. `half` holds two letters
    // and the closing null.
    if (!midnight || std::sscanf(clock.c_str(), "%2d:%2d %2s", &hour, &minute, half) != 3 ||
        hour < 1 || hour > 12 || minute > 59)
        return std::nullopt;
    const std::string h = half;
    if (h != "AM" && h != "PM") return std::nullopt;
    // Hour 12 counts as 0 before the half day is added: 12:05 AM is 0:05, 12:05 PM is 12:05 and
    // 10:01 PM is 22:01.
    hour = hour % 12 + (h == "PM" ? 12 : 0);
    return *midnight + (hour * 3600LL + minute * 60LL) * kMicrosPerSecond;
}

// The clock text as a person reads it: " 9:01 AM" without its blank.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

StatusLine callLine(const RunState::CallRow& row, const StatusContext& context) {
    const std::string number = std::to_string(row.number);
    std::string text = row.date + " " + trimmed(row.time);
    if (!row.caller.empty()) text += ", caller " + row.caller;
    if (!row.callerName.empty()) text += " (" + row.callerName + ")";
    // "time" is the clock text as a person reads it, while "at" is the same moment in ISO form, or
    // null when the date or time does not read as one.
    const std::string json = "{\"number\":" + number + ",\"date\":" + jsonString(row.date) +
                             ",\"time\":" + jsonString(trimmed(row.time)) +
                             ",\"at\":" + isoOrNull(momentOf(row.date, row.time), context) +
                             ",\"caller\":" + jsonOrNull(row.caller) +
                             ",\"name\":" + jsonOrNull(row.callerName) + "}";
    return {"call " + number, text, "call_log", true, json};
}

const char* outcomeWord(RunState::AlarmOutcome outcome) {
    switch (outcome) {
        case RunState::AlarmOutcome::sent:
            return "sent";
        case RunState::AlarmOutcome::failed:
            return "failed";
        case RunState::AlarmOutcome::retrying:
            return "retrying";
    }
    // Reached only for a value outside the three enumerators.
    return "sent";
}

StatusLine alarmLine(int alarm, const RunState& state, const StatusContext& context) {
    const std::string& today = context.today;
    const std::string& pagedOn = state.alarmSentOn[alarm];
    const RunState::AlarmOutcome outcome = state.alarmOutcome[alarm];
    // Dates are compared as text, so context.today must be in the same form as the stored date.
    const bool pagedToday = !pagedOn.empty() && pagedOn == today;
    std::string text;
    if (pagedOn.empty())
        text = "not sent today";
    else if (!pagedToday)
        text = "not sent today (last paged " + pagedOn + ", " + outcomeWord(outcome) + ")";
    else if (outcome == RunState::AlarmOutcome::sent)
        text = "sent today (" + pagedOn + ")";
    else if (outcome == RunState::AlarmOutcome::failed)
        text = "paged today (" + pagedOn + "), failed";
    else
        text = "paged today (" + pagedOn + "), its retry pending";
    // The alarm's time comes from the watch, so without one, or before it is known, the JSON says
    // null.
    const std::string at = !context.watcher ? std::string()
                           : alarm == 1     ? context.watcher->alarm1
                                            : context.watcher->alarm2;
    const auto midnight = midnightOf(pagedOn);
    const std::string json =
        "{\"alarm\":" + std::to_string(alarm) + ",\"time\":" + jsonOrNull(at) +
        ",\"paged_on\":" + jsonOrNull(pagedOn) + ",\"paged_on_iso\":" +
        (midnight ? jsonString(localTimeText(*midnight, 'T').substr(0, 10)) : "null") +
        ",\"outcome\":" + (pagedOn.empty() ? "null" : jsonString(outcomeWord(outcome))) +
        ",\"today\":" + (pagedToday ? "true" : "false") + "}";
    return {"alarm " + std::to_string(alarm), text, "alarms", true, json};
}

std::string kindJson(Page::Kind kind) {
    return jsonString(kind == Page::Kind::alarm ? "alarm" : "call");
}

StatusLine pageLine(const std::optional<Page>& page, const StatusContext& context) {
    if (!page) return {"page", "none under way", "page", false, "null"};
    std::string text = pageName(page->kind, page->number) + " under way";
    if (page->tryNumber > 1) text += " (try " + std::to_string(page->tryNumber) + ")";
    text += page->hungUpAt
                ? ", its first hang-up answered at " + localTimeText(*page->hungUpAt, ' ')
                : ", before its first hang-up was answered";
    // A call's first try dials once its delay from that answer is over
    // (not known before it); anything else as soon as it is taken up.
    std::optional<Micros> dialsAt = context.now;
    if (page->kind == Page::Kind::call && page->tryNumber == 1)
        dialsAt = page->hungUpAt
                      ? std::optional<Micros>(std::max(
                            context.now, *page->hungUpAt + kPagerDelaySeconds * kMicrosPerSecond))
                      : std::nullopt;
    if (!dialsAt)
        text += "; it dials " + std::to_string(kPagerDelaySeconds) + " s after that answer";
    else if (*dialsAt > context.now)
        text += "; it dials at " + localTimeText(*dialsAt, ' ');
    else
        text += "; its dial is due now";
    const std::string json = "{\"for\":" + kindJson(page->kind) +
                             ",\"number\":" + std::to_string(page->number) +
                             ",\"try\":" + std::to_string(page->tryNumber) +
                             ",\"hung_up_at\":" + isoOrNull(page->hungUpAt, context) +
                             ",\"dials_at\":" + isoOrNull(dialsAt, context) + "}";
    return {"page", text, "page", false, json};
}

// A failed page waiting for its next try.
StatusLine retryLine(const Page& retry, const StatusContext& context) {
    std::string text =
        pageName(retry.kind, retry.number) + ", try " + std::to_string(retry.tryNumber);
    if (retry.retryAt) text += " at " + localTimeText(*retry.retryAt, ' ');
    if (!retry.reason.empty()) text += ", after " + retry.reason;
    const std::string json = "{\"for\":" + kindJson(retry.kind) +
                             ",\"number\":" + std::to_string(retry.number) +
                             ",\"try\":" + std::to_string(retry.tryNumber) +
                             ",\"retry_at\":" + isoOrNull(retry.retryAt, context) +
                             ",\"reason\":" + jsonOrNull(retry.reason) + "}";
    // Retries share one label and one key, so each is its own line in the text and all are
    // elements of one JSON list.
    return {"retry pending", text, "retries", true, json};
}

StatusLine lastPageLine(const std::optional<PageResult>& last, const StatusContext& context) {
    if (!last) return {"last page", "none yet", "last_page", false, "null"};
    std::string text = pageName(last->kind, last->number) + (last->sent ? " sent" : " failed");
    if (!last->reason.empty()) text += " (" + last->reason + ")";
    text += " at " + localTimeText(last->at, ' ');
    const std::string json =
        "{\"for\":" + kindJson(last->kind) + ",\"number\":" + std::to_string(last->number) +
        ",\"result\":" + jsonString(last->sent ? "sent" : "failed") +
        ",\"reason\":" + jsonOrNull(last->reason) + ",\"at\":" + isoJson(last->at, context) + "}";
    return {"last page", text, "last_page", false, json};
}

// The length of the UTF-8 sequence that starts at text[i], or 0 when none
// does (a stray continuation byte, a sequence cut short, an overlong form,
// a surrogate).
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    // 0xc0 and 0xc1 are left out because they could only start overlong forms; 0x80 to 0xbf are
    // continuation bytes and start nothing.
    std::size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
    // Must come before the loop, which reads up to n - 1 bytes further on.
    if (n == 0 || i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
    // After 0xe0 a second byte below 0xa0 is an overlong form; after 0xed one from 0xa0 up is a
    // surrogate.
    if (n == 3 && ((c == 0xe0 && byte(i + 1) < 0xa0) || (c == 0xed && byte(i + 1) >= 0xa0)))
        return 0;
    // After 0xf0 a second byte below 0x90 is an overlong form; after 0xf4 one from 0x90 up lies
    // beyond U+10FFFF.
    if (n == 4 && ((c == 0xf0 && byte(i + 1) < 0x90) || (c == 0xf4 && byte(i + 1) >= 0x90)))
        return 0;
    return n;
}

// How long ago, as a person reads it: "42 s", "5 min", "3 h", "2 days".
std::string ageText(Micros age) {
    const long long s = age < 0 ? 0 : age / kMicrosPerSecond;
    // Each unit starts at two of itself, so the number never needs a singular: 119 s, then 2 min
    // at 120 s, 2 h at 7200 s and 2 days at 172800 s. A file time ahead of the clock counts as 0
    // s.
    if (s < 120) return std::to_string(s) + " s";
    if (s < 7200) return std::to_string(s / 60) + " min";
    if (s < 172800) return std::to_string(s / 3600) + " h";
    return std::to_string(s / 86400) + " days";
}

StatusLine writtenLine(const StatusContext& context) {
    // Needs writtenAt to be set; statusLines calls this only then.
    const Micros at = *context.writtenAt;
    const Micros age = context.now - at;
    return {"written", localTimeText(at, ' ') + " (" + ageText(age) + " ago)", "written", false,
            "{\"at\":" + isoJson(at, context) +
                ",\"age_seconds\":" + std::to_string(age < 0 ? 0 : age / kMicrosPerSecond) + "}"};
}

StatusLine watcherLine(const StatusContext& context) {
    const auto& w = context.watcher;
    if (!w) return {"watcher", "none runs on this file", "watcher", false, "null"};
    std::string text = "PID " + std::to_string(w->pid);
    if (w->since) text += ", running since " + localTimeText(*w->since, ' ');
    // The two alarm times are taken to be known together, so only the first is tested.
    if (!w->alarm1.empty()) text += "; alarms at " + w->alarm1 + " and " + w->alarm2;
    const std::string json =
        "{\"pid\":" + std::to_string(w->pid) + ",\"since\":" + isoOrNull(w->since, context) +
        ",\"alarm_times\":" +
        (w->alarm1.empty() ? std::string("null")
                           : "[" + jsonString(w->alarm1) + "," + jsonString(w->alarm2) + "]") +
        "}";
    return {"watcher", text, "watcher", false, json};
}

}  // namespace

std::vector<StatusLine> statusLines(const RunState& state, const std::string& file,
                                    const StatusContext& context) {
    // One more finding of the state is one more line here.
    std::vector<StatusLine> lines;
    lines.push_back({"state file", file, "file", false, jsonString(file)});
    if (context.writtenAt) lines.push_back(writtenLine(context));
    lines.push_back(watcherLine(context));
    lines.push_back({"calls", std::to_string(state.callCount), "calls", false,
                     std::to_string(state.callCount)});
    // The list is there also when it is empty.
    if (state.calls.empty()) lines.push_back({"", "", "call_log", true, ""});
    for (const auto& row : state.calls) lines.push_back(callLine(row, context));
    for (int alarm : {1, 2}) lines.push_back(alarmLine(alarm, state, context));
    lines.push_back(pageLine(state.page, context));
    // The same placeholder as for the calls, so "retries" is also there when none wait.
    if (state.retries.empty()) lines.push_back({"", "", "retries", true, ""});
    for (const Page& retry : state.retries) lines.push_back(retryLine(retry, context));
    lines.push_back(lastPageLine(state.lastPage, context));
    return lines;
}

std::string statusText(const std::vector<StatusLine>& lines) {
    std::string text;
    for (const StatusLine& line : lines)
        if (!line.label.empty()) text += printableText(line.label + ": " + line.text) + "\n";
    return text;
}

std::string statusJson(const std::vector<StatusLine>& lines) {
    std::string json = "{";
    std::vector<std::string> done;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& key = lines[i].key;
        bool seen = false;
        for (const std::string& d : done) seen = seen || d == key;
        // A key is written in full at its first line, so later lines with it have nothing to add.
        // Two calls and one alarm thus give one "call_log" of two elements, then "alarms".
        if (seen) continue;
        done.push_back(key);
        // The opening brace is one character, so a longer text means that a member is already
        // there and needs a comma after it.
        if (json.size() > 1) json += ",";
        json += jsonString(key) + ":";
        // The first line of a key decides whether it is a list, so the lines of one key must agree
        // on `listed`.
        if (!lines[i].listed) {
            json += lines[i].json;
            continue;
        }
        std::string list;
        for (std::size_t k = i; k < lines.size(); ++k) {
            // Placeholders have no JSON and are passed over, which leaves "[]" if nothing else has
            // the key.
            if (lines[k].key != key || lines[k].json.empty()) continue;
            list += (list.empty() ? "" : ",") + lines[k].json;
        }
        json += "[" + list + "]";
    }
    return json + "}\n";
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            // The escape is six characters and a closing null, so eight bytes are enough.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c >= 0x80) {
            const std::size_t n = utf8Length(text, i);
            if (n == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            // Both cases above have moved `i` already, so the step at the end of the loop must be
            // skipped.
            continue;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

}  // namespace talvex
