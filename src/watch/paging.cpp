/*
 * Makes pages one at a time by walking a page through the steps of the step table, and keeps
 * failed ones for a later try. A new page runs at once through start; one taken up from the state
 * waits in page_ or retries_ until resume. run looks up each step's row, lets perform do the step,
 * and sends the page back to its dial when the pager's call is gone. A lost line leaves the page
 * in page_ at the step to go on from, and the exception goes on to the caller. endTry closes each
 * try, and the dial commands must be built before the first page.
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

// The four captions are all 25 columns wide, so each one fully covers the one before it on the
// status line.
constexpr const char* countingCaption = "C O U N T I N G   D O W N";
constexpr const char* callingCaption = "C A L L I N G   P A G E R";
constexpr const char* sendingCaption = " S E N D I N G   C O D E ";
constexpr const char* alarmCaption = "        A L A R M        ";
// A comma of the one dial string pauses the modem this long: its S8, set
// so at every set-up in that mode.
constexpr int secondsPerPause = 2;
// A touch tone and the gap after it, with room to spare.
constexpr float digitSeconds = 0.2f;

LogEvent pageEvent(const char* name, const Page& page,
                   std::initializer_list<std::pair<std::string, std::string>> more) {
    LogEvent event{name, pageLogFields(page)};
    event.fields.insert(event.fields.end(), more.begin(), more.end());
    return event;
}

}  // namespace

// These fields go first in every page event. A test page is a call page with number 0, so it is
// told apart before the kind is looked at and gives no number.
std::vector<std::pair<std::string, std::string>> pageLogFields(const Page& page) {
    if (page.test) return {{"for", "test"}};
    if (page.kind == Page::Kind::call)
        return {{"for", "call"}, {"number", std::to_string(page.number)}};
    return {{"for", "alarm"}, {"alarm", std::to_string(page.number)}};
}

void Paging::buildDialCommands() {
    const Settings& s = settings_;
    commands.alarmPageCommand =
        std::string(dialPrefix) + s.alarmCode + s.returnNumber + s.pagerEndCode + ";";
    commands.dialPagerCommand = std::string(dialPrefix) + s.pagerNumber + ";";
    commands.callPageCommand =
        std::string(dialPrefix) + s.callCode + s.returnNumber + s.pagerEndCode + ";";
    commands.hangUpCommand = hangUpCommand;
    commands.resultSetCommand = resultSetCommand;
    const int delay = s.returnDelay;
    // Rounded up, so that the pauses are never shorter than the return delay: 5 seconds give (5 +
    // 1) / 2 = 3 commas, which is 6 seconds. A delay of 0 still gets one comma.
    commands.pauses = std::max(1, (delay + secondsPerPause - 1) / secondsPerPause);
    const std::string pause(static_cast<std::size_t>(commands.pauses), ',');
    const std::string pager = std::string(dialPrefix) + s.pagerNumber + pause;
    commands.callPageString = pager + s.callCode + s.returnNumber + s.pagerEndCode + ";";
    commands.alarmPageString = pager + s.alarmCode + s.returnNumber + s.pagerEndCode + ";";
}

// What the reply was is not looked at, so the steps that use this go on after a refusal as after
// "OK".
void Paging::send(const std::string& command) {
    link_.sendCommand(command);
    replies_.awaitReply();
}

void Paging::showCaption(const char* caption) {
    rt_.console.writeLineAt(statusLine.row, statusLine.col, caption);
}

void Paging::countDown(float seconds) { countDownFrom(rt_.clock.steadySecondsOfDay(), seconds); }

// `start` is a reading of the seconds of the day, which may lie well back when a delay is taken up
// again. The figure is written before the end is tested, so the last one is shown too, and the
// wipe comes only after the loop.
void Paging::countDownFrom(float start, float seconds) {
    auto& con = rt_.console;
    for (;;) {
        rt_.checkPoint();
        float elapsed = Clock::elapsed(start, rt_.clock.steadySecondsOfDay());
        con.moveCursor(countdownLine.row, countdownLine.col, 0);
        std::int16_t remaining = rt_.step("countDown", [&] { return toInt16(seconds - elapsed); });
        con.writeNumberLine(remaining);
        if (elapsed > seconds) break;
        rt_.serial.reportLoss();
        // Sleep until the figure changes or the time is up.
        rt_.idleUntil(rt_.clock.monotonicOf(
            Clock::firstMomentWhere(rt_.clock.steadyMicros(), 5'000'000, [&](float reading) {
                // Same sum as the figure above: of 20 seconds with 15 showing, 5.6 seconds elapsed
                // leave 14.4, which rounds to 14, so the sleep ends by then.
                float e = Clock::elapsed(start, reading);
                return e > seconds || std::nearbyint(seconds - e) != remaining;
            })));
    }
    con.writeLineAt(countdownWipe.row, countdownWipe.col, "    ");
    con.moveCursor(restLine.row, restLine.col);
}

// Digits given here take the place of the return number in the code; with none, the return number
// is sent.
void Paging::pageForCall(int callNumber, std::string callerDigits) {
    Page page{Page::Kind::call, callNumber};
    page.callerDigits = std::move(callerDigits);
    start(std::move(page));
}

void Paging::pageForAlarm(int alarmNumber) { start(Page{Page::Kind::alarm, alarmNumber}); }

void Paging::testPage() {
    Page page{Page::Kind::call, 0};
    page.test = true;
    start(std::move(page));
}

void Paging::start(Page page) {
    page_ = std::move(page);
    tell(Event::begun, *page_);
    run();
}

// Only puts the page in its place; nothing is sent until resume. The step is worked out anew here,
// whatever step the page came with.
void Paging::takeUp(Page page) {
    const Micros now = rt_.platform.now();
    // The state holds the wall clock's time, the queue the monotonic one. With a retry delay of 60
    // seconds, a try 20 seconds ahead is due in 20, one already past is due now, and one that
    // seems an hour ahead is due in 60.
    if (page.retryAt) {
        // What is left of its wait; a clock set back cannot make it longer.
        const Micros left =
            std::clamp<Micros>(*page.retryAt - now, 0, modem_.pageRetryDelay * 1'000'000LL);
        page.retryDue = rt_.platform.monotonic() + left;
        page.step = PageStep::redial;
        retries_.push_back(std::move(page));
        // The front must be the soonest, as pending, nextRetryDue and resume look at no other.
        std::stable_sort(retries_.begin(), retries_.end(),
                         [](const Page& a, const Page& b) { return a.retryDue < b.retryDue; });
        return;
    }
    // Only the first try of a call page has the pager delay before it; an alarm page or a later
    // try goes straight to the dial.
    page.step = page.kind == Page::Kind::call && page.tryNumber == 1 ? PageStep::pagerDelay
                                                                     : PageStep::dial;
    if (page.step == PageStep::pagerDelay && page.hungUpAt) {
        // The time since the hang-up counts towards the delay: 12 seconds ago out of 30 leaves 18.
        // A hang-up that seems to lie in the future counts as now, so the whole delay is waited.
        const Micros since = std::clamp<Micros>(
            now - *page.hungUpAt, 0, static_cast<Micros>(settings_.pagerDelay * 1e6) + 1);
        page.delayBegun = true;
        page.delayStart = rt_.platform.monotonic() - since;
        const float reading =
            rt_.clock.steadySecondsOfDay() - static_cast<float>(static_cast<double>(since) / 1e6);
        // The readings start again at midnight: at reading 4, a hang-up 10 seconds ago gives -6,
        // which becomes 86394.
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

// A page that was cut or taken up goes before any waiting retry. Only a retry is announced as
// begun here, and its retryAt is emptied because it no longer waits.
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
    const bool alarm = page.kind == Page::Kind::alarm;
    if (modem_.dialMode == DialMode::oneString)
        return alarm ? PageRoute::oneStringAlarm : PageRoute::oneStringCall;
    return alarm ? PageRoute::alarm : PageRoute::call;
}

// `page` refers into page_, so it is good only until endTry moves the page out. running_ tells
// endUnmade whether the page is in hand or waiting between runs.
void Paging::run() {
    Page& page = *page_;
    running_ = true;
    try {
        while (page.step != PageStep::done) {
            const PageStepRow& row = rowOf(page.step);
            // A row that sends or waits on the pager's call and finds it
            // gone, at its start or once it is over, was cut by a reset.
            if (row.needsHeldCall && !link_.holdsCall()) {
                cutByReset(page, row.step);
                continue;
            }
            perform(page);
            // perform may already have moved page.step on, so the cut is counted from the row that
            // was run. This also catches the steps that return without moving on because the call
            // went.
            if (row.needsHeldCall && !link_.holdsCall()) cutByReset(page, row.step);
        }
    } catch (const LineLost&) {
        running_ = false;
        const PageStep cutIn = page.step;
        // Cut in the code, the page goes back to its dial; cut in the closing hang-ups, it is
        // done, and its try is ended below before the exception goes on.
        page.step = resumeAt(cutIn, rowOf(cutIn).afterLoss, routeOf(page));
        rt_.platform.logEvent(
            pageEvent("page-cut", page, {{"step", rowOf(cutIn).name}, {"cause", "loss"}}));
        // Only the pager delay goes on while the modem is away; a return
        // delay's figure would stand still.
        if (page.step != PageStep::pagerDelay)
            rt_.console.writeLineAt(countdownWipe.row, countdownWipe.col, "    ");
        // Tells showWhileAway that a pager delay is running and its figure may be kept up to date.
        figureShown_ = page.step == PageStep::pagerDelay && page.delayBegun;
        if (page.step == PageStep::done) endTry(page);
        throw;
    }
    running_ = false;
    endTry(page);
}

void Paging::cutByReset(Page& page, PageStep from) {
    rt_.platform.logEvent(
        pageEvent("page-cut", page, {{"step", rowOf(from).name}, {"cause", "reset"}}));
    page.step = resumeAt(from, rowOf(from).afterReset, routeOf(page));
    // The first three cuts dial again; the fourth fails the try and leaves by way of the single
    // hang-up. The count starts anew with each try.
    if (page.step != PageStep::dial || ++page.resetCuts <= redialsAfterReset) return;
    rt_.platform.logEvent(
        pageEvent("page-abandoned", page, {{"dials", std::to_string(page.resetCuts)}}));
    page.tryFailed = true;
    page.reason = "abandoned";
    page.step = PageStep::failedHangUp;
}

// The page is over, or its try: made, failed with another try to come,
// or failed after its last.
void Paging::endTry(Page& page) {
    // Moved out before page_ is emptied, because `page` refers to what page_ holds; callers must
    // not touch `page` afterwards.
    Page over = std::move(page);
    page_.reset();
    const Micros now = rt_.platform.now();
    // With two retries allowed, tries 1 and 2 may be followed by another and try 3 is the last. A
    // test page gets no second try.
    if (over.tryFailed && over.tryNumber <= modem_.pageRetries && !over.test) {
        ++over.tryNumber;
        over.tryFailed = false;
        over.resetCuts = 0;
        over.step = PageStep::redial;
        // Kept on two clocks: retryAt is the wall-clock time that takeUp reads, retryDue the
        // monotonic time this run waits by.
        over.retryAt = now + modem_.pageRetryDelay * 1'000'000LL;
        over.retryDue = rt_.platform.monotonic() + modem_.pageRetryDelay * 1'000'000LL;
        rt_.platform.logEvent(pageEvent("page-retry", over,
                                        {{"try", std::to_string(over.tryNumber)},
                                         {"reason", over.reason},
                                         {"delay", std::to_string(modem_.pageRetryDelay)}}));
        // No sorting is needed: the delay is the same for each retry, so the newest is due last.
        retries_.push_back(over);
        tell(Event::retryWaits, over);
        return;
    }
    last_ = PageResult{over.kind, over.number, !over.tryFailed,
                       over.tryFailed ? over.reason : std::string(), now};
    LogEvent end = pageEvent("page-end", over, {{"result", over.tryFailed ? "failed" : "sent"}});
    if (over.tryFailed) end.fields.emplace_back("reason", over.reason);
    if (over.tryNumber > 1) end.fields.emplace_back("tries", std::to_string(over.tryNumber));
    rt_.platform.logEvent(end);
    tell(Event::ended, over);
}

// Logs each page still waiting as failed. A page cut between runs comes first, before the retries;
// one that is being run gets no line here.
void Paging::endUnmade() {
    std::vector<Page> unmade = std::move(retries_);
    retries_.clear();
    if (page_ && !running_) unmade.insert(unmade.begin(), *page_);
    page_.reset();
    for (const Page& page : unmade)
        rt_.platform.logEvent(
            pageEvent("page-end", page, {{"result", "failed"}, {"reason", "cut"}}));
}

// Three clocks, each with its own use: the reading drives the figure on the screen, the monotonic
// time shows a very long absence, and the wall clock lets takeUp work out what is left.
void Paging::beginDelay(Page& page) {
    page.delayBegun = true;
    page.delayStartReading = rt_.clock.steadySecondsOfDay();
    page.delayStart = rt_.platform.monotonic();
    page.hungUpAt = rt_.platform.now();
    tell(Event::delayBegun, page);
}

// Readings repeat every day, so an absence of 24 hours and 5 seconds would look like 5 seconds.
// The monotonic clock settles what is longer than half a day, the readings the rest.
bool Paging::delayOver(const Page& page) const {
    // A loss longer than the readings' day: over, whatever they say.
    if (rt_.platform.monotonic() - page.delayStart > kMicrosPerDay / 2) return true;
    return Clock::elapsed(page.delayStartReading, rt_.clock.steadySecondsOfDay()) >
           settings_.pagerDelay;
}

// Does one step and sets page.step to the one after it. A step that finds the pager's call gone
// may return with page.step unchanged; run then sees the lost call and makes the cut.
void Paging::perform(Page& page) {
    const bool call = page.kind == Page::Kind::call;
    const PageRoute route = routeOf(page);
    const PageStep next = nextOf(page.step, route);
    switch (page.step) {
        case PageStep::hangUp:
            if (!call) showCaption(alarmCaption);
            send(commands.hangUpCommand);
            // A test page is made at once.
            if (call && !page.test) beginDelay(page);
            // The table sends a call page on to its pager delay; a test page skips that and dials.
            page.step = page.test ? PageStep::dial : next;
            return;
        case PageStep::pagerDelay:
            // Cut in its hang-up, the page counts the whole delay from now.
            if (!page.delayBegun) beginDelay(page);
            showCaption(countingCaption);
            // After a loss the delay may have run out while the modem was away. Otherwise the
            // count goes on from its first start, so the time away is not waited twice.
            if (delayOver(page))
                rt_.console.writeLineAt(countdownWipe.row, countdownWipe.col, "    ");
            else
                countDownFrom(page.delayStartReading, settings_.pagerDelay);
            figureShown_ = false;
            page.step = next;
            return;
        case PageStep::redial:
            showCaption(call ? callingCaption : alarmCaption);
            send(commands.hangUpCommand);
            page.step = next;
            return;
        case PageStep::dial: {
            if (call) {
                config_.showExitNotice();
                showCaption(callingCaption);
            } else {
                showCaption(alarmCaption);
            }
            const bool oneString = modem_.dialMode == DialMode::oneString;
            // A modem that sends the tones first answers the one dial string
            // once they are out; one that answers when the far end does,
            // before them (the hold then waits for them).
            const auto dialed =
                oneString
                    ? link_.dialPager(oneDialString(page),
                                      ReplyWaiter::replyTimeout + secondsPerPause * commands.pauses,
                                      [&] {
                                          if (call) showCaption(sendingCaption);
                                      })
                    : link_.dialPager(commands.dialPagerCommand);
            // Tested before the reply: a reset during the dial sends the page back to dial again,
            // while another reply fails the try and uses up one of its retries.
            if (dialed.cut) return cutByReset(page, PageStep::dial);
            if (dialed.reply != Reply::ok) {
                page.tryFailed = true;
                // Kept for endTry, which logs it with the retry or with the page's end.
                page.reason = reasonName(dialed.reply);
                page.step = *rowOf(PageStep::dial).notOk;
                return;
            }
            page.step = next;
            return;
        }
        case PageStep::resultSet:
            // With the call gone nothing is sent, so no reply may be awaited. The step still moves
            // on, but run finds the call missing and goes back to the dial.
            if (link_.sendOnHeldCall(commands.resultSetCommand)) replies_.awaitReply();
            page.step = next;
            return;
        case PageStep::returnDelay:
            countDown(static_cast<float>(settings_.returnDelay));
            page.step = next;
            return;
        case PageStep::code:
            if (call) showCaption(sendingCaption);
            if (!link_.sendOnHeldCall(codeCommand(page)))
                return;  // the reset is seen by the runner
            replies_.awaitReply();
            // A reset in the code's reply wait may have come before the
            // digits reached the pager: made again, twice rather than never.
            if (!link_.holdsCall()) return;
            page.step = next;
            // Told only once the reply is in and the call is still held, so a code that has to be
            // sent again is not announced early.
            tell(Event::codeSent, page);
            return;
        case PageStep::hold: {
            // The pauses and the digits after the answer, and a second more,
            // before the first hang-up can cut them off.
            const float held = static_cast<float>(secondsPerPause * commands.pauses) +
                               digitSeconds * static_cast<float>(codeDigits(page).size()) + 1.0f;
            // With 3 pauses and 11 code digits the hold is 6 + 2.2 + 1 = 9.2 seconds.
            rt_.waitElapsed(rt_.clock.steadySecondsOfDay(), held);
            if (!link_.holdsCall()) return;
            page.step = next;
            tell(Event::codeSent, page);
            return;
        }
        case PageStep::hangUps:
            // The page counts as made by now: a loss in either hang-up ends it as sent, without
            // another dial.
            send(commands.hangUpCommand);
            send(commands.hangUpCommand);
            page.step = next;
            return;
        case PageStep::failedHangUp:
            send(commands.hangUpCommand);
            page.step = next;
            return;
        case PageStep::done:
            return;
    }
}

// Call code 1, caller 5551234 and end code # give "15551234#". The hold is timed by the length of
// this string, so it must match what the dial string carries.
std::string Paging::codeDigits(const Page& page) const {
    if (page.kind == Page::Kind::alarm)
        return settings_.alarmCode + settings_.returnNumber + settings_.pagerEndCode;
    return settings_.callCode +
           (page.callerDigits.empty() ? settings_.returnNumber : page.callerDigits) +
           settings_.pagerEndCode;
}

// The commands built beforehand carry the return number; only a page with the caller's own digits
// needs one put together here.
std::string Paging::codeCommand(const Page& page) const {
    if (page.kind == Page::Kind::alarm) return commands.alarmPageCommand;
    if (page.callerDigits.empty()) return commands.callPageCommand;
    return std::string(dialPrefix) + codeDigits(page) + ";";
}

// One string for the whole page: the pager's number, the commas that wait for it to answer, then
// the code. The commas must be as many as the dial's time limit and the hold reckon with.
std::string Paging::oneDialString(const Page& page) const {
    if (page.kind == Page::Kind::alarm) return commands.alarmPageString;
    if (page.callerDigits.empty()) return commands.callPageString;
    return std::string(dialPrefix) + settings_.pagerNumber +
           std::string(static_cast<std::size_t>(commands.pauses), ',') + codeDigits(page) + ";";
}

// Keeps the pager delay's figure going while run is not in charge. Returns when it next needs
// calling, or kForever when there is nothing to show; once the delay is over it wipes the figure
// and clears figureShown_, so the wipe happens once.
Micros Paging::showWhileAway() {
    if (!page_ || page_->step != PageStep::pagerDelay || !page_->delayBegun || !figureShown_)
        return kForever;
    auto& con = rt_.console;
    const float start = page_->delayStartReading;
    const float seconds = settings_.pagerDelay;
    if (delayOver(*page_)) {
        // The cursor's place is copied out before anything is written, since the writing moves it.
        const Frame& f = con.frame();
        const int row = f.cursorRow, col = f.cursorCol, visible = f.cursorVisible ? 1 : 0;
        con.writeLineAt(countdownWipe.row, countdownWipe.col, "    ");
        con.moveCursor(row, col, visible);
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
    // The same test as in countDownFrom, so the figure changes at the same moments whether the
    // modem is there or away.
    return rt_.clock.monotonicOf(
        Clock::firstMomentWhere(rt_.clock.steadyMicros(), 5'000'000, [&](float reading) {
            float e = Clock::elapsed(start, reading);
            return e > seconds || std::nearbyint(seconds - e) != remaining;
        }));
}

}  // namespace talvex
