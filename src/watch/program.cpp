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
      ringings(rt, modemOptions),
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
// Every way out of a run, the watch's or the test page's, unwinds to here.
// A lost modem that nothing took up ends it as failed, logged with
// `lostWhy` as the exit's reason.
int Program::runToEnd(const char* lostWhy, const std::function<void()>& body) {
    try {
        try {
            body();
        } catch (const LineLost&) {
            rt.endProgram(logExit(1, lostWhy, "error", "the modem is gone"));
        } catch (const FatalError& e) {
            endWithError(e);
        } catch (const EndRequested& e) {
            rt.endProgram(logExit(128 + e.signal, "signal", "signal", signalName(e.signal)));
        }
    } catch (const ProgramEnd& end) {
        return end.status;
    }
    // Each body ends in endProgram, which never returns.
    return 1;
}

int Program::run() {
    return runToEnd("error", [this] {
        startUp();
        monitorLoop();
        exitFromWatch();
    });
}

void Program::logSettings() {
    LogEvent event{"settings", {}};
    for (const FormField& field : formFields)
        event.fields.emplace_back(field.key, entryText(settings, field.entry));
    rt.platform.logEvent(event);
}

int Program::logExit(int status, const char* why, const char* key, std::string value) {
    rt.platform.reportEnding();
    // Pages not made by the end of the run: without a state file for the
    // next run to take them up, they have failed.
    if (!options_.stateChanged) paging.endUnmade();
    recovery.logUnwrittenRepeats();
    if (options_.exitStatus) status = options_.exitStatus(status);
    LogEvent event{"exit", {{"status", std::to_string(status)}, {"why", why}}};
    // The error a run ends with, for a test page to say on standard error.
    if (key != nullptr && std::string_view(key) == "error" && testPageProblem_.empty())
        testPageProblem_ = value;
    if (key != nullptr) event.fields.emplace_back(key, std::move(value));
    rt.platform.logEvent(event);
    return status;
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
    // With caller ID on, a RING is a modem result, never caller text, and a
    // ringing is one call: its later RINGs are not, and a report can tell
    // a new one.
    const bool rang = callers.on() ? watchRings_.scan(chunk) > 0
                                   : watch.ringBuffer.find(ringReply) != std::string::npos;
    if (rang || (callers.on() && ringings.begunByReport())) {
        if (callers.on() && rang && ringings.claimed()) {
            watch.ringBuffer.clear();
            return;
        }
        onCallDetected();
    } else if (watch.ringBuffer.size() > WatchState::ringBufferLimit) {
        watch.ringBuffer.erase(0, watch.ringBuffer.size() - 3);
    }
}

// A ring while a page runs is read as reply text and never counted; the
// ringings tell whose it is.
void Program::onArrival(std::string_view bytes) {
    ringings.onArrival(bytes, paging.running() ? &*paging.page() : nullptr);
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
    // The count a state file can hold, and no more: the calls past it are
    // the last one again, said once.
    if (watch.callCount < kMostCalls)
        ++watch.callCount;
    else if (!countedUp_) {
        countedUp_ = true;
        rt.platform.logEvent({"calls-counted-up", {{"count", std::to_string(kMostCalls)}}});
    }
    ringings.callTaken(watch.callCount);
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
    std::string callerDigits;
    try {
        if (callers.on()) callerDigits = takeCaller();
    } catch (const LineLost&) {
        // Lost while its caller was awaited: its page waits for the modem,
        // as one cut by a loss does, with the return number.
        if (watch.callCount <= 6) {
            rt.platform.logEvent({"page-begin", pageLogFields(callPage(watch.callCount))});
            paging.takeUp(callPage(watch.callCount));
        }
        throw;
    }
    if (watch.callCount > 6) {
        reportStatus();
        return;
    }
    Page page = callPage(watch.callCount);
    rt.platform.logEvent({"page-begin", pageLogFields(page)});
    if (!modemOptions.pageCaller) callerDigits.clear();
    if (callerDigits.size() > Page::maxCallerDigits) {
        rt.platform.logEvent({"caller-not-paged",
                              {{"number", std::to_string(watch.callCount)},
                               {"digits", std::to_string(callerDigits.size())},
                               {"why", "longer than " + std::to_string(Page::maxCallerDigits) +
                                           " digits: the return number is paged"}}});
        callerDigits.clear();
    }
    page.callerDigits = std::move(callerDigits);
    paging.pageForCall(std::move(page));
}

// A call's page, with its caller as the call's row has it (once its
// report is in), for the page's events.
Page Program::callPage(int number) const {
    Page page{Page::Kind::call, number};
    if (number >= 1 && number <= static_cast<int>(state_.calls.size())) {
        const RunState::CallRow& row = state_.calls[static_cast<std::size_t>(number - 1)];
        page.caller = row.caller;
        page.callerName = row.callerName;
    }
    return page;
}

std::string Program::takeCaller() {
    LogEvent event{"call", {{"number", std::to_string(watch.callCount)}}};
    CallerIdReport report;
    try {
        const auto known = ringings.reportOfMissed();
        report = known ? *known : callers.awaitReport(watchRings_);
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

void Program::exitFromWatch() {
    // The end has begun, though the modem's reset may take a while.
    rt.platform.reportEnding();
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
    rt.endProgram(logExit(0, "esc"));
}

void Program::onEscapeKey() {
    rt.serial.stopReportingLoss();
    frame.clearInterior();
    frame.showSplash();
    frame.playTones();
    rt.console.moveCursor(restLine.row, restLine.col, 1);
    rt.endProgram(logExit(0, "esc"));
}

void Program::endWithError(const FatalError& e) {
    // An error that no handler takes: its message and where it arose, from
    // column 1 of the next row. Ended by a failure, the program says so in
    // its exit status.
    rt.redrawWhileWaiting = nullptr;
    rt.console.lineEnd();
    const std::string message = std::string(errorMessage(e.number)) + " in " + e.where;
    rt.console.writeLine(message);
    rt.endProgram(logExit(1, "error", "error", message));
}

}  // namespace talvex
