// The pages, call and alarm, and the on-screen countdown they share. One
// runner makes every page: it walks the steps of page_steps.h, each command
// through the paced sender and followed by a reply wait. Whatever the modem
// answers, the page goes on to its end; a loss of the modem or a reset of
// it cuts the page, which is then made again from the step its table row
// names, and never sends its code on a call it did not dial.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "modem/modem_options.h"
#include "seam/platform.h"
#include "watch/page_steps.h"

namespace talvex {

class Runtime;
struct Settings;
class ModemLink;
class ReplyWaiter;
class ConfigScreen;

struct DialCommands {
    std::string alarmPageCommand;
    std::string dialPagerCommand;
    std::string callPageCommand;
    std::string hangUpCommand;
    std::string resultSetCommand;
    // The one dial string of each page, for modems that cannot send tones
    // on a held call: the pager, a pause for the return delay, the code.
    std::string callPageString;
    std::string alarmPageString;
    int pauses = 0;  // commas in those strings
};

struct Page {
    enum class Kind { call, alarm };
    Kind kind = Kind::call;
    int number = 0;  // the call's number, or the alarm's (1 or 2)
    PageStep step = PageStep::hangUp;
    // The pager delay, from the reply to the first hang-up on: its start as
    // an interval reading (what the countdown counts from) and on the
    // monotonic clock (which does not wrap at midnight).
    bool delayBegun = false;
    float delayStartReading = 0;
    Micros delayStart = 0;
    // The line epoch the latest pager dial went out at.
    long dialEpoch = -1;
    int resetCuts = 0;  // dials cut by a reset of the modem
    // A call page that carries the caller's digits in place of the return
    // number; empty: the return number.
    std::string callerDigits{};
};

class Paging {
public:
    Paging(Runtime& rt, const Settings& settings, const ModemOptions& modem, ModemLink& link,
           ReplyWaiter& replies, ConfigScreen& config)
        : rt_(rt), settings_(settings), modem_(modem), link_(link), replies_(replies), config_(config) {}

    void buildDialCommands();
    // Shows the whole seconds left at row 6 until more than `seconds` have
    // gone by, then wipes the figure.
    void countDown(float seconds);
    // Begin a page and run it to its end, or until a loss cuts it
    // (LineLost goes on to the caller, the page stays pending).
    void pageForCall(int callNumber, std::string callerDigits = {});
    void pageForAlarm(int alarmNumber);
    // A page cut by a loss waits to be made once the modem is back.
    bool pending() const { return page_.has_value(); }
    const std::optional<Page>& page() const { return page_; }
    // Runs the pending page on from where its cut left it.
    void resume();
    // A page under way when an earlier run ended becomes the pending page:
    // a call page from what is left of its delay (`sinceHangUp` after its
    // first hang-up was answered; the whole delay when it never was), an
    // alarm page from its dial.
    void takeUp(Page::Kind kind, int number, std::optional<Micros> sinceHangUp);
    // A page is being run (its commands and waits are under way).
    bool running() const { return running_; }

    // While the modem is away: a pending page's pager delay goes on, and
    // its figure with it. Returns when the figure next changes (monotonic),
    // or kForever.
    Micros showWhileAway();

    // Heard as a page begins, as its first hang-up is answered (its delay
    // begins), and once it is made (its code answered, or cut in the
    // hang-ups after it).
    std::function<void(const Page&)> onPageBegun;
    std::function<void(const Page&)> onDelayBegun;
    // The code's reply wait is over: the page is made, even if its final
    // hang-ups never go out.
    std::function<void(const Page&)> onCodeSent;
    std::function<void(const Page&)> onPageMade;

    DialCommands commands;

private:
    void run();
    void perform(Page& page);
    void cutBack(Page& page, const char* cause);
    void send(const std::string& command);
    void showCaption(const char* caption);
    void beginDelay(Page& page);
    // The countdown from an interval reading `start`.
    void countDownFrom(float start, float seconds);
    bool delayOver(const Page& page) const;
    // The page's code command, and its one dial string.
    std::string codeCommand(const Page& page) const;
    std::string oneDialString(const Page& page) const;

    Runtime& rt_;
    const Settings& settings_;
    const ModemOptions& modem_;
    ModemLink& link_;
    ReplyWaiter& replies_;
    ConfigScreen& config_;
    std::optional<Page> page_;
    bool running_ = false;
    bool figureShown_ = false;  // the pager delay's figure while the modem is away
};

}  // namespace talvex
