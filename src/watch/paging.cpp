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
    send(commands.hangUpCommand);
    showCaption("C O U N T I N G   D O W N");
    countDown(settings_.pagerDelay);
    config_.showExitNotice();
    showCaption("C A L L I N G   P A G E R");
    send(commands.dialPagerCommand);
    send(commands.resultSetCommand);
    countDown(settings_.returnDelay);
    showCaption(" S E N D I N G   C O D E ");
    send(commands.callPageCommand);
    send(commands.hangUpCommand);
    send(commands.hangUpCommand);
}

void Paging::pageForAlarm() {
    showCaption("        A L A R M        ");
    send(commands.hangUpCommand);
    send(commands.dialPagerCommand);
    send(commands.resultSetCommand);
    countDown(settings_.returnDelay);
    send(commands.alarmPageCommand);
    send(commands.hangUpCommand);
    send(commands.hangUpCommand);
}

}  // namespace talvex
