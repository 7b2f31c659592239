// The program: one sequence from the banner to the exit, the monitor loop
// in which it spends nearly all its life, and the two ways out. It owns
// every piece of state, so a test can run many programs in one process.
#pragma once

#include <functional>

#include "modem/error_recovery.h"
#include "modem/line_keeper.h"
#include "modem/modem_link.h"
#include "modem/reply_waiter.h"
#include "screen/clock_text.h"
#include "screen/config_screen.h"
#include "screen/field_editors.h"
#include "screen/frame.h"
#include "seam/platform.h"
#include "services/runtime.h"
#include "shared/settings.h"
#include "watch/alarm_schedule.h"
#include "watch/call_log.h"
#include "watch/caller_watch.h"
#include "watch/paging.h"
#include "watch/ring_scanner.h"
#include "watch/ringings.h"
#include "watch/start_options.h"
#include "watch/watch_state.h"

namespace talvex {

class Program {
public:
    explicit Program(Platform& platform, Credits credits = Credits::builtIn(),
                     StartOptions options = {});

    // Runs the whole program; returns the exit status (128 + the signal when
    // a signal ended it).
    int run();
    // A test of the pager instead: the settings from the start options'
    // keys, the modem set up, one call page at once (no pager delay) with
    // the return number, the modem reset, and the line closed. Returns 0
    // when the page was sent, 1 when it failed or the line could not be
    // opened (the port is tried once), 128 + the signal when one ended it.
    int runTestPage();
    // Why the test page ended with status 1, for standard error: the set-up
    // command not answered OK, the failed page, or the error that ended it
    // ("the modem is gone", "Device unavailable"); empty otherwise.
    const std::string& testPageProblem() const { return testPageProblem_; }

    Runtime rt;
    Settings settings;
    ModemOptions modemOptions;
    WatchState watch;
    ScreenFrame frame;
    FieldEditors editors;
    ClockText clock;
    ConfigScreen config;
    ReplyWaiter replies;
    ModemLink link;
    ErrorRecovery recovery;
    LineKeeper keeper;
    Paging paging;
    CallLog callLog;
    AlarmSchedule alarms;
    CallerWatch callers;
    Ringings ringings;

private:
    int runToEnd(const char* lostWhy, const std::function<void()>& body);
    void startUp();
    void monitorLoop();
    void onCallDetected();
    // With caller ID on: the call's report awaited, then logged with the
    // call and shown in its row; the caller's digits for its page.
    std::string takeCaller();
    Page callPage(int number) const;
    Page withCaller(Page page) const;
    void onPage(Paging::Event event, const Page& page);
    void takeUpState(const RunState& state);
    void stateChanged();
    void onArrival(std::string_view bytes);
    void takeInRings();
    void takeUpLineAtStartUp();
    bool takeUpLineOnWatch();
    void idleUntilSomethingChanges(Micros shownAt);
    [[noreturn]] void exitFromWatch();
    [[noreturn]] void onEscapeKey();
    [[noreturn]] void endWithError(const FatalError& e);
    void logSettings();
    void reportStatus();
    // Logs the exit; the status the run ends with (see
    // StartOptions::exitStatus).
    int logExit(int status, const char* why, const char* key = nullptr, std::string value = {});

    // Why --test-page ends with status 1 (for standard error), or empty.
    std::string testPageProblem_;
    StartOptions options_;
    // The watch's RINGs: with caller ID on, modem results only.
    RingScanner watchRings_{callers.on()};
    RunState state_;
    std::optional<RunState> saved_;  // as last handed out
    bool countedUp_ = false;         // the count at its most, said
    // What the supervisor was last told, and of what.
    struct {
        bool watching = false;
        std::string awaySince;  // the time of day the modem went away, while it is
        std::string text;
    } reported_;
};

}  // namespace talvex
