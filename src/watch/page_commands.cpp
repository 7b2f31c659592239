// What each step of a page sends and how it ended, as the runner of
// paging.cpp asks it; the dial texts, and the one dial string's pauses and
// wait.
#include <algorithm>
#include <cmath>

#include "modem/commands.h"
#include "modem/modem_link.h"
#include "modem/reply_waiter.h"
#include "screen/config_screen.h"
#include "screen/places.h"
#include "services/runtime.h"
#include "shared/settings.h"
#include "watch/paging.h"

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
        if (dialed.reply == Reply::ok) return StepOutcome::ok;
        page.reason = reasonName(dialed.reply);
        return StepOutcome::notOk;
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

}  // namespace talvex
