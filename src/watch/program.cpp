#include "watch/program.h"

#include <algorithm>
#include <cmath>

#include "modem/commands.h"
#include "screen/places.h"
#include "services/errors.h"
#include "shared/form_fields.h"

namespace talvex {

namespace {

// The signals that ask the program to end have these numbers on Linux.
std::string signalName(int signal) {
    switch (signal) {
        case 1:
            return "SIGHUP";
        case 3:
            return "SIGQUIT";
        case 15:
            return "SIGTERM";
        default:
            return std::to_string(signal);
    }
}

// A page as a person names it: "call 3", "alarm 1".
std::string named(Page::Kind kind, int number) {
    return (kind == Page::Kind::call ? "call " : "alarm ") + std::to_string(number);
}

}  // namespace

Program::Program(Platform& platform, Credits credits, StartOptions options)
    : rt(platform),
      modemOptions(options.modem),
      frame(rt, std::move(credits)),
      editors(rt),
      clock(rt),
      config(rt, settings, editors, clock),
      replies(rt),
      link(rt, settings, modemOptions, replies),
      recovery(rt, link, replies),
      keeper(rt, settings, recovery.lastFault),
      paging(rt, settings, modemOptions, link, replies, config),
      callLog(rt, frame.texts, clock, watch),
      alarms(rt, settings, watch, paging),
      callers(rt, modemOptions),
      options_(std::move(options)) {
    paging.onPage = [this](Paging::Event event, const Page& page) { onPage(event, page); };
    rt.serial.arrivalTap = [this](std::string_view bytes) {
        link.hear(bytes);
        onArrival(bytes);
    };
    // While the modem is away, and while it is set up again, a page's pager
    // delay goes on, and its figure with it.
    rt.redrawWhileWaiting = [this] { return keeper.down() ? paging.showWhileAway() : kForever; };
}

int Program::run() {
    try {
        try {
            startUp();
            monitorLoop();
            exitFromWatch();
        } catch (const FatalError& e) {
            endWithError(e);
        } catch (const EndRequested& e) {
            logExit(128 + e.signal, "signal", "signal", signalName(e.signal));
            rt.endProgram(128 + e.signal);
        }
    } catch (const ProgramEnd& end) {
        return end.status;
    }
}

int Program::runTestPage() {
    try {
        try {
            rt.platform.logEvent({"start",
                                  {{"version", kVersion},
                                   {"build", options_.build},
                                   {"settings", options_.settingsSource},
                                   {"test-page", "yes"}}});
            config.setFixedSettings();
            rt.console.typeAheadFirst(options_.settingsKeys);
            config.enterSettings();
            logSettings();
            // A port that cannot be opened is not waited for: the test says so.
            link.startModemLink([this] {
                if (rt.traps.currentErrorNumber() == errDeviceUnavailable) {
                    recovery.lastFault = rt.serial.faultBehind(errDeviceUnavailable);
                    logExit(1, "error", "error", std::string(errorMessage(errDeviceUnavailable)));
                    rt.endProgram(1);
                }
                recovery.onDeviceError();
            });
            paging.buildDialCommands();
            rt.platform.logEvent({"page-begin", {{"for", "test"}}});
            paging.testPage();
            const bool sent = paging.lastResult() && paging.lastResult()->sent;
            link.sendCommand(resetCommand);
            replies.awaitReply();
            rt.step("closeAllChannels", [&] { rt.closeAllChannels(); });
            logExit(sent ? 0 : 1, "test-page");
            rt.endProgram(sent ? 0 : 1);
        } catch (const LineLost&) {
            logExit(1, "test-page", "error", "the modem is gone");
            rt.endProgram(1);
        } catch (const FatalError& e) {
            endWithError(e);
        } catch (const EndRequested& e) {
            logExit(128 + e.signal, "signal", "signal", signalName(e.signal));
            rt.endProgram(128 + e.signal);
        }
    } catch (const ProgramEnd& end) {
        return end.status;
    }
}

void Program::logSettings() {
    const Settings& s = settings;
    auto key = [](FormEntry entry) { return std::string(fieldOf(entry).key); };
    rt.platform.logEvent({"settings",
                          {{key(FormEntry::pagerNumber), s.pagerNumber},
                           {key(FormEntry::pagerEndCode), s.pagerEndCode},
                           {key(FormEntry::returnNumber), s.returnNumber},
                           {key(FormEntry::alarm1), s.alarmTime[1].substr(0, 5)},
                           {key(FormEntry::alarm2), s.alarmTime[2].substr(0, 5)},
                           {key(FormEntry::returnDelay), std::to_string(s.returnDelay)},
                           {key(FormEntry::port), s.comPort},
                           {key(FormEntry::speed), s.baudRate}}});
}

void Program::logExit(int status, const char* why, const char* key, std::string value) {
    // Pages not made by the end of the run: without a state file for the
    // next run to take them up, they have failed.
    if (!options_.stateChanged) paging.endUnmade();
    recovery.logUnwrittenRepeats();
    LogEvent event{"exit", {{"status", std::to_string(status)}, {"why", why}}};
    if (key != nullptr) event.fields.emplace_back(key, std::move(value));
    rt.platform.logEvent(event);
}

void Program::startUp() {
    rt.platform.logEvent({"start",
                          {{"version", kVersion},
                           {"build", options_.build},
                           {"settings", options_.settingsSource}}});
    // A matching Esc from here until the watch begins ends the program at
    // the next check point, whatever it is doing.
    rt.traps.defineKeyTrap(0, 1);
    rt.traps.keyTrapOn();
    rt.traps.setKeyTrapHandler([this] { onEscapeKey(); });
    rt.random.seedRandom(rt.clock.secondsSinceMidnight());
    config.setFixedSettings();
    frame.buildFrameTexts();
    frame.drawFrame();
    rt.checkPoint();
    frame.showSplash();
    frame.playTones();
    frame.clearInterior();
    rt.checkPoint();
    config.showConfigScreen();
    config.showExitNotice();
    rt.console.typeAheadFirst(options_.settingsKeys);
    config.enterSettings();
    logSettings();
    if (options_.settingsAccepted) options_.settingsAccepted(settings);
    rt.checkPoint();
    try {
        link.startModemLink([this] { recovery.onDeviceError(); });
    } catch (const LineLost&) {
        keeper.onLoss();
        reportStatus();
        takeUpLineAtStartUp();
    }
    paging.buildDialCommands();
    watch.ringBuffer.clear();
    watch.nextAlarm = 1;
    watch.callCount = 0;
    if (options_.resumed) takeUpState(*options_.resumed);
    rt.checkPoint();
    rt.traps.keyTrapOff();
    watch.lastKey = rt.console.readKeyNoWait();
}

void Program::monitorLoop() {
    auto& con = rt.console;
    reported_.watching = true;
    reportStatus();
    for (;;) {
        rt.checkPoint();
        if (watch.lastKey == "\x1b") return;
        Micros passStart = rt.platform.now();
        int callsBefore = watch.callCount;
        int alarmBefore = watch.nextAlarm;
        bool lineBack = false;
        con.moveCursor(clockLine.row, clockLine.col, 0);
        clock.makeClockText();
        con.writeLine(clock.clockText);
        con.writeLineAt(statusLine.row, statusLine.col,
                        keeper.down() ? LineKeeper::awayCaption : "A W A I T I N G   C A L L");
        // While the line is down the passes go on (the clock, the keys),
        // with an opening of the port once a second instead of the reads.
        try {
            if (keeper.down()) {
                lineBack = takeUpLineOnWatch();
            } else {
                // A page a loss cut short, or one an earlier run left under
                // way, is made before anything else.
                if (paging.pending()) {
                    paging.resume();
                    lineBack = true;
                }
                takeInRings();
                alarms.checkAlarm();
            }
        } catch (const LineLost&) {
            keeper.onLoss();
            reportStatus();
        }
        watch.lastKey = con.readKeyNoWait();
        // A pass that paged, or only took a call, leaves its own caption on
        // the status line; the next pass must put the watch back at once.
        bool reacted = watch.callCount != callsBefore || watch.nextAlarm != alarmBefore || lineBack;
        if (watch.lastKey.empty() && !reacted) idleUntilSomethingChanges(passStart);
    }
}

void Program::takeInRings() {
    if (rt.step("monitorLoop.bytesWaiting", [&] { return rt.serial.bytesWaiting(); }) == 0) return;
    std::string chunk;
    rt.step("monitorLoop.readBytes",
            [&] { chunk = rt.serial.readBytes(rt.serial.bytesWaiting()); });
    watch.ringBuffer += chunk;
    callers.noteReceived(chunk);
    if (watch.ringBuffer.find(ringReply) != std::string::npos) {
        // With caller ID on, the RINGs of one call are one call.
        if (callers.sameCall()) {
            watch.ringBuffer.clear();
            return;
        }
        onCallDetected();
    } else if (watch.ringBuffer.size() > WatchState::ringBufferLimit) {
        watch.ringBuffer.erase(0, watch.ringBuffer.size() - 3);
    }
}

// At start-up nothing else can go on meanwhile: wait for the line, set the
// modem up, and begin again if it is lost once more.
void Program::takeUpLineAtStartUp() {
    for (;;) {
        keeper.awaitReturn();
        try {
            rt.console.writeLineAt(initializingLine.row, initializingLine.col,
                                   "I N I T I A L I Z I N G");
            link.setUpModem();
            keeper.onSetUp();
            return;
        } catch (const LineLost&) {
            keeper.onLoss();
            reportStatus();
        }
    }
}

// One opening when it is due; on success the modem is set up anew and a
// page that the loss cut short is made. True once the line is back.
bool Program::takeUpLineOnWatch() {
    if (!keeper.attemptDue()) return false;
    if (!keeper.attemptReopen()) {
        keeper.showLoss();
        return false;
    }
    link.setUpModem();
    keeper.onSetUp();
    reportStatus();
    paging.resume();
    return true;
}

void Program::idleUntilSomethingChanges(Micros shownAt) {
    // A pass changes nothing until a key or a byte arrives, the clock text
    // moves on from the one shown at `shownAt`, the next alarm falls due or,
    // while the line is down, the next opening; block until the first of
    // them. A pass that outlasted a change of the clock text (a long
    // recovery), or saw the wall clock go back, does not block at all. The
    // moments of the clock text and the alarm are on the wall clock; a step
    // of it ends the wait, and the next pass shows the new time.
    if (!rt.quiet()) return;
    Micros now = rt.platform.now();
    if (now < shownAt) return;
    // An alarm is not checked while the line is down.
    Micros shown = std::min(ClockText::nextChange(shownAt),
                            keeper.down() ? kForever : alarms.nextDueMoment(now));
    // Nor is a failed page tried again.
    const Micros retry = keeper.down() ? kForever : paging.nextRetryDue();
    rt.sleepUntil(std::min({rt.clock.monotonicDeadlineOf(shown), keeper.nextAttemptWake(), retry}));
}

void Program::onCallDetected() {
    auto& con = rt.console;
    watch.ringBuffer.clear();
    ++watch.callCount;
    // With caller ID on, the call is logged once its caller is known.
    if (!callers.on())
        rt.platform.logEvent({"call", {{"number", std::to_string(watch.callCount)}}});
    con.writeLineAt(statusLine.row, statusLine.col, "C A L L   D E T E C T E D");
    con.moveCursor(exitNoticeLine.row, exitNoticeLine.col, 0);
    con.consoleWriteLine("\x1b" + std::string(exitNoticeLength, ' '));
    state_.callCount = watch.callCount;
    if (auto row = callLog.updateCallLog()) state_.calls.push_back(*row);
    // Kept from its first RING, with its page: a restart while its caller
    // is awaited still pages it (with the return number).
    if (watch.callCount <= 6) state_.page = Page{Page::Kind::call, watch.callCount};
    stateChanged();
    // The hang-up of the page waits for the caller's report.
    std::string callerDigits = callers.on() ? takeCaller() : std::string();
    if (watch.callCount > 6) {
        reportStatus();
        return;
    }
    rt.platform.logEvent(
        {"page-begin", {{"for", "call"}, {"number", std::to_string(watch.callCount)}}});
    if (!modemOptions.pageCaller) callerDigits.clear();
    // No telephone number is longer; a longer one would make a command
    // that modems refuse, and the page would be lost.
    if (callerDigits.size() > maxCallerDigits) {
        rt.platform.logEvent({"caller-not-paged",
                              {{"number", std::to_string(watch.callCount)},
                               {"digits", std::to_string(callerDigits.size())},
                               {"why", "longer than 15 digits: the return number is paged"}}});
        callerDigits.clear();
    }
    paging.pageForCall(watch.callCount, callerDigits);
}

std::string Program::takeCaller() {
    LogEvent event{"call", {{"number", std::to_string(watch.callCount)}}};
    CallerIdReport report;
    try {
        report = callers.awaitReport();
    } catch (const LineLost&) {
        event.fields.emplace_back("caller", "unknown");
        rt.platform.logEvent(event);
        throw;
    }
    event.fields.emplace_back("caller", CallerWatch::logName(report));
    if (!report.name.empty()) event.fields.emplace_back("name", report.name);
    rt.platform.logEvent(event);
    // Kept with its row, which the state hands out with the page's first
    // change (or the call's own, past the sixth).
    if (!state_.calls.empty() && state_.calls.back().number == watch.callCount) {
        state_.calls.back().caller = CallerWatch::logName(report);
        state_.calls.back().callerName = report.name;
        callLog.showCaller(state_.calls.back(), CallerWatch::panelText(report));
    }
    return CallerWatch::digitsOf(report);
}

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
    if (event == Paging::Event::retryWaits || event == Paging::Event::ended) logMissedCall();
    stateChanged();
    if (event != Paging::Event::delayBegun && event != Paging::Event::codeSent) reportStatus();
}

// The line a supervisor shows of the run (systemctl status): the port
// watched and the calls counted, the page under way, or since when the
// modem is away; before the watch begins only the modem away. Told when it
// changes, at the events that change it.
void Program::reportStatus() {
    const std::string device = rt.serial.devicePath();
    const std::string calls =
        std::to_string(watch.callCount) + (watch.callCount == 1 ? " call" : " calls");
    const std::optional<Page>& page = paging.page();
    const std::string paged = page ? named(page->kind, page->number) : std::string();
    std::string text;
    if (keeper.down()) {
        if (reported_.awaySince.empty())
            reported_.awaySince = rt.clock.timeOfDayText().substr(0, 5);
        text = "the modem on " + device + " is away since " + reported_.awaySince;
        if (!reported_.watching)
            text = "starting: " + text;
        else
            text += ", " + calls + (page ? ", the page for " + paged + " waits for it" : "");
    } else {
        reported_.awaySince.clear();
        if (!reported_.watching) return;
        text = page ? "paging for " + paged : "watching " + device + ", " + calls;
    }
    // While it watches: a failed page waiting for its next try, and how the
    // last page ended.
    if (reported_.watching && !keeper.down() && !page) {
        if (!paging.retries().empty()) {
            const Page& next = paging.retries().front();
            text += "; " + named(next.kind, next.number) + " tries again";
            if (next.retryAt) text += " at " + Clock::timeOfDayTextAt(*next.retryAt).substr(0, 5);
        }
        if (const auto& last = paging.lastResult()) {
            text += "; last page: " + named(last->kind, last->number) + ", " +
                    (last->sent ? "sent" : "failed (" + last->reason + ")") + " " +
                    Clock::timeOfDayTextAt(last->at).substr(0, 5);
        }
    }
    if (text == reported_.text) return;
    reported_.text = text;
    rt.platform.reportStatus(text, reported_.watching);
}

// Handed out after each change and at no other time.
void Program::stateChanged() {
    if (!options_.stateChanged || (saved_ && *saved_ == state_)) return;
    saved_ = state_;
    options_.stateChanged(state_);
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
            paging.takeUp(*page);
            event.fields.emplace_back("page", named(page->kind, page->number));
        } else {
            state_.page.reset();
        }
    }
    for (const Page& retry : state.retries) {
        paging.takeUp(retry);
        event.fields.emplace_back(
            "retry", named(retry.kind, retry.number) + " try " + std::to_string(retry.tryNumber));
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

// A ring while a page runs is read as reply text and never counted; the
// log keeps it, so that the missed call is known.
void Program::onArrival(std::string_view bytes) {
    if (!paging.running()) {
        ringsDuringPage_.reset();
        logMissedCall();
        return;
    }
    const Page& page = *paging.page();
    const Micros now = rt.platform.monotonic();
    if (missed_.open && !missed_.logged) {
        missed_.text.append(bytes);
        if (missed_.text.size() > MissedCall::textLimit)
            missed_.text.erase(0, missed_.text.size() - MissedCall::textLimit);
    }
    for (int n = ringsDuringPage_.scan(bytes); n > 0; --n) {
        rt.platform.logEvent({"ring-during-page", pageLogFields(page)});
        // The RINGs of one call come a few seconds apart.
        const bool sameCall = missed_.open && now - missed_.lastRing < CallerWatch::sameCallWindow;
        if (!sameCall) {
            logMissedCall();
            // A report may come before the first RING.
            missed_ = MissedCall{true, false, now, std::string(bytes)};
        } else if (callers.on()) {
            // The second RING: the report, if any, came before it.
            logMissedCall();
        }
        missed_.lastRing = now;
    }
    if (missed_.open && !missed_.logged && callers.on() && parseCallerId(missed_.text).complete)
        logMissedCall();
}

// A call that rang while a page ran, logged once, with its caller where
// caller ID is on and the report came.
void Program::logMissedCall() {
    if (!missed_.open || missed_.logged) return;
    missed_.logged = true;
    LogEvent event{"missed-call", {}};
    if (callers.on()) {
        const CallerIdReport report = parseCallerId(missed_.text);
        event.fields.emplace_back("caller", CallerWatch::logName(report));
        if (!report.name.empty()) event.fields.emplace_back("name", report.name);
    }
    rt.platform.logEvent(event);
    missed_.text.clear();
}

void Program::exitFromWatch() {
    // The banner of the way out: nothing moves on it any more.
    rt.redrawWhileWaiting = nullptr;
    rt.serial.stopReportingLoss();
    frame.clearInterior();
    frame.showSplash();
    try {
        link.sendCommand(resetCommand);
        replies.awaitReply();
    } catch (const LineLost&) {
        // No modem to reset: nothing is sent to it.
        rt.traps.periodicTrapOff();
    }
    rt.step("closeAllChannels", [&] { rt.closeAllChannels(); });
    frame.playTones();
    rt.console.moveCursor(restLine.row, restLine.col, 1);
    logExit(0, "esc");
    rt.endProgram(0);
}

void Program::onEscapeKey() {
    rt.serial.stopReportingLoss();
    frame.clearInterior();
    frame.showSplash();
    frame.playTones();
    rt.console.moveCursor(restLine.row, restLine.col, 1);
    logExit(0, "esc");
    rt.endProgram(0);
}

void Program::endWithError(const FatalError& e) {
    // An error that no handler takes: its message and where it arose, from
    // column 1 of the next row. Ended by a failure, the program says so in
    // its exit status.
    rt.redrawWhileWaiting = nullptr;
    rt.console.lineEnd();
    const std::string message = std::string(errorMessage(e.number)) + " in " + e.where;
    rt.console.writeLine(message);
    logExit(1, "error", "error", message);
    rt.endProgram(1);
}

}  // namespace talvex
