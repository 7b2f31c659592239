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

constexpr const char* countingCaption = "C O U N T I N G   D O W N";
constexpr const char* callingCaption = "C A L L I N G   P A G E R";
constexpr const char* sendingCaption = " S E N D I N G   C O D E ";
constexpr const char* alarmCaption = "        A L A R M        ";
// A comma of the one dial string pauses the modem this long: its S8, set
// so at every set-up in that mode.
constexpr int secondsPerPause = 2;
// A touch tone and the gap after it, with room to spare, and at the
// quickest a modem sends them.
constexpr float digitSeconds = 0.2f;
constexpr float quickestDigitSeconds = 0.1f;
// A modem waits this long for dial tone before its first digit (S6).
constexpr float dialToneSeconds = 2.0f;

// The touch-tone digits of a dial string.
int digitsIn(const std::string& text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '#' || c == '*';
    }));
}

// What the reply of a command on the held call says: the call ended
// before the command was answered "OK" (or with no "OK" at all).
bool endedBeforeOk(const std::string& reply) {
    const auto ok = reply.find(okReply);
    for (const char* end : callEndReplies)
        if (reply.find(end) < ok) return true;
    return false;
}

LogEvent pageEvent(const char* name, const Page& page,
                   std::initializer_list<std::pair<std::string, std::string>> more) {
    LogEvent event{name, pageLogFields(page)};
    event.fields.insert(event.fields.end(), more.begin(), more.end());
    return event;
}

}  // namespace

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

void Paging::buildDialCommands() {
    const Settings& s = settings_;
    commands.alarmPageCommand =
        std::string(dialPrefix) + s.alarmCode + s.returnNumber + s.pagerEndCode + ";";
    commands.dialPagerCommand = std::string(dialPrefix) + s.pagerNumber + ";";
    commands.callPageCommand =
        std::string(dialPrefix) + s.callCode + s.returnNumber + s.pagerEndCode + ";";
    commands.hangUpCommand = hangUpCommand;
    commands.resultSetCommand = resultSetCommand;
    auto oneString = [&](const std::string& code) {
        return std::string(dialPrefix) + s.pagerNumber +
               std::string(static_cast<std::size_t>(pausesFor(code)), ',') +
               code.substr(std::string(dialPrefix).size());
    };
    commands.callPageString = oneString(commands.callPageCommand);
    commands.alarmPageString = oneString(commands.alarmPageCommand);
}

// The code's first tone must reach the pager no sooner after it answers
// than on a held call, where the result set, the return delay and the
// code command's own characters come between the dial's "OK" and it. A
// modem that answers the dial once its number is out then pauses that
// long; one that answers at the far end's answer sends the pauses after it.
int Paging::pausesFor(const std::string& codeCommand) const {
    auto typed = [](std::size_t characters) {
        return static_cast<float>(characters) * ModemLink::characterGap;
    };
    const float held = typed(std::string(resultSetCommand).size()) + ModemLink::commandPause +
                       static_cast<float>(settings_.returnDelay) + typed(codeCommand.size()) + 0.1f;
    return std::max(1, static_cast<int>(std::ceil(held / secondsPerPause)));
}

// The whole string as a modem that answers once it is out dials it (the
// dial tone, each digit, the pauses), and the reply wait after it.
long Paging::oneStringWait(const Page& page) const {
    const std::string dial = oneDialString(page);
    const float out =
        dialToneSeconds + digitSeconds * static_cast<float>(digitsIn(dial)) +
        static_cast<float>(secondsPerPause * std::count(dial.begin(), dial.end(), ','));
    return ReplyWaiter::replyTimeout + static_cast<long>(std::ceil(out));
}

void Paging::send(const std::string& command) {
    link_.sendCommand(command);
    replies_.awaitReply();
}

void Paging::showCaption(const char* caption) {
    rt_.console.writeLineAt(statusLine.row, statusLine.col, caption);
}

void Paging::countDown(float seconds) { countDownFrom(rt_.clock.steadySecondsOfDay(), seconds); }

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

void Paging::start(Page page) {
    page_ = std::move(page);
    tell(Event::begun, *page_);
    run();
}

void Paging::takeUp(Page page) {
    const Micros now = rt_.platform.now();
    if (page.retryAt) {
        // What is left of its wait; a clock set back cannot make it longer.
        const Micros left =
            std::clamp<Micros>(*page.retryAt - now, 0, modem_.pageRetryDelay * 1'000'000LL);
        page.retryDue = rt_.platform.monotonic() + left;
        page.step = PageStep::redial;
        retries_.push_back(std::move(page));
        std::stable_sort(retries_.begin(), retries_.end(),
                         [](const Page& a, const Page& b) { return a.retryDue < b.retryDue; });
        return;
    }
    page.step = page.kind == Page::Kind::call && page.tryNumber == 1 ? PageStep::pagerDelay
                                                                     : PageStep::dial;
    if (page.step == PageStep::pagerDelay && page.hungUpAt) {
        const Micros since = std::clamp<Micros>(
            now - *page.hungUpAt, 0, static_cast<Micros>(settings_.pagerDelay * 1e6) + 1);
        page.delayBegun = true;
        page.delayStart = rt_.platform.monotonic() - since;
        const float reading =
            rt_.clock.steadySecondsOfDay() - static_cast<float>(static_cast<double>(since) / 1e6);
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
    if (page.step != PageStep::dial || ++page.resetCuts <= redialsAfterReset) return;
    rt_.platform.logEvent(
        pageEvent("page-abandoned", page, {{"dials", std::to_string(page.resetCuts)}}));
    failTry(page, PageStep::failedHangUp, "abandoned");
}

void Paging::failTry(Page& page, PageStep to, std::string reason) {
    page.tryFailed = true;
    page.reason = std::move(reason);
    page.step = to;
    endTry(page);
}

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
    Page over = page;
    const Micros now = rt_.platform.now();
    if (over.tryFailed && over.tryNumber <= modem_.pageRetries && !over.test) {
        ++over.tryNumber;
        over.tryFailed = false;
        over.recorded = false;
        over.resetCuts = 0;
        over.step = PageStep::redial;
        over.retryAt = now + modem_.pageRetryDelay * 1'000'000LL;
        over.retryDue = rt_.platform.monotonic() + modem_.pageRetryDelay * 1'000'000LL;
        rt_.platform.logEvent(pageEvent("page-retry", over,
                                        {{"try", std::to_string(over.tryNumber)},
                                         {"reason", over.reason},
                                         {"delay", std::to_string(modem_.pageRetryDelay)}}));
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

void Paging::endUnmade() {
    std::vector<Page> unmade = std::move(retries_);
    retries_.clear();
    if (page_ && !running_) unmade.insert(unmade.begin(), *page_);
    page_.reset();
    for (const Page& page : unmade)
        rt_.platform.logEvent(
            pageEvent("page-end", page, {{"result", "failed"}, {"reason", "cut"}}));
}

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

StepOutcome Paging::perform(Page& page) {
    const bool call = page.kind == Page::Kind::call;
    switch (page.step) {
        case PageStep::hangUp:
            if (!call) showCaption(alarmCaption);
            send(commands.hangUpCommand);
            return StepOutcome::ok;
        case PageStep::pagerDelay:
            // Counted from the hang-up's reply; cut in its hang-up, the page
            // counts the whole delay from now.
            if (!page.delayBegun) beginDelay(page);
            showCaption(countingCaption);
            if (delayOver(page))
                rt_.console.writeLineAt(countdownWipe.row, countdownWipe.col, "    ");
            else
                countDownFrom(page.delayStartReading, settings_.pagerDelay);
            figureShown_ = false;
            return StepOutcome::ok;
        case PageStep::redial:
            showCaption(call ? callingCaption : alarmCaption);
            send(commands.hangUpCommand);
            return StepOutcome::ok;
        case PageStep::dial:
            return dial(page);
        case PageStep::resultSet:
            if (!link_.sendOnHeldCall(commands.resultSetCommand)) return callGone();
            replies_.awaitReply();
            return StepOutcome::ok;
        case PageStep::returnDelay:
            countDownFrom(rt_.clock.steadySecondsOfDay(), static_cast<float>(settings_.returnDelay),
                          [this] { return !link_.holdsCall(); });
            return StepOutcome::ok;
        case PageStep::code:
            if (call) showCaption(sendingCaption);
            if (!link_.sendOnHeldCall(codeCommand(page))) return callGone();
            replies_.awaitReply();
            // Ended before the code was answered, the call may have cut its
            // digits; after it, a NO CARRIER is the pager hanging up.
            return endedBeforeOk(replies_.replyBuffer) ? StepOutcome::callLost : StepOutcome::ok;
        case PageStep::hold:
            return hold(page);
        case PageStep::hangUps:
            send(commands.hangUpCommand);
            send(commands.hangUpCommand);
            return StepOutcome::ok;
        case PageStep::failedHangUp:
            send(commands.hangUpCommand);
            return StepOutcome::ok;
        case PageStep::done:
            break;
    }
    return StepOutcome::ok;
}

StepOutcome Paging::callGone() const {
    return link_.callEnd() == ModemLink::CallEnd::byModem ? StepOutcome::callLost
                                                          : StepOutcome::reset;
}

StepOutcome Paging::dial(Page& page) {
    const bool call = page.kind == Page::Kind::call;
    if (call) {
        config_.showExitNotice();
        showCaption(callingCaption);
    } else {
        showCaption(alarmCaption);
    }
    if (modem_.dialMode == DialMode::held) {
        const auto dialed = link_.dialPager(commands.dialPagerCommand);
        page.reason = reasonName(dialed.reply);
        return dialed.reply == Reply::ok ? StepOutcome::ok : StepOutcome::notOk;
    }
    // A modem that sends the tones first answers the one dial string once
    // they are out; one that answers when the far end does, before them
    // (the hold then waits for them).
    const std::string dialString = oneDialString(page);
    const auto dialed = link_.dialPager(dialString, oneStringWait(page), [&] {
        if (call) showCaption(sendingCaption);
    });
    if (dialed.reply != Reply::ok) {
        // Its wait covers the whole string: the code may be out.
        page.reason =
            dialed.reply == Reply::timedOut ? "timed-out-after-code" : reasonName(dialed.reply);
        return StepOutcome::notOk;
    }
    const float quickest =
        quickestDigitSeconds * static_cast<float>(digitsIn(dialString)) +
        static_cast<float>(secondsPerPause * std::count(dialString.begin(), dialString.end(), ','));
    page.tonesAfterOk = static_cast<float>(dialed.answeredAfter) / 1e6f < quickest;
    page.answeredAt = rt_.platform.monotonic();
    return StepOutcome::ok;
}

StepOutcome Paging::hold(Page& page) {
    // The pauses and the digits after the answer, and a second more,
    // before the first hang-up can cut them off; over early once the modem
    // says the call has ended.
    const int pauses = pausesFor(codeCommand(page));
    const int digits = static_cast<int>(codeDigits(page).size());
    const float held = static_cast<float>(secondsPerPause * pauses) +
                       digitSeconds * static_cast<float>(digits) + 1.0f;
    const float start = rt_.clock.steadySecondsOfDay();
    auto over = [&](float reading) { return Clock::elapsed(start, reading) > held; };
    for (;;) {
        rt_.checkPoint();
        rt_.serial.reportLoss();
        if (over(rt_.clock.steadySecondsOfDay()) || !link_.holdsCall()) break;
        rt_.idleUntil(rt_.clock.monotonicOf(
            Clock::firstMomentWhere(rt_.clock.steadyMicros(), 5'000'000, over)));
    }
    if (link_.holdsCall() || !page.tonesAfterOk) return StepOutcome::ok;
    // A modem that sends the digits after its "OK": ended before they can
    // all be out, the call has cut them.
    const float quickest = static_cast<float>(secondsPerPause * pauses) +
                           quickestDigitSeconds * static_cast<float>(digits);
    const float ran = static_cast<float>(rt_.platform.monotonic() - page.answeredAt) / 1e6f;
    return ran < quickest ? callGone() : StepOutcome::ok;
}

std::string Paging::codeDigits(const Page& page) const {
    if (page.kind == Page::Kind::alarm)
        return settings_.alarmCode + settings_.returnNumber + settings_.pagerEndCode;
    return settings_.callCode +
           (page.callerDigits.empty() ? settings_.returnNumber : page.callerDigits) +
           settings_.pagerEndCode;
}

std::string Paging::codeCommand(const Page& page) const {
    if (page.kind == Page::Kind::alarm) return commands.alarmPageCommand;
    if (page.callerDigits.empty()) return commands.callPageCommand;
    return std::string(dialPrefix) + codeDigits(page) + ";";
}

std::string Paging::oneDialString(const Page& page) const {
    if (page.kind == Page::Kind::alarm) return commands.alarmPageString;
    if (page.callerDigits.empty()) return commands.callPageString;
    return std::string(dialPrefix) + settings_.pagerNumber +
           std::string(static_cast<std::size_t>(pausesFor(codeCommand(page))), ',') +
           codeDigits(page) + ";";
}

Micros Paging::showWhileAway() {
    if (!page_ || page_->step != PageStep::pagerDelay || !page_->delayBegun || !figureShown_)
        return kForever;
    auto& con = rt_.console;
    const float start = page_->delayStartReading;
    const float seconds = settings_.pagerDelay;
    if (delayOver(*page_)) {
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
    return rt_.clock.monotonicOf(
        Clock::firstMomentWhere(rt_.clock.steadyMicros(), 5'000'000, [&](float reading) {
            float e = Clock::elapsed(start, reading);
            return e > seconds || std::nearbyint(seconds - e) != remaining;
        }));
}

}  // namespace talvex
