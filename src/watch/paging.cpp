/*
 * Keeps at most one page under way in page_ and the failed ones in retries_, and drives the page
 * under way from step to step until it is done, cut or failed. A new page enters through start, a
 * kept one through takeUp, which only stores it for a later resume; start and resume both end in
 * run. There perform gives an outcome, follow turns it into the next step, and finish empties
 * page_. Loss and end requests arrive as exceptions, which run uses to leave page_ in a state that
 * can go on before passing them up. Waits are measured on the monotonic clock, with wall-clock
 * times kept beside them for a later run.
 */
#include "watch/paging.h"

#include <algorithm>
#include <cmath>

#include "modem/commands.h"
#include "modem/modem_link.h"
#include "modem/reply_waiter.h"
#include "screen/config_screen.h"
#include "screen/places.h"
#include "services/errors.h"
#include "services/runtime.h"
#include "shared/settings.h"

namespace talvex {
namespace {
LogEvent pageEvent(const char* name, const Page& page,
                   std::initializer_list<std::pair<std::string, std::string>> more) {
    LogEvent event{name, pageLogFields(page)};
    event.fields.insert(event.fields.end(), more.begin(), more.end());
    return event;
}

}  // namespace

// The test flag is looked at first because a test page is also of kind call, with number 0, and
// would otherwise be logged as a call.
std::vector<std::pair<std::string, std::string>> pageLogFields(const Page& page) {
    if (page.test) return {{"for", "test"}};
    if (page.kind == Page::Kind::call) {
        std::vector<std::pair<std::string, std::string>> fields = {
            {"for", "call"}, {"number", std::to_string(page.number)}};
        if (!page.caller.empty()) fields.emplace_back("caller", page.caller);
        if (!page.callerName.empty()) fields.emplace_back("name", page.callerName);
        return fields;
    }
    return {{"for", "alarm"}, {"alarm", std::to_string(page.number)}};
}

void Paging::send(const std::string& command) {
    link_.sendCommand(command);
    replies_.awaitReply();
}

void Paging::showCaption(const char* caption) {
    rt_.console.writeLineAt(statusLine.row, statusLine.col, caption);
}

void Paging::countDown(float seconds) { countDownFrom(rt_.clock.steadySecondsOfDay(), seconds); }

// The figure is written before the end is checked, so even a start already long past shows one
// figure before the wipe. Each sleep ends at the first moment the rounded figure differs: with 5
// seconds to count, the 5 gives way to 4 once about half a second has gone, not after a whole one.
void Paging::countDownFrom(float start, float seconds, const std::function<bool()>& stop) {
    auto& con = rt_.console;
    for (;;) {
        rt_.checkPoint();
        float elapsed = Clock::elapsed(start, rt_.clock.steadySecondsOfDay());
        con.moveCursor(countdownLine.row, countdownLine.col, 0);
        std::int16_t remaining = rt_.step("countDown", [&] { return toInt16(seconds - elapsed); });
        con.writeNumberLine(remaining);
        if (elapsed > seconds || (stop && stop())) break;
        rt_.serial.reportLoss();
        // Sleep until the figure changes or the time is up.
        rt_.idleUntil(rt_.clock.monotonicOf(
            Clock::firstMomentWhere(rt_.clock.steadyMicros(), 5'000'000, [&](float reading) {
                float e = Clock::elapsed(start, reading);
                return e > seconds || std::nearbyint(seconds - e) != remaining;
            })));
    }
    con.writeLineAt(countdownWipe.row, countdownWipe.col, "    ");
    con.moveCursor(restLine.row, restLine.col);
}

void Paging::pageForCall(Page page) { start(std::move(page)); }

void Paging::pageForAlarm(int alarmNumber) { start(Page{Page::Kind::alarm, alarmNumber}); }

void Paging::testPage() {
    Page page{Page::Kind::call, 0};
    page.test = true;
    start(std::move(page));
}

// There is one slot for a page under way, and this overwrites it without looking, so a page still
// pending there would be dropped.
void Paging::start(Page page) {
    page_ = std::move(page);
    tell(Event::begun, *page_);
    run();
}

void Paging::takeUp(Page page) {
    const Micros now = rt_.platform.now();
    // With a retry delay of 60 seconds, a retry 20 seconds ahead stays 20 seconds away, one
    // already past is due at once, and one that seems an hour ahead is held to 60.
    if (page.retryAt) {
        // What is left of its wait; a clock set back cannot make it longer.
        const Micros left =
            std::clamp<Micros>(*page.retryAt - now, 0, modem_.pageRetryDelay * 1'000'000LL);
        page.retryDue = rt_.platform.monotonic() + left;
        page.step = PageStep::redial;
        retries_.push_back(std::move(page));
        // pending, nextRetryDue and resume look only at the front, so the earliest must stand
        // there; equal times keep their order of arrival.
        std::stable_sort(retries_.begin(), retries_.end(),
                         [](const Page& a, const Page& b) { return a.retryDue < b.retryDue; });
        return;
    }
    page.step = page.kind == Page::Kind::call && page.tryNumber == 1 ? PageStep::pagerDelay
                                                                     : PageStep::dial;
    if (page.step == PageStep::pagerDelay && page.hungUpAt) {
        // A wall clock set back gives zero, so the whole delay runs again; a long absence is
        // capped just past the delay, so the reading worked out below goes back over midnight once
        // at most.
        const Micros since = std::clamp<Micros>(
            now - *page.hungUpAt, 0, static_cast<Micros>(settings_.pagerDelay * 1e6) + 1);
        page.delayBegun = true;
        page.delayStart = rt_.platform.monotonic() - since;
        const float reading =
            rt_.clock.steadySecondsOfDay() - static_cast<float>(static_cast<double>(since) / 1e6);
        // Readings are seconds of a day: 10 seconds past midnight less 30 gives -20, which becomes
        // 86380, late on the day before.
        page.delayStartReading = reading < 0 ? reading + 86400.0f : reading;
    }
    page_ = std::move(page);
}

bool Paging::pending() const {
    return page_.has_value() ||
           (!retries_.empty() && retries_.front().retryDue <= rt_.platform.monotonic());
}

Micros Paging::nextRetryDue() const {
    return retries_.empty() ? kForever : retries_.front().retryDue;
}

// A cut page goes on without a second begun event; only a retry taken from the queue is announced.
// With page_ empty, pending can only be true through the front retry, so that one is due.
void Paging::resume() {
    if (!page_) {
        if (!pending()) return;
        page_ = std::move(retries_.front());
        retries_.erase(retries_.begin());
        page_->retryAt.reset();
        tell(Event::begun, *page_);
    }
    run();
}

PageRoute Paging::routeOf(const Page& page) const {
    // A test page is made at once, without the pager delay.
    const bool atOnce = page.kind == Page::Kind::alarm || page.test;
    if (modem_.dialMode == DialMode::oneString)
        return atOnce ? PageRoute::oneStringAtOnce : PageRoute::oneStringWithDelay;
    return atOnce ? PageRoute::atOnce : PageRoute::withDelay;
}

void Paging::run() {
    // This refers into page_ itself, so nothing called from the loop may empty or replace page_;
    // finish does, and page is not touched after it.
    Page& page = *page_;
    running_ = true;
    try {
        while (page.step != PageStep::done) {
            const PageStepRow& row = rowOf(page.step);
            const long before = link_.resetsAndOpenings();
            StepOutcome outcome = perform(page);
            // A reset of the modem inside the step (the recovery after a
            // line fault) ended any call it held, whatever the step saw;
            // one before the dial went out leaves the call that dial holds.
            if (link_.resetsAndOpenings() != before && !link_.holdsCall())
                outcome = StepOutcome::reset;
            follow(page, row, outcome);
        }
    } catch (const LineLost&) {
        running_ = false;
        const PageStep cutIn = page.step;
        // The step is moved on before the page is logged and the exception passed up, so a later
        // resume starts at the right place; cutIn keeps the old step for the log.
        page.step = resumeAt(cutIn, rowOf(cutIn).afterLoss, routeOf(page));
        rt_.platform.logEvent(
            pageEvent("page-cut", page, {{"step", rowOf(cutIn).name}, {"cause", "loss"}}));
        // Only the pager delay goes on while the modem is away; a return
        // delay's figure would stand still.
        if (page.step != PageStep::pagerDelay)
            rt_.console.writeLineAt(countdownWipe.row, countdownWipe.col, "    ");
        figureShown_ = page.step == PageStep::pagerDelay && page.delayBegun;
        if (page.step == PageStep::done) finish();
        throw;
    } catch (const EndRequested&) {
        // Asked to end where the page is made already, or its failed try
        // recorded: its end is logged and told before the program ends.
        running_ = false;
        // The table is only asked whether the page would be done. If not, the step stays as it was
        // and the page stays in page_, where endUnmade can log it because running_ is already
        // false.
        if (resumeAt(page.step, rowOf(page.step).afterLoss, routeOf(page)) == PageStep::done)
            finish();
        throw;
    }
    running_ = false;
    finish();
}

void Paging::follow(Page& page, const PageStepRow& row, StepOutcome outcome) {
    const PageStep next = nextOf(row.step, routeOf(page));
    switch (outcome) {
        case StepOutcome::ok:
            // The step moves on before codeSent is told, so the listener is handed a page already
            // at its hang-ups, not one that would send its code again.
            page.step = next;
            if (row.makesPage) tell(Event::codeSent, page);
            return;
        case StepOutcome::notOk:
            if (!row.notOk) {
                page.step = next;
                return;
            }
            return failTry(page, *row.notOk, page.reason);
        case StepOutcome::callLost:
            return failTry(page, row.callLost.value_or(next), "carrier-lost");
        case StepOutcome::reset:
            return cutByReset(page, row.step);
    }
}

void Paging::cutByReset(Page& page, PageStep from) {
    rt_.platform.logEvent(
        pageEvent("page-cut", page, {{"step", rowOf(from).name}, {"cause", "reset"}}));
    page.step = resumeAt(from, rowOf(from).afterReset, routeOf(page));
    // Only cuts that lead back to the dial are counted, including one in a hang-up whose next step
    // is the dial. With a limit of 3, the first three cuts dial again and the fourth gives the
    // page up.
    if (page.step != PageStep::dial || ++page.resetCuts <= redialsAfterReset) return;
    rt_.platform.logEvent(
        pageEvent("page-abandoned", page, {{"dials", std::to_string(page.resetCuts)}}));
    failTry(page, PageStep::failedHangUp, "abandoned");
}

// The reason is taken by value because follow passes page.reason itself, which is assigned here.
void Paging::failTry(Page& page, PageStep to, std::string reason) {
    page.tryFailed = true;
    page.reason = std::move(reason);
    page.step = to;
    endTry(page);
}

// page_ is emptied before anyone is told, so a listener that asks finds no page under way. A page
// that was made gets its record here, a failed one already has it.
void Paging::finish() {
    Page over = std::move(*page_);
    page_.reset();
    // A failed try was recorded before its hang-up.
    if (over.recorded)
        tell(Event::over, over);
    else
        endTry(over);
}

// The page is over, or its try: made, failed with another try to come,
// or failed after its last.
void Paging::endTry(Page& page) {
    if (page.recorded) return;
    page.recorded = true;
    // The next try is queued as a copy, while the original keeps its failed mark and its step and
    // goes on to its own hang-up.
    Page over = page;
    const Micros now = rt_.platform.now();
    // With 2 retries set, tries 1 and 2 each queue another and try 3 is the last, three dials'
    // worth in all; a test page gets one try.
    if (over.tryFailed && over.tryNumber <= modem_.pageRetries && !over.test) {
        ++over.tryNumber;
        over.tryFailed = false;
        over.recorded = false;
        over.resetCuts = 0;
        over.step = PageStep::redial;
        // The wall-clock time lets takeUp work out the wait in a later run; the monotonic one
        // below decides when this run makes the try.
        over.retryAt = now + modem_.pageRetryDelay * 1'000'000LL;
        over.retryDue = rt_.platform.monotonic() + modem_.pageRetryDelay * 1'000'000LL;
        rt_.platform.logEvent(pageEvent("page-retry", over,
                                        {{"try", std::to_string(over.tryNumber)},
                                         {"reason", over.reason},
                                         {"delay", std::to_string(modem_.pageRetryDelay)}}));
        // Appending keeps the earliest first without sorting: while the delay setting stays the
        // same, no page already waiting can be due later than a full delay from now.
        retries_.push_back(over);
        tell(Event::retryWaits, over);
        return;
    }
    // A page made on a later try still carries the reason its earlier try failed, so the reason is
    // passed on only when this last try failed too.
    last_ = PageResult{over.kind, over.number, !over.tryFailed,
                       over.tryFailed ? over.reason : std::string(), now};
    LogEvent end = pageEvent("page-end", over, {{"result", over.tryFailed ? "failed" : "sent"}});
    if (over.tryFailed) end.fields.emplace_back("reason", over.reason);
    if (over.tryNumber > 1) end.fields.emplace_back("tries", std::to_string(over.tryNumber));
    rt_.platform.logEvent(end);
    tell(Event::ended, over);
}

// These ends are only logged: onPage hears nothing and last_ keeps the previous result.
void Paging::endUnmade() {
    std::vector<Page> unmade = std::move(retries_);
    retries_.clear();
    if (page_ && !running_) unmade.insert(unmade.begin(), *page_);
    page_.reset();
    for (const Page& page : unmade)
        rt_.platform.logEvent(
            pageEvent("page-end", page, {{"result", "failed"}, {"reason", "cut"}}));
}

// The same moment is kept on three clocks: the day reading for the figure, the monotonic time to
// notice a very long loss, and the wall clock for takeUp.
void Paging::beginDelay(Page& page) {
    page.delayBegun = true;
    page.delayStartReading = rt_.clock.steadySecondsOfDay();
    page.delayStart = rt_.platform.monotonic();
    page.hungUpAt = rt_.platform.now();
    tell(Event::delayBegun, page);
}

bool Paging::delayOver(const Page& page) const {
    // A loss longer than the readings' day: over, whatever they say.
    if (rt_.platform.monotonic() - page.delayStart > kMicrosPerDay / 2) return true;
    return Clock::elapsed(page.delayStartReading, rt_.clock.steadySecondsOfDay()) >
           settings_.pagerDelay;
}

// Draws once and returns, so the caller has to call again at the time given. It never moves the
// page on: when the delay is over it wipes the figure, and the dial waits for resume.
Micros Paging::showWhileAway() {
    if (!page_ || page_->step != PageStep::pagerDelay || !page_->delayBegun || !figureShown_)
        return kForever;
    auto& con = rt_.console;
    const float start = page_->delayStartReading;
    const float seconds = settings_.pagerDelay;
    if (delayOver(*page_)) {
        const Frame& f = con.frame();
        // Copied out as plain numbers because the writes that follow move the cursor in the frame
        // f refers to.
        const int row = f.cursorRow, col = f.cursorCol, visible = f.cursorVisible ? 1 : 0;
        con.writeLineAt(countdownWipe.row, countdownWipe.col, "    ");
        con.moveCursor(row, col, visible);
        // Makes later calls return at the top, so the wipe happens once and does not erase what
        // others write there.
        figureShown_ = false;
        return kForever;
    }
    const float elapsed = Clock::elapsed(start, rt_.clock.steadySecondsOfDay());
    const std::int16_t remaining = toInt16(seconds - elapsed);
    // Written between the steps of whatever waits; the cursor is put back.
    const Frame& f = con.frame();
    const int row = f.cursorRow, col = f.cursorCol, visible = f.cursorVisible ? 1 : 0;
    con.moveCursor(countdownLine.row, countdownLine.col, 0);
    con.writeNumberLine(remaining);
    con.moveCursor(row, col, visible);
    return rt_.clock.monotonicOf(
        Clock::firstMomentWhere(rt_.clock.steadyMicros(), 5'000'000, [&](float reading) {
            float e = Clock::elapsed(start, reading);
            return e > seconds || std::nearbyint(seconds - e) != remaining;
        }));
}

}  // namespace talvex
