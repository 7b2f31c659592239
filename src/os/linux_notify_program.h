// The program run at each event of the log that tells of a call, a page,
// an alarm, the modem or the clock (--notify, or the settings file's
// `notify`): started with an argv of its path alone, never through a
// shell; the event in its environment only, numbered as it is queued;
// standard input from /dev/null; its output lines into the event log; in a
// session of its own, so that it has no controlling terminal and what it
// starts can be ended with it, and under a leader that ends it should this
// program be killed (linux_notify_spawn.h). It never holds up the watch: its runs are reaped
// through the platform's one poll, one at a time in the order of the
// events, each for a limited time.
//
// The platform hands it every event it logs and puts its descriptors and
// its next deadline into its poll:
//
//     fds.push_back(...);  notify.addPollFds(fds);
//     sleep = std::min(sleep, notify.nextDue() - now);
//     poll(...);
//     notify.service(fds.data() + first, fds.size() - first);  // whatever poll returned
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/linux_find_program.h"
#include "os/linux_notify_environment.h"
#include "seam/platform.h"

namespace talvex {

// One run at a time: a receiver sees the events in the order they came.
struct NotifyLimits {
    std::size_t queued = 64;       // events waiting for the run before them
    Micros runFor = 30'000'000;    // then SIGTERM
    Micros killAfter = 5'000'000;  // after SIGTERM, SIGKILL
    Micros exitGrace = 1'000'000;  // at the end, before SIGTERM (and as long again before SIGKILL)
};

class NotifyRunner {
public:
    // Where the runner's own lines and the program's output lines go; null:
    // the output goes to /dev/null and nothing is said.
    using Sink = std::function<void(const LogEvent&)>;

    // `program` as findNotifyProgram gave it.
    explicit NotifyRunner(std::string program, Sink sink = nullptr, NotifyLimits limits = {});
    // finish().
    ~NotifyRunner();
    NotifyRunner(const NotifyRunner&) = delete;
    NotifyRunner& operator=(const NotifyRunner&) = delete;

    // Who keeps the numbers across runs: the last event numbered, and the
    // last one whose run has begun or never will (dropped, or given up at
    // the end): those between wait in the queue, and a run killed before
    // they ran lost them. Called whenever either changes, and before the
    // run of the event it names can start, so that a number kept is never
    // given again after a restart, nor an event that ran taken for lost.
    using SeqKeeper = std::function<void(std::uint64_t numbered, std::uint64_t settled)>;

    void setSink(Sink sink) { sink_ = std::move(sink); }
    // The number of the last event an earlier run numbered (0: none), and
    // who keeps the numbers from now on.
    void numberAfter(std::uint64_t last, SeqKeeper keeper = nullptr) {
        seq_ = last;
        kept_ = {last, last};
        keepSeq_ = std::move(keeper);
    }
    std::uint64_t lastSeq() const { return seq_; }
    // The serial device in use, for TALVEX_DEVICE; empty while none is known.
    void setDevice(std::string path) { device_ = std::move(path); }

    // An event logged: numbered (TALVEX_SEQ, one more than the last, also
    // for one that is dropped, so that a gap tells of a loss), the program
    // started for it now when no run is going, or queued, or (the queue
    // full) dropped and counted. Events the program is not run for are
    // ignored. Never waits.
    void notify(const LogEvent& event);

    // The descriptors to poll for reading: those of the run's end and of its
    // output. Empty while nothing runs.
    void addPollFds(std::vector<pollfd>& fds) const;
    // The next moment on the monotonic clock at which service() has
    // something to do without any descriptor being ready (a time limit);
    // kForever when none.
    Micros nextDue() const;
    // After a poll over what addPollFds added, whatever it returned: takes
    // the output, reaps a run that ended (and ends what it left running),
    // ends one over its time, starts the next that waits in the queue.
    void service(const pollfd* fds, std::size_t count);
    // One poll over the runner's own descriptors until `deadline` (the
    // monotonic clock) or something to do, then service().
    void pollOnce(Micros deadline);

    // At the end: what runs gets a grace (and what is queued may start in
    // it), then SIGTERM, then SIGKILL; every child reaped. What was dropped
    // or never started is said in one line. Idempotent.
    void finish();

    std::size_t running() const { return child_ ? 1 : 0; }
    std::size_t queued() const { return queue_.size(); }

private:
    struct Pending {
        std::string event;
        std::uint64_t seq = 0;
        std::vector<std::pair<std::string, std::string>> variables;
    };
    struct Stream {
        int fd = -1;
        std::string partial;  // a line not yet ended
    };
    struct Child {
        pid_t pid = -1;  // and its session's and its process group's number
        int pidfd = -1;  // -1 where the kernel has no pidfd_open: looked at every 50 ms
        Stream out, err;
        std::string event;
        Micros termAt = kForever;       // the end of its time
        Micros killAt = kForever;       // SIGTERM was sent: SIGKILL then
        const char* endedBy = nullptr;  // "time-limit", or "exit" at the end of the run
        int lines = 0;                  // output lines logged
        long cut = 0;                   // and those beyond the limit, not logged
    };

    void start(Pending pending);
    void startQueued();
    std::uint64_t lastSettled() const;
    void keepNumbers();
    bool reaped(Child& child);
    void take(Child& child, Stream& stream, const char* name, bool all);
    void emit(Child& child, const char* stream, std::string line);
    void closeChild(Child& child);
    void say(LogEvent event);
    void sayDropped();

    std::string program_;
    Sink sink_;
    NotifyLimits limits_;
    std::string device_;
    std::optional<Child> child_;
    std::deque<Pending> queue_;
    std::uint64_t seq_ = 0;  // the last event's number
    SeqKeeper keepSeq_;
    std::pair<std::uint64_t, std::uint64_t> kept_{0, 0};  // as last kept
    long dropped_ = 0;                                    // since the last line that said so
    bool numbersUsedUp_ = false;                          // the last number given, and said
    bool finished_ = false;
};

}  // namespace talvex
