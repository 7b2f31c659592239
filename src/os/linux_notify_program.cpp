#include "os/linux_notify_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "os/linux_clock.h"
#include "os/linux_notify_environment.h"
#include "os/linux_notify_spawn.h"
#include "shared/run_state.h"

namespace talvex {
namespace {

// A line longer than this is logged in pieces; a run's lines beyond the
// limit are counted, not logged, so that a program gone wild cannot fill
// the log.
constexpr std::size_t kLineMax = 1000;
constexpr int kLinesPerRun = 100;
// What one wake reads from one output at most: a child that writes without
// end cannot keep the wait from returning.
constexpr int kReadsPerWake = 16;
// Without pidfds a child's end wakes nothing: it is looked for this often.
constexpr Micros kReapCheck = 50'000;

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
#else
    (void)pid;
    return -1;
#endif
}

// The run's whole process group: the child leads a session of its own, so
// its group has its number for as long as it is not reaped.
void signalGroup(pid_t pid, int sig) { ::kill(-pid, sig); }

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

NotifyRunner::NotifyRunner(std::string program, Sink sink, NotifyLimits limits)
    : program_(std::move(program)), sink_(std::move(sink)), limits_(limits) {}

NotifyRunner::~NotifyRunner() { finish(); }

void NotifyRunner::say(LogEvent event) {
    if (sink_) sink_(event);
}

void NotifyRunner::sayDropped() {
    if (dropped_ == 0) return;
    say({"notify-dropped", {{"count", std::to_string(dropped_)}}});
    dropped_ = 0;
}

void NotifyRunner::notify(const LogEvent& event) {
    if (finished_ || !notifiesOf(event.name)) return;
    // Never on to 0: past the last number every event has that one.
    if (seq_ < kLastEventNumber)
        ++seq_;
    else if (!numbersUsedUp_) {
        say({"notify-numbers-used-up", {{"seq", std::to_string(seq_)}}});
        numbersUsedUp_ = true;
    }
    if (queue_.size() >= limits_.queued) {
        ++dropped_;
    } else {
        queue_.push_back(
            {event.name, seq_, notifyVariables(event, eventTimeText(), seq_, device_)});
    }
    // One that starts now is kept as it starts; one that waits, or was
    // dropped, here.
    startQueued();
    keepNumbers();
}

std::uint64_t NotifyRunner::lastSettled() const {
    return queue_.empty() ? seq_ : queue_.front().seq - 1;
}

void NotifyRunner::keepNumbers() {
    const std::pair<std::uint64_t, std::uint64_t> numbers{seq_, lastSettled()};
    if (numbers == kept_) return;
    kept_ = numbers;
    if (keepSeq_) keepSeq_(numbers.first, numbers.second);
}

void NotifyRunner::startQueued() {
    const bool full = queue_.size() >= limits_.queued;
    while (!queue_.empty() && !child_) {
        Pending next = std::move(queue_.front());
        queue_.pop_front();
        // Kept before its run can start: after a crash it is neither
        // numbered again nor taken for one that never ran.
        keepNumbers();
        start(std::move(next));
    }
    // The queue has room again: what it could not take is said once.
    if (full && queue_.size() < limits_.queued) sayDropped();
}

void NotifyRunner::start(Pending pending) {
    auto failed = [&](int error) {
        say({"notify-failed", {{"event", pending.event}, {"cause", std::strerror(error)}}});
    };
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (sink_) {
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            const int error = errno;
            for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) closeFd(*fd);
            failed(error);
            return;
        }
        // This end must never wait; the child's end blocks as usual.
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    }

    // The signals this program ignores (SIGINT, SIGTSTP, SIGPIPE) do not
    // stay ignored, and a session of its own keeps it off the terminal and
    // makes the group that ends with it; its leader ends it should this
    // program die first.
    std::vector<std::string> environment = environmentWith(pending.variables);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program_;
    char* argv[] = {path.data(), nullptr};

    pid_t pid = -1;
    const int error = spawnNotifyProgram(NotifySpawn{.path = program_.c_str(),
                                                     .argv = argv,
                                                     .envp = envp.data(),
                                                     .out = out[1],
                                                     .err = err[1],
                                                     .killAfter = limits_.killAfter},
                                         pid);
    closeFd(out[1]);
    closeFd(err[1]);
    if (error != 0) {
        closeFd(out[0]);
        closeFd(err[0]);
        failed(error);
        return;
    }
    Child child;
    child.pid = pid;
    child.pidfd = openPidfd(pid);
    child.out.fd = out[0];
    child.err.fd = err[0];
    child.event = std::move(pending.event);
    child.termAt = monotonicMicros() + limits_.runFor;
    child_ = std::move(child);
}

void NotifyRunner::addPollFds(std::vector<pollfd>& fds) const {
    if (!child_) return;
    for (int fd : {child_->pidfd, child_->out.fd, child_->err.fd})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
}

Micros NotifyRunner::nextDue() const {
    if (!child_) return kForever;
    Micros due = std::min(child_->termAt, child_->killAt);
    if (child_->pidfd < 0) due = std::min(due, monotonicMicros() + kReapCheck);
    return due;
}

void NotifyRunner::emit(Child& child, const char* stream, std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (child.lines >= kLinesPerRun) {
        ++child.cut;
        return;
    }
    ++child.lines;
    say({"notify-output", {{"line", std::move(line)}, {"event", child.event}, {"stream", stream}}});
}

// What the output holds now (at most kReadsPerWake reads unless `all`),
// line by line; at its end, the rest.
void NotifyRunner::take(Child& child, Stream& stream, const char* name, bool all) {
    char buffer[4096];
    for (int reads = 0; stream.fd >= 0 && (all || reads < kReadsPerWake); ++reads) {
        const ssize_t n = ::read(stream.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0) {
            closeFd(stream.fd);
            break;
        }
        stream.partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t from = 0;
        for (;;) {
            const std::size_t end = stream.partial.find('\n', from);
            if (end != std::string::npos && end - from <= kLineMax) {
                emit(child, name, stream.partial.substr(from, end - from));
                from = end + 1;
            } else if (stream.partial.size() - from >= kLineMax) {
                emit(child, name, stream.partial.substr(from, kLineMax));
                from += kLineMax;
            } else {
                break;
            }
        }
        stream.partial.erase(0, from);
        // Enough for now; a child that writes without end is read on at
        // the next wake. Its end reads what is left (at most a pipe full
        // more).
        if (all && reads >= kReadsPerWake * 4) break;
    }
    if (stream.fd < 0 && !stream.partial.empty()) {
        emit(child, name, std::move(stream.partial));
        stream.partial.clear();
    }
}

void NotifyRunner::closeChild(Child& child) {
    closeFd(child.pidfd);
    closeFd(child.out.fd);
    closeFd(child.err.fd);
}

// Reaps the child if it has ended: what it left running ended, what it
// wrote last, how it ended.
bool NotifyRunner::reaped(Child& child) {
    siginfo_t info{};
    int looked;
    do {
        looked = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (looked < 0 && errno == EINTR);
    if (looked == 0 && info.si_pid == 0) return false;
    int status = 0;
    pid_t got = -1;
    if (looked == 0) {
        // Ended, and not yet reaped: its number still names its group, and
        // nothing else's. What it started and left running goes now. The
        // reaping itself does not wait: the child is over.
        signalGroup(child.pid, SIGKILL);
        do {
            got = ::waitpid(child.pid, &status, 0);
        } while (got < 0 && errno == EINTR);
    }
    const int error = errno;
    // What it wrote before it ended is in the pipes; a descendant that
    // kept them open is not waited for.
    for (Stream* stream : {&child.out, &child.err}) {
        take(child, *stream, stream == &child.out ? "stdout" : "stderr", true);
        if (!stream->partial.empty())
            emit(child, stream == &child.out ? "stdout" : "stderr", std::move(stream->partial));
    }
    if (child.cut > 0)
        say({"notify-output-cut", {{"lines", std::to_string(child.cut)}, {"event", child.event}}});
    LogEvent ended{"notify-status", {}};
    if (got < 0) {
        ended.fields = {{"status", "unknown"}, {"cause", std::strerror(error)}};
    } else if (WIFSIGNALED(status)) {
        ended.fields = {{"signal", std::to_string(WTERMSIG(status))}};
    } else if (WIFEXITED(status) && (WEXITSTATUS(status) != 0 || child.endedBy != nullptr)) {
        ended.fields = {{"status", std::to_string(WEXITSTATUS(status))}};
    }
    if (!ended.fields.empty()) {
        ended.fields.emplace_back("event", child.event);
        if (child.endedBy != nullptr) ended.fields.emplace_back("cause", child.endedBy);
        say(std::move(ended));
    }
    closeChild(child);
    return true;
}

void NotifyRunner::service(const pollfd* fds, std::size_t count) {
    for (std::size_t i = 0; child_ && i < count; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == child_->out.fd)
            take(*child_, child_->out, "stdout", false);
        else if (fds[i].fd == child_->err.fd)
            take(*child_, child_->err, "stderr", false);
    }
    // Looked for whether or not its pidfd woke the poll.
    if (child_ && reaped(*child_)) child_.reset();

    const Micros now = monotonicMicros();
    if (child_) {
        Child& child = *child_;
        if (now >= child.killAt) {
            signalGroup(child.pid, SIGKILL);
            child.killAt = kForever;
        }
        if (now >= child.termAt) {
            signalGroup(child.pid, SIGTERM);
            child.endedBy = "time-limit";
            child.termAt = kForever;
            child.killAt = now + limits_.killAfter;
        }
    }
    startQueued();
}

void NotifyRunner::pollOnce(Micros deadline) {
    std::vector<pollfd> fds;
    addPollFds(fds);
    const Micros due = std::min(deadline, nextDue());
    int timeoutMs = -1;
    if (due != kForever) {
        const Micros left = std::max<Micros>(0, due - monotonicMicros());
        timeoutMs = static_cast<int>(std::min<Micros>((left + 999) / 1000, INT_MAX));
    }
    ::poll(fds.data(), fds.size(), timeoutMs);
    service(fds.data(), fds.size());
}

void NotifyRunner::finish() {
    if (finished_) return;
    finished_ = true;
    const Micros graceEnd = monotonicMicros() + limits_.exitGrace;
    while (child_ && monotonicMicros() < graceEnd) pollOnce(graceEnd);
    // What has not started by now never will: said as dropped, and kept
    // so, so that the next run does not say it lost them.
    dropped_ += static_cast<long>(queue_.size());
    queue_.clear();
    keepNumbers();
    if (child_) {
        signalGroup(child_->pid, SIGTERM);
        child_->endedBy = "exit";
        child_->termAt = kForever;
        child_->killAt = monotonicMicros() + std::min(limits_.killAfter, limits_.exitGrace);
    }
    // SIGKILL at killAt, by service(); then the child is reaped.
    while (child_) pollOnce(kForever);
    sayDropped();
}

}  // namespace talvex
