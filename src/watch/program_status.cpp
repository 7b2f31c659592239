// What the program tells a supervisor of the run.
#include "shared/page_name.h"
#include "watch/program.h"

namespace talvex {

// The line a supervisor shows of the run (systemctl status): the port
// watched and the calls counted, the page under way, or since when the
// modem is away; before the watch begins only the modem away. Told when it
// changes, at the events that change it.
void Program::reportStatus() {
    const std::string device = rt.serial.devicePath();
    const std::string calls =
        std::to_string(watch.callCount) + (watch.callCount == 1 ? " call" : " calls");
    const std::optional<Page>& page = paging.page();
    const std::string paged = page ? pageName(page->kind, page->number) : std::string();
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
            text += "; " + pageName(next.kind, next.number) + " tries again";
            if (next.retryAt) text += " at " + Clock::timeOfDayTextAt(*next.retryAt).substr(0, 5);
        }
        if (const auto& last = paging.lastResult()) {
            text += "; last page: " + pageName(last->kind, last->number) + ", " +
                    (last->sent ? "sent" : "failed (" + last->reason + ")") + " " +
                    Clock::timeOfDayTextAt(last->at).substr(0, 5);
        }
    }
    if (text == reported_.text) return;
    reported_.text = text;
    rt.platform.reportStatus(text, reported_.watching);
}

}  // namespace talvex
