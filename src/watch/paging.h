// The pages, call and alarm, and the on-screen countdown they share. One
// runner makes every page: it walks the steps of page_steps.h, each command
// through the paced sender and followed by a reply wait, and goes on from
// each step as the table says for how it ended. A dial that is not
// answered "OK", or a call the modem says has ended before its code was
// out, fails the try, which is recorded at once and made again after a
// delay when the settings ask for more tries; any other reply lets the
// page go on. A loss of the modem or a reset of it cuts the page, which is
// then made again from the step its table row names, and never sends its
// code on a call it did not dial.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "seam/platform.h"
#include "shared/modem_options.h"
#include "shared/page.h"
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
    // on a held call: the pager, pauses, the code.
    std::string callPageString;
    std::string alarmPageString;
};

// A page as the log names it, in every event of it: for=call number=N,
// for=alarm alarm=N, or for=test.
std::vector<std::pair<std::string, std::string>> pageLogFields(const Page& page);

class Paging {
public:
    Paging(Runtime& rt, const Settings& settings, const ModemOptions& modem, ModemLink& link,
           ReplyWaiter& replies, ConfigScreen& config)
        : rt_(rt),
          settings_(settings),
          modem_(modem),
          link_(link),
          replies_(replies),
          config_(config) {}

    void buildDialCommands();
    // Shows the whole seconds left at row 6 until more than `seconds` have
    // gone by, then wipes the figure.
    void countDown(float seconds);
    // Begin a page and run it to its end, or until a loss cuts it
    // (LineLost goes on to the caller, the page stays pending), or until
    // its try fails and waits for the next one.
    void pageForCall(Page page);
    void pageForAlarm(int alarmNumber);
    // A call page made at once, without the pager delay.
    void testPage();
    // A page waits to be made now: one a loss cut short, or one taken up,
    // or a failed one whose next try is due.
    bool pending() const;
    // The page under way, or cut and waiting for the modem.
    const std::optional<Page>& page() const { return page_; }
    // Failed pages waiting for their next try, the earliest first.
    const std::vector<Page>& retries() const { return retries_; }
    // When the earliest of them is due (monotonic), or kForever.
    Micros nextRetryDue() const;
    // Runs the pending page on from where its cut left it, or the next try
    // that is due.
    void resume();
    // A page an earlier run left: under way, it becomes the pending page (a
    // call page from what is left of its delay, measured from its hang-up
    // on the wall clock; an alarm page from its dial); a failed one waits
    // for its next try until its time.
    void takeUp(Page page);
    // A page is being run (its commands and waits are under way).
    bool running() const { return running_; }
    // At the end of a run that keeps no state: each page still waiting (for
    // the modem, or for its next try) is logged failed, reason cut.
    void endUnmade();
    // How the last page ended, after its last try.
    const std::optional<PageResult>& lastResult() const { return last_; }

    // While the modem is away: a pending page's pager delay goes on, and
    // its figure with it. Returns when the figure next changes (monotonic),
    // or kForever.
    Micros showWhileAway();

    enum class Event {
        begun,       // a page (or its next try) begins
        delayBegun,  // its first hang-up is answered: hungUpAt is set
        codeSent,    // the code's reply is over: made, even if its hang-ups never go out
        retryWaits,  // the try failed; retries() holds it until its next try
        ended,       // made, or failed after its last try: lastResult()
        over,        // a failed try's hang-up is done: nothing of the page runs now
    };
    // Heard at each of them, with the page as it stands.
    std::function<void(Event, const Page&)> onPage;

    DialCommands commands;

private:
    void start(Page page);
    void run();
    // Sends the step's command and says how it ended.
    StepOutcome perform(Page& page);
    StepOutcome dial(Page& page);
    StepOutcome hold(Page& page);
    // Goes on from a step as the table says for how it ended.
    void follow(Page& page, const PageStepRow& row, StepOutcome outcome);
    // A held call that the step found gone: the modem said so, or a reset.
    StepOutcome callGone() const;
    // A reset took the pager's call away in or before `from`.
    void cutByReset(Page& page, PageStep from);
    // The try failed: it is recorded at once, then its table row goes on.
    void failTry(Page& page, PageStep to, std::string reason);
    // The try is over (made, failed with another to come, or failed after
    // its last): logged and told, once.
    void endTry(Page& page);
    // The page is no longer under way.
    void finish();
    void tell(Event event, const Page& page) {
        if (onPage) onPage(event, page);
    }
    void send(const std::string& command);
    void showCaption(const char* caption);
    void beginDelay(Page& page);
    // The countdown from a steadySecondsOfDay reading `start`; it ends
    // early once `stop` holds.
    void countDownFrom(float start, float seconds, const std::function<bool()>& stop = nullptr);
    // How many commas the one dial string of a page with this code command
    // has; how long its reply may take.
    int pausesFor(const std::string& codeCommand) const;
    long oneStringWait(const Page& page) const;
    bool delayOver(const Page& page) const;
    PageRoute routeOf(const Page& page) const;
    // The page's code command, and its one dial string.
    std::string codeCommand(const Page& page) const;
    std::string oneDialString(const Page& page) const;
    // The digits a page sends: the code, the number, the end code.
    std::string codeDigits(const Page& page) const;

    Runtime& rt_;
    const Settings& settings_;
    const ModemOptions& modem_;
    ModemLink& link_;
    ReplyWaiter& replies_;
    ConfigScreen& config_;
    std::optional<Page> page_;
    std::vector<Page> retries_;
    std::optional<PageResult> last_;
    bool running_ = false;
    bool figureShown_ = false;  // the pager delay's figure while the modem is away
};

}  // namespace talvex
