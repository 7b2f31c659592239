#include "watch/paging.h"

#include <cmath>

#include "modem/commands.h"
#include "modem/modem_link.h"
#include "modem/reply_waiter.h"
#include "screen/config_screen.h"
#include "screen/settings.h"
#include "services/errors.h"
#include "services/runtime.h"
#include "screen/places.h"

namespace talvex {

void Paging::buildDialCommands() {
    const Settings& s = settings_;
    commands.alarmPageCommand =
        std::string(dialPrefix) + s.alarmCode + s.returnNumber + s.pagerEndCode + ";";
    commands.dialPagerCommand = std::string(dialPrefix) + s.pagerNumber + ";";
    commands.callPageCommand =
        std::string(dialPrefix) + s.callCode + s.returnNumber + s.pagerEndCode + ";";
    commands.hangUpCommand = hangUpCommand;
    commands.resultSetCommand = resultSetCommand;
}

void Paging::send(const std::string& command) {
    link_.sendCommand(command);
    replies_.awaitReply();
}

void Paging::showCaption(const char* caption) {
    rt_.console.writeLineAt(statusLine.row, statusLine.col, caption);
}

void Paging::countDown(float seconds) {
    auto& con = rt_.console;
    float start = rt_.clock.intervalReading();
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

void Paging::pageForCall() {
    cut = Cut::call;
    send(commands.hangUpCommand);
    showCaption("C O U N T I N G   D O W N");
    pagerDelayEnd_ = rt_.platform.monotonic() + static_cast<Micros>(settings_.pagerDelay * 1e6);
    countDown(settings_.pagerDelay);
    pagerDelayEnd_ = 0;
    callFromDial();
}

void Paging::resumeCallPage() {
    if (pagerDelayEnd_ != 0) {
        const Micros left = pagerDelayEnd_ - rt_.platform.monotonic();
        if (left > 0) {
            showCaption("C O U N T I N G   D O W N");
            countDown(static_cast<float>(static_cast<double>(left) / 1e6));
        }
        pagerDelayEnd_ = 0;
    }
    callFromDial();
}

void Paging::callFromDial() {
    config_.showExitNotice();
    showCaption("C A L L I N G   P A G E R");
    send(commands.dialPagerCommand);
    send(commands.resultSetCommand);
    countDown(settings_.returnDelay);
    showCaption(" S E N D I N G   C O D E ");
    send(commands.callPageCommand);
    // The code has gone out and its reply wait is over: the page is made.
    // Cut before that, it is made again: twice is better than never.
    cut = Cut::none;
    send(commands.hangUpCommand);
    send(commands.hangUpCommand);
}

void Paging::pageForAlarm() {
    cut = Cut::alarm;
    showCaption("        A L A R M        ");
    send(commands.hangUpCommand);
    alarmFromDial();
}

void Paging::resumeAlarmPage() {
    showCaption("        A L A R M        ");
    alarmFromDial();
}

void Paging::alarmFromDial() {
    send(commands.dialPagerCommand);
    send(commands.resultSetCommand);
    countDown(settings_.returnDelay);
    send(commands.alarmPageCommand);
    cut = Cut::none;
    send(commands.hangUpCommand);
    send(commands.hangUpCommand);
}

}  // namespace talvex
