/*
 * Sorts the modem's bytes into ringings and logs those heard while a page runs. onArrival takes
 * the bytes one at a time: a finished RING goes to onRing, a line end to onLineEnd, and either may
 * start a new ringing through begin. Only the latest ringing is kept, in current_, so one still
 * owed its missed-call line is logged before it is replaced. A ringing given no number by
 * callTaken before its first RING in a page counts as missed.
 */
#include "watch/ringings.h"

#include "modem/caller_id.h"
#include "services/runtime.h"
#include "watch/caller_watch.h"
#include "watch/paging.h"

namespace talvex {
namespace {

void appendBounded(std::string& text, char c, std::size_t limit) {
    text += c;
    if (text.size() > limit) text.erase(0, text.size() - limit);
}

}  // namespace

void Ringings::onArrival(std::string_view bytes, const Page* page) {
    const Micros now = rt_.platform.monotonic();
    for (char c : bytes) {
        // Stored before the scan, so onRing's clear also drops the RING itself and leaves only
        // what follows it.
        appendBounded(sinceRing_, c, textLimit);
        if (current_ && !current_->missedLogged) appendBounded(current_->text, c, textLimit);
        if (rings_.take(c) > 0)
            onRing(now, page);
        else if (c == '\r' || c == '\n')
            onLineEnd(now, page);
    }
    if (page == nullptr) {
        settle();
    } else if (current_ && current_->missed && callerIdOn() &&
               parseCallerId(current_->text).complete) {
        logMissed();
    }
}

void Ringings::onRing(Micros now, const Page* page) {
    sinceRing_.clear();
    // The window slides with each RING: gaps of 6 s continue the ringing, while a gap of exactly 8
    // s starts another.
    if (current_ && now - current_->lastRing < sameRingingWindow) {
        current_->lastRing = now;
        ++current_->rings;
        // With caller ID, a missed call's report, if any, came before its
        // second RING.
        if (current_->missed && current_->rings == 2 && callerIdOn()) logMissed();
        if (page != nullptr) heardInPage(*page);
        return;
    }
    Ringing next;
    next.lastRing = now;
    next.rings = 1;
    begin(std::move(next), page);
}

void Ringings::onLineEnd(Micros now, const Page* page) {
    // The report of a ringing's first RING is its own; one after a later
    // RING is another caller's, whose ringing that RING began.
    if (!callerIdOn() || !current_ || current_->rings < 2 ||
        now - current_->lastRing >= sameRingingWindow || !parseCallerId(sinceRing_).hasNumber())
        return;
    // The new ringing takes over the RING already counted and the report already read. Starting at
    // one ring also keeps later lines of the same report from splitting it again.
    Ringing next;
    next.lastRing = current_->lastRing;
    next.rings = 1;
    next.byReport = true;
    next.text = sinceRing_;
    begin(std::move(next), page);
}

void Ringings::begin(Ringing next, const Page* page) {
    settle();
    current_ = std::move(next);
    if (page != nullptr) heardInPage(*page);
}

void Ringings::heardInPage(const Page& page) {
    Ringing& r = *current_;
    if (r.heardInPage) return;
    r.heardInPage = true;
    // Decided once, at the first RING in a page; a later callTaken leaves it set, so
    // reportOfMissed can still answer.
    r.missed = r.call == 0;
    LogEvent event{"ring-during-page", pageLogFields(page)};
    event.fields.emplace_back("call", r.missed ? "missed" : std::to_string(r.call));
    rt_.platform.logEvent(event);
    // Without caller ID there is nothing more to wait for.
    if (r.missed && !callerIdOn()) logMissed();
}

void Ringings::callTaken(int number) {
    if (current_) current_->call = number;
}

std::optional<CallerIdReport> Ringings::reportOfMissed() const {
    if (!current_ || !current_->missed) return std::nullopt;
    return current_->reported;
}

bool Ringings::begunByReport() const {
    return current_ && current_->byReport && current_->call == 0 && !current_->missed;
}

void Ringings::settle() {
    if (current_ && current_->missed) logMissed();
}

void Ringings::logMissed() {
    Ringing& r = *current_;
    if (r.missedLogged) return;
    r.missedLogged = true;
    LogEvent event{"missed-call", {}};
    if (callerIdOn()) {
        const CallerIdReport report = parseCallerId(r.text);
        event.fields.emplace_back("caller", CallerWatch::logName(report));
        if (!report.name.empty()) event.fields.emplace_back("name", report.name);
        if (report.hasNumber()) r.reported = report;
    }
    rt_.platform.logEvent(event);
    // Cleared after parsing; onArrival adds nothing more once missedLogged is set.
    r.text.clear();
}

}  // namespace talvex
