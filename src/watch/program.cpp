#include "watch/program.h"

#include <algorithm>

#include "modem/commands.h"
#include "services/errors.h"
#include "screen/places.h"

namespace talvex {

Program::Program(Platform& platform, Credits credits)
    : rt(platform),
      frame(rt, std::move(credits)),
      editors(rt),
      clock(rt),
      config(rt, settings, editors, clock),
      replies(rt),
      link(rt, settings, replies),
      recovery(rt, link, replies),
      paging(rt, settings, link, replies, config),
      callLog(rt, frame.texts, clock, watch),
      alarms(rt, settings, watch, paging) {}

int Program::run() {
    try {
        try {
            startUp();
            monitorLoop();
            exitFromWatch();
        } catch (const FatalError& e) {
            endWithError(e);
        } catch (const EndRequested& e) {
            endSignal_ = e.signal;
            rt.endProgram(128 + e.signal);
        }
    } catch (const ProgramEnd& end) {
        return end.status;
    }
}

void Program::startUp() {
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
    config.enterSettings();
    rt.checkPoint();
    link.startModemLink([this] { recovery.onDeviceError(); });
    paging.buildDialCommands();
    watch.ringBuffer.clear();
    watch.nextAlarm = 1;
    watch.callCount = 0;
    rt.checkPoint();
    rt.traps.keyTrapOff();
    watch.lastKey = rt.console.readKeyNoWait();
}

void Program::monitorLoop() {
    auto& con = rt.console;
    for (;;) {
        rt.checkPoint();
        if (watch.lastKey == "\x1b") return;
        Micros passStart = rt.platform.now();
        int callsBefore = watch.callCount;
        int alarmBefore = watch.nextAlarm;
        con.moveCursor(clockLine.row, clockLine.col, 0);
        clock.makeClockText();
        con.writeLine(clock.clockText);
        con.writeLineAt(statusLine.row, statusLine.col, "A W A I T I N G   C A L L");
        if (rt.step("monitorLoop.bytesWaiting", [&] { return rt.serial.bytesWaiting(); }) != 0) {
            std::string chunk;
            rt.step("monitorLoop.readBytes", [&] { chunk = rt.serial.readBytes(rt.serial.bytesWaiting()); });
            watch.ringBuffer += chunk;
            if (watch.ringBuffer.find(ringReply) != std::string::npos) {
                onCallDetected();
            } else if (watch.ringBuffer.size() > WatchState::ringBufferLimit) {
                watch.ringBuffer.erase(0, watch.ringBuffer.size() - 3);
            }
        }
        alarms.checkAlarm();
        watch.lastKey = con.readKeyNoWait();
        // A pass that paged, or only took a call, leaves its own caption on
        // the status line; the next pass must put the watch back at once.
        bool reacted = watch.callCount != callsBefore || watch.nextAlarm != alarmBefore;
        if (watch.lastKey.empty() && !reacted) idleUntilSomethingChanges(passStart);
    }
}

void Program::idleUntilSomethingChanges(Micros shownAt) {
    // A pass changes nothing until a key or a byte arrives, the clock text
    // moves on from the one shown at `shownAt`, or the next alarm falls due;
    // block until the first of them. A pass that outlasted a change of the
    // clock text (a long recovery), or saw the wall clock go back, does not
    // block at all. The moments are on the wall clock; a step of it ends
    // the wait, and the next pass shows the new time.
    if (!rt.quiet()) return;
    Micros now = rt.platform.now();
    if (now < shownAt) return;
    Micros due = std::min(ClockText::nextChange(shownAt), alarms.nextDueMoment(now));
    rt.sleepUntil(rt.clock.monotonicDeadlineOf(due));
}

void Program::onCallDetected() {
    auto& con = rt.console;
    watch.ringBuffer.clear();
    ++watch.callCount;
    con.writeLineAt(statusLine.row, statusLine.col, "C A L L   D E T E C T E D");
    con.moveCursor(exitNoticeLine.row, exitNoticeLine.col, 0);
    con.consoleWriteLine("\x1b" + std::string(exitNoticeLength, ' '));
    callLog.updateCallLog();
    if (watch.callCount <= 6) paging.pageForCall();
}

void Program::exitFromWatch() {
    frame.clearInterior();
    frame.showSplash();
    link.sendCommand(resetCommand);
    replies.awaitReply();
    rt.step("closeAllChannels", [&] { rt.closeAllChannels(); });
    frame.playTones();
    rt.console.moveCursor(restLine.row, restLine.col, 1);
    rt.endProgram(0);
}

void Program::onEscapeKey() {
    frame.clearInterior();
    frame.showSplash();
    frame.playTones();
    rt.console.moveCursor(restLine.row, restLine.col, 1);
    rt.endProgram(0);
}

void Program::endWithError(const FatalError& e) {
    // An error that no handler takes: its message and where it arose, from
    // column 1 of the next row. Ended by a failure, the program says so in
    // its exit status.
    rt.console.lineEnd();
    rt.console.writeLine(std::string(errorMessage(e.number)) + " in " + e.where);
    rt.endProgram(1);
}

}  // namespace talvex
