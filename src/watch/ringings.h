// One call per ringing. A telephone line rings on until the caller gives
// up (a RING about every 6 s, whatever the program sends the modem), so a
// call is a ringing: RINGs each less than sameRingingWindow after the one
// before. With caller ID on, a report that follows a later RING of a
// ringing (one past its first) shows that this RING began a new ringing:
// another caller, ringing at once after the first gave up.
//
// Every byte from the modem comes here as it arrives. A ringing the watch
// took for a call belongs to that call; its RINGs during the call's own
// page (or any page) are that call's, logged once (`ring-during-page
// call=N`). A ringing no call was taken for that rings during a page is a
// missed call: `ring-during-page call=missed` at its first RING there, and
// one `missed-call` with its caller once it is known (at once without
// caller ID; with it once the report is complete, at its second RING, or
// when the page is over).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "modem/caller_id.h"
#include "seam/platform.h"
#include "shared/modem_options.h"
#include "shared/page.h"
#include "watch/ring_scanner.h"

namespace talvex {

class Runtime;

class Ringings {
public:
    // A RING this soon after the one before belongs to the same ringing.
    static constexpr Micros sameRingingWindow = 8'000'000;

    Ringings(Runtime& rt, const ModemOptions& options) : rt_(rt), options_(options) {}

    // What the modem sent, as it arrives; `page` is the page running, if any.
    void onArrival(std::string_view bytes, const Page* page);
    // The watch took the ringing of the latest RING for call `number`.
    void callTaken(int number);
    // The latest RING belongs to a ringing the watch took for a call.
    bool claimed() const { return current_ && current_->call != 0; }
    // A missed call that rings on after its page, now taken for a call: the
    // caller its missed-call named (the page's waits read its report);
    // nothing when none was known.
    std::optional<CallerIdReport> reportOfMissed() const;
    // With caller ID on: a report has just shown that a new ringing began,
    // in the watch, and no call has been taken for it yet.
    bool begunByReport() const;
    // A missed call still waiting for its caller is logged as it is: the
    // page it rang in is over.
    void settle();

private:
    struct Ringing {
        int call = 0;  // the call the watch took it for; 0: none
        Micros lastRing = 0;
        int rings = 0;
        bool byReport = false;     // a report told it from the ringing before
        bool heardInPage = false;  // its ring-during-page is written
        bool missed = false;       // it rang during a page, and is no call
        bool missedLogged = false;
        std::optional<CallerIdReport> reported;  // the caller its missed-call named
        std::string text;                        // from its first RING on, for its caller
    };

    bool callerIdOn() const { return !options_.callerId.empty(); }
    void onRing(Micros now, const Page* page);
    void onLineEnd(Micros now, const Page* page);
    void begin(Ringing next, const Page* page);
    void heardInPage(const Page& page);
    void logMissed();

    static constexpr std::size_t textLimit = 1024;
    Runtime& rt_;
    const ModemOptions& options_;
    RingScanner rings_{!options_.callerId.empty()};
    std::optional<Ringing> current_;
    std::string sinceRing_;  // what came since the latest RING
};

}  // namespace talvex
