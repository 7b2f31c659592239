/*
 * Collects what the modem sends in text_, reads it as a caller-ID report and words the result for
 * log, page and panel. noteReceived also serves awaitReport's own reads, and the whole buffer is
 * parsed again each round, so a report split over several reads still comes together.
 */
#include "watch/caller_watch.h"

#include <cctype>

#include "services/runtime.h"
#include "watch/ringings.h"

namespace talvex {
namespace {

// A report is a few short lines; more than this is noise.
constexpr std::size_t textLimit = 1024;

}  // namespace

void CallerWatch::noteReceived(std::string_view bytes) {
    if (!on() || bytes.empty()) return;
    const Micros now = rt_.platform.monotonic();
    // What came long before a call is no report of it.
    if (now - textAt_ > Ringings::sameRingingWindow) text_.clear();
    text_.append(bytes);
    // Drops the oldest bytes, so the newest text, where a report would be, stays.
    if (text_.size() > textLimit) text_.erase(0, text_.size() - textLimit);
    textAt_ = now;
}

CallerIdReport CallerWatch::awaitReport(RingScanner& rings) {
    const Micros deadline = rt_.platform.monotonic() + reportWait;
    CallerIdReport report;
    for (;;) {
        // Parsed before any wait, as the report may have come ahead of the RING; at the deadline
        // an incomplete one is returned as it stands.
        report = parseCallerId(text_);
        if (report.complete || rt_.platform.monotonic() >= deadline) break;
        if (rt_.step("callerId.bytesWaiting", [&] { return rt_.serial.bytesWaiting(); }) == 0) {
            rt_.idleUntil(deadline);
            continue;
        }
        std::string chunk;
        rt_.step("callerId.readBytes",
                 [&] { chunk = rt_.serial.readBytes(rt_.serial.bytesWaiting()); });
        noteReceived(chunk);
        // The caller's scanner must see these bytes too, or it would miss a RING read here.
        if (rings.scan(chunk) > 0) {
            // The second RING: the report, if any, came before it.
            report = parseCallerId(text_);
            break;
        }
    }
    // Emptied on every way out, so the next call cannot take this report for its own.
    text_.clear();
    return report;
}

std::string CallerWatch::logName(const CallerIdReport& report) {
    if (!report.number.empty()) return report.number;
    return report.withheld == CallerIdReport::Withheld::privateNumber ? "private" : "unknown";
}

std::string CallerWatch::digitsOf(const CallerIdReport& report) {
    std::string digits;
    for (char c : report.number)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    return digits;
}

std::string CallerWatch::panelText(const CallerIdReport& report) {
    const std::string digits = digitsOf(report);
    if (!digits.empty()) {
        std::string last = digits.size() > 3 ? digits.substr(digits.size() - 3) : digits;
        // Padded on the left to three characters: "7" gives two blanks and 7, "5550123" gives
        // "123".
        return std::string(3 - last.size(), ' ') + last;
    }
    return report.withheld == CallerIdReport::Withheld::privateNumber ? "PRV" : "---";
}

// Undoes logName: the two reserved words become a report without a number, anything else is the
// number.
std::string CallerWatch::panelTextOf(const std::string& loggedCaller) {
    CallerIdReport report;
    if (loggedCaller == "private")
        report.withheld = CallerIdReport::Withheld::privateNumber;
    else if (loggedCaller != "unknown")
        report.number = loggedCaller;
    return panelText(report);
}

}  // namespace talvex
