// The run's state as a restart needs it: kept at each event of a page,
// handed out after each change, and taken up from an earlier run.
#include "shared/page_name.h"
#include "watch/program.h"

namespace talvex {

void Program::onPage(Paging::Event event, const Page& page) {
    if (page.test) return;
    const bool alarm = page.kind == Page::Kind::alarm;
    const std::string today = rt.clock.dateText();
    // An alarm is paged on the day of its first try; a later try keeps it.
    auto markDay = [&](bool firstTry, RunState::AlarmOutcome outcome) {
        if (!alarm) return;
        if (firstTry) state_.alarmSentOn[page.number] = today;
        state_.alarmOutcome[page.number] = outcome;
    };
    switch (event) {
        case Paging::Event::begun:
        case Paging::Event::delayBegun:
            state_.page = page;
            break;
        case Paging::Event::codeSent:
            state_.page.reset();
            markDay(page.tryNumber == 1, RunState::AlarmOutcome::sent);
            break;
        case Paging::Event::retryWaits:
            state_.page.reset();
            markDay(page.tryNumber == 2, RunState::AlarmOutcome::retrying);
            if (alarm) alarms.markPaged(page.number);
            break;
        case Paging::Event::ended: {
            state_.page.reset();
            state_.lastPage = paging.lastResult();
            const bool sent = paging.lastResult() && paging.lastResult()->sent;
            markDay(page.tryNumber == 1,
                    sent ? RunState::AlarmOutcome::sent : RunState::AlarmOutcome::failed);
            if (alarm && sent)
                alarms.markSent(page.number);
            else if (alarm)
                alarms.markFailed(page.number);
            break;
        }
        case Paging::Event::over:
            break;
    }
    state_.retries = paging.retries();
    if (event == Paging::Event::retryWaits || event == Paging::Event::ended) ringings.settle();
    stateChanged();
    if (event != Paging::Event::delayBegun && event != Paging::Event::codeSent) reportStatus();
}

// Handed out after each change and at no other time. What changed is on
// the screen first: a save waits for the disk (its syncs), the screen need
// not wait for it; nothing else happens before the save.
void Program::stateChanged() {
    if (!options_.stateChanged || (saved_ && *saved_ == state_)) return;
    saved_ = state_;
    rt.platform.present(rt.console.frame());
    options_.stateChanged(state_);
}

// A call's page taken up, with its caller from the call's row.
Page Program::withCaller(Page page) const {
    if (page.kind != Page::Kind::call) return page;
    const Page known = callPage(page.number);
    page.caller = known.caller;
    page.callerName = known.callerName;
    return page;
}

// The run an earlier one left: its calls on screen and counted on, the
// alarms it paged today marked and not paged again (one paged on an
// earlier day is due again, as in a new run), its page under way made
// again from its dial with what is left of its delay, as the watch begins,
// and its failed pages tried again at their times.
void Program::takeUpState(const RunState& state) {
    state_ = state;
    watch.callCount = state.callCount;
    callLog.showAsBefore(state.callCount, state.calls);
    for (const auto& row : state.calls)
        if (!row.caller.empty()) callLog.showCaller(row, CallerWatch::panelTextOf(row.caller));
    const std::string today = rt.clock.dateText();
    while (watch.nextAlarm <= 2 && state.alarmSentOn[watch.nextAlarm] == today) {
        const RunState::AlarmOutcome outcome = state.alarmOutcome[watch.nextAlarm];
        if (outcome != RunState::AlarmOutcome::retrying)
            rt.console.writeLineAt(watch.nextAlarm + 19, 26,
                                   outcome == RunState::AlarmOutcome::sent ? "SENT" : "FAIL");
        ++watch.nextAlarm;
    }
    LogEvent event{"state-taken-up",
                   {{"calls", std::to_string(state.callCount)},
                    {"next-alarm", std::to_string(watch.nextAlarm)}}};
    if (const auto& page = state.page) {
        // An alarm page is taken up only as the next alarm due: not for an
        // alarm paged today after all, nor ahead of an earlier one; but a
        // later try of one is, since its alarm is paged already.
        if (page->kind == Page::Kind::call || page->number == watch.nextAlarm ||
            page->tryNumber > 1) {
            paging.takeUp(withCaller(*page));
            event.fields.emplace_back("page", pageName(page->kind, page->number));
        } else {
            state_.page.reset();
        }
    }
    for (const Page& retry : state.retries) {
        paging.takeUp(withCaller(retry));
        event.fields.emplace_back("retry", pageName(retry.kind, retry.number) + " try " +
                                               std::to_string(retry.tryNumber));
    }
    rt.platform.logEvent(event);
    // A page taken up begins anew in this run, so that its end follows a
    // beginning for whoever reads the events.
    if (const auto& page = paging.page()) {
        LogEvent begin{"page-begin", pageLogFields(*page)};
        begin.fields.emplace_back("taken-up", "yes");
        rt.platform.logEvent(begin);
    }
}

}  // namespace talvex
