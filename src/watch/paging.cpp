#include "watch/paging.h"

#include <algorithm>
#include <cmath>

#include "modem/commands.h"
#include "modem/modem_link.h"
#include "modem/reply_waiter.h"
#include "screen/config_screen.h"
#include "screen/places.h"
#include "shared/settings.h"
#include "services/errors.h"
#include "services/runtime.h"

namespace talvex {
namespace {

constexpr const char* countingCaption = "C O U N T I N G   D O W N";
constexpr const char* callingCaption = "C A L L I N G   P A G E R";
constexpr const char* sendingCaption = " S E N D I N G   C O D E ";
constexpr const char* alarmCaption = "        A L A R M        ";
// A comma of the one dial string pauses the modem this long (its S8).
constexpr int secondsPerPause = 2;

// A page as the log names it, as page-begin and page-end do.
std::vector<std::pair<std::string, std::string>> pageFields(const Page& page) {
    if (page.kind == Page::Kind::call) return {{"for", "call"}, {"number", std::to_string(page.number)}};
    return {{"for", "alarm"}, {"alarm", std::to_string(page.number)}};
}

LogEvent pageEvent(const char* name, const Page& page,
                   std::initializer_list<std::pair<std::string, std::string>> more) {
    LogEvent event{name, pageFields(page)};
    event.fields.insert(event.fields.end(), more.begin(), more.end());
    return event;
}

}  // namespace

void Paging::buildDialCommands() {
    const Settings& s = settings_;
    commands.alarmPageCommand =
        std::string(dialPrefix) + s.alarmCode + s.returnNumber + s.pagerEndCode + ";";
    commands.dialPagerCommand = std::string(dialPrefix) + s.pagerNumber + ";";
    commands.callPageCommand =
        std::string(dialPrefix) + s.callCode + s.returnNumber + s.pagerEndCode + ";";
    commands.hangUpCommand = hangUpCommand;
    commands.resultSetCommand = resultSetCommand;
    const int delay = static_cast<int>(std::lround(s.returnDelay));
    commands.pauses = std::max(1, (delay + secondsPerPause - 1) / secondsPerPause);
    const std::string pause(static_cast<std::size_t>(commands.pauses), ',');
    const std::string pager = std::string(dialPrefix) + s.pagerNumber + pause;
    commands.callPageString = pager + s.callCode + s.returnNumber + s.pagerEndCode + ";";
    commands.alarmPageString = pager + s.alarmCode + s.returnNumber + s.pagerEndCode + ";";
}

void Paging::send(const std::string& command) {
    link_.sendCommand(command);
    replies_.awaitReply();
}

void Paging::showCaption(const char* caption) {
    rt_.console.writeLineAt(statusLine.row, statusLine.col, caption);
}

void Paging::countDown(float seconds) { countDownFrom(rt_.clock.intervalReading(), seconds); }

void Paging::countDownFrom(float start, float seconds) {
    auto& con = rt_.console;
    for (;;) {
        rt_.checkPoint();
        float elapsed = Clock::elapsed(start, rt_.clock.intervalReading());
        con.moveCursor(countdownLine.row, countdownLine.col, 0);
        std::int16_t remaining = rt_.step("countDown", [&] { return toInt16(seconds - elapsed); });
        con.writeNumberLine(remaining);
        if (elapsed > seconds) break;
        rt_.serial.reportLoss();
        // Sleep until the figure changes or the time is up.
        rt_.idleUntil(rt_.clock.monotonicOf(
            Clock::firstMomentWhere(rt_.clock.intervalMicros(), 5'000'000, [&](float reading) {
                float e = Clock::elapsed(start, reading);
                return e > seconds || std::nearbyint(seconds - e) != remaining;
            })));
    }
    con.writeLineAt(countdownWipe.row, countdownWipe.col, "    ");
    con.moveCursor(restLine.row, restLine.col);
}

void Paging::pageForCall(int callNumber, std::string callerDigits) {
    page_ = Page{Page::Kind::call, callNumber};
    page_->callerDigits = std::move(callerDigits);
    if (onPageBegun) onPageBegun(*page_);
    run();
}

void Paging::pageForAlarm(int alarmNumber) {
    page_ = Page{Page::Kind::alarm, alarmNumber};
    if (onPageBegun) onPageBegun(*page_);
    run();
}

void Paging::takeUp(Page::Kind kind, int number, std::optional<Micros> sinceHangUp) {
    Page page{kind, number};
    page.step = kind == Page::Kind::call ? PageStep::pagerDelay : PageStep::dial;
    if (kind == Page::Kind::call && sinceHangUp) {
        const Micros since = std::clamp<Micros>(*sinceHangUp, 0, static_cast<Micros>(settings_.pagerDelay * 1e6) + 1);
        page.delayBegun = true;
        page.delayStart = rt_.platform.monotonic() - since;
        const float reading = rt_.clock.intervalReading() - static_cast<float>(static_cast<double>(since) / 1e6);
        page.delayStartReading = reading < 0 ? reading + 86400.0f : reading;
    }
    page_ = page;
}

void Paging::resume() {
    if (page_) run();
}

void Paging::run() {
    Page& page = *page_;
    running_ = true;
    try {
        while (page.step != PageStep::done) {
            if (rowOf(page.step).onHeldCall && link_.lineEpoch() != page.dialEpoch) {
                cutBack(page, "reset");
                continue;
            }
            perform(page);
        }
    } catch (const LineLost&) {
        running_ = false;
        const PageStep cutIn = page.step;
        page.step = rowOf(cutIn).afterLoss;
        if (page.kind == Page::Kind::alarm && page.step == PageStep::pagerDelay) page.step = PageStep::dial;
        rt_.platform.logEvent(pageEvent("page-cut", page, {{"step", rowOf(cutIn).name}, {"cause", "loss"}}));
        // Only the pager delay goes on while the modem is away; a return
        // delay's figure would stand still.
        if (page.step != PageStep::pagerDelay) rt_.console.writeLineAt(countdownWipe.row, countdownWipe.col, "    ");
        figureShown_ = page.step == PageStep::pagerDelay && page.delayBegun;
        if (page.step == PageStep::done) {
            const Page made = page;
            page_.reset();
            if (onPageMade) onPageMade(made);
        }
        throw;
    }
    running_ = false;
    const Page made = page;
    page_.reset();
    if (onPageMade) onPageMade(made);
}

void Paging::cutBack(Page& page, const char* cause) {
    rt_.platform.logEvent(pageEvent("page-cut", page, {{"step", rowOf(page.step).name}, {"cause", cause}}));
    page.step = PageStep::dial;
    if (++page.resetCuts <= redialsAfterReset) return;
    rt_.platform.logEvent(pageEvent("page-abandoned", page, {{"dials", std::to_string(page.resetCuts)}}));
    page.step = PageStep::done;
}

void Paging::beginDelay(Page& page) {
    page.delayBegun = true;
    page.delayStartReading = rt_.clock.intervalReading();
    page.delayStart = rt_.platform.monotonic();
    if (onDelayBegun) onDelayBegun(page);
}

bool Paging::delayOver(const Page& page) const {
    // A loss longer than the readings' day: over, whatever they say.
    if (rt_.platform.monotonic() - page.delayStart > kMicrosPerDay / 2) return true;
    return Clock::elapsed(page.delayStartReading, rt_.clock.intervalReading()) > settings_.pagerDelay;
}

void Paging::perform(Page& page) {
    const bool call = page.kind == Page::Kind::call;
    switch (page.step) {
        case PageStep::hangUp:
            if (!call) showCaption(alarmCaption);
            send(commands.hangUpCommand);
            if (call) beginDelay(page);
            page.step = call ? PageStep::pagerDelay : PageStep::dial;
            return;
        case PageStep::pagerDelay:
            // Cut in its hang-up, the page counts the whole delay from now.
            if (!page.delayBegun) beginDelay(page);
            showCaption(countingCaption);
            if (delayOver(page)) rt_.console.writeLineAt(countdownWipe.row, countdownWipe.col, "    ");
            else countDownFrom(page.delayStartReading, settings_.pagerDelay);
            figureShown_ = false;
            page.step = PageStep::dial;
            return;
        case PageStep::dial:
            if (call) {
                config_.showExitNotice();
                showCaption(callingCaption);
            } else {
                showCaption(alarmCaption);
            }
            if (modem_.dialMode == DialMode::oneString) {
                // The modem answers once the pager is dialed, the pauses are
                // over and the code has gone out.
                link_.sendCommand(oneDialString(page));
                page.dialEpoch = link_.epochOfLastSend();
                if (call) showCaption(sendingCaption);
                replies_.awaitReply(ReplyWaiter::replyTimeout + secondsPerPause * commands.pauses);
                if (link_.lineEpoch() != page.dialEpoch) return cutBack(page, "reset");
                page.step = PageStep::hangUps;
                if (onCodeSent) onCodeSent(page);
                return;
            }
            link_.sendCommand(commands.dialPagerCommand);
            // Taken before the reply wait, whose recovery would send again.
            page.dialEpoch = link_.epochOfLastSend();
            replies_.awaitReply();
            page.step = PageStep::resultSet;
            return;
        case PageStep::resultSet:
            send(commands.resultSetCommand);
            page.step = PageStep::returnDelay;
            return;
        case PageStep::returnDelay:
            countDown(settings_.returnDelay);
            page.step = PageStep::code;
            return;
        case PageStep::code:
            if (call) showCaption(sendingCaption);
            if (!link_.sendOnHeldCall(codeCommand(page), page.dialEpoch))
                return cutBack(page, "reset");
            replies_.awaitReply();
            // A reset in the code's reply wait may have come before the
            // digits reached the pager: made again, twice rather than never.
            if (link_.lineEpoch() != page.dialEpoch) return cutBack(page, "reset");
            page.step = PageStep::hangUps;
            if (onCodeSent) onCodeSent(page);
            return;
        case PageStep::hangUps:
            send(commands.hangUpCommand);
            send(commands.hangUpCommand);
            page.step = PageStep::done;
            return;
        case PageStep::done:
            return;
    }
}

std::string Paging::codeCommand(const Page& page) const {
    if (page.kind == Page::Kind::alarm) return commands.alarmPageCommand;
    if (page.callerDigits.empty()) return commands.callPageCommand;
    return std::string(dialPrefix) + settings_.callCode + page.callerDigits + settings_.pagerEndCode + ";";
}

std::string Paging::oneDialString(const Page& page) const {
    if (page.kind == Page::Kind::alarm) return commands.alarmPageString;
    if (page.callerDigits.empty()) return commands.callPageString;
    return std::string(dialPrefix) + settings_.pagerNumber + std::string(static_cast<std::size_t>(commands.pauses), ',') +
           settings_.callCode + page.callerDigits + settings_.pagerEndCode + ";";
}

Micros Paging::showWhileAway() {
    if (!page_ || page_->step != PageStep::pagerDelay || !page_->delayBegun || !figureShown_) return kForever;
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
    const float elapsed = Clock::elapsed(start, rt_.clock.intervalReading());
    const std::int16_t remaining = toInt16(seconds - elapsed);
    // Written between the steps of whatever waits; the cursor is put back.
    const Frame& f = con.frame();
    const int row = f.cursorRow, col = f.cursorCol, visible = f.cursorVisible ? 1 : 0;
    con.moveCursor(countdownLine.row, countdownLine.col, 0);
    con.writeNumberLine(remaining);
    con.moveCursor(row, col, visible);
    return rt_.clock.monotonicOf(
        Clock::firstMomentWhere(rt_.clock.intervalMicros(), 5'000'000, [&](float reading) {
            float e = Clock::elapsed(start, reading);
            return e > seconds || std::nearbyint(seconds - e) != remaining;
        }));
}

}  // namespace talvex
