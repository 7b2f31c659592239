/*
 * Runs the simulator in one thread around poll(): each pass of run() first fires what is due, then
 * sleeps until the nearest deadline or input, then handles signals, the line, the control FIFO and
 * the console in that order. What the modem engine answers is gathered in an Output, which emit()
 * logs and then writes to the pty. FIFO and console text both end in command(), which acts at once
 * or sets a deadline for a later pass. Deadlines share one scale, seconds since construction, so
 * they can be compared directly. Handlers end the run by setting quit_, with status_ as the exit
 * status.
 */
#include "simulator.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>

#include "control.h"

namespace modemsim {
namespace {

CallTime wallTime() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // tm_mon counts from 0, so March arrives as 2 and is passed on as 3; the day of the month
    // already counts from 1.
    return CallTime{local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

}  // namespace

Simulator::Simulator(const Options& options, Transcript& transcript, Console& console)
    : options_(options),
      transcript_(transcript),
      console_(console),
      modem_(options.farEnd, options.pagerNumber),
      line_(options.link),
      start_(std::chrono::steady_clock::now()),
      calls_(options.ringCadence) {
    modem_.quirks = options.quirks;
    modem_.callerIdDialect = options.callerIdDialect;
    // The first periodic ring comes one full interval after construction, not at once: with
    // ringEvery at 30 it is due at 30.
    if (options.ringEvery) nextPeriodicRing_ = *options.ringEvery;
    ringAt_ = options.ringAt;
    // Latest first puts the earliest ring at the back, where fireDue() can remove it with
    // pop_back().
    std::sort(ringAt_.begin(), ringAt_.end(), std::greater<>());
}

Simulator::~Simulator() {
    if (controlFd_ >= 0) close(controlFd_);
    // A FIFO that existed before the run belongs to someone else and is left in place.
    if (createdControl_) unlink(options_.control.c_str());
}

// The steady clock keeps deadlines right when the system time is changed; only the date and time
// handed to the modem for caller ID come from wallTime().
double Simulator::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// One reading of the clock stamps both copies, so transcript and console agree. Lines of received
// bytes stay off the console.
void Simulator::log(std::string_view text, bool toConsole) {
    double t = now();
    transcript_.line(t, text);
    if (toConsole && console_.summary() && !text.starts_with("RX ")) {
        char stamp[32];
        snprintf(stamp, sizeof stamp, "%9.3f ", t);
        console_.say(std::string(stamp) + std::string(text));
    }
}

void Simulator::send(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!line_.isOpen()) {
        log("TX DROPPED, NO LINE: " + visibleBytes(bytes));
        return;
    }
    // The pty may take only part, and the rest is dropped rather than retried. If it takes 3 of 5
    // bytes, the transcript shows those 3 and then a drop of 2.
    std::size_t n = line_.write(bytes);
    // Echoed characters go one at a time; on the terminal they are noise.
    log("TX " + visibleBytes(bytes.substr(0, n)), n > 1);
    if (n < bytes.size()) {
        log("TX DROPPED " + std::to_string(bytes.size() - n) + " BYTES, PTY FULL");
    }
}

// Notes are logged before the bytes they accompany, and out is left empty so the caller can fill
// it again.
void Simulator::emit(Output& out) {
    for (const std::string& note : out.notes) log(note);
    send(out.line);
    out = Output{};
}

void Simulator::ring(Hayes::RingOf of) {
    log("RING");
    Output out;
    modem_.ring(now(), caller_, wallTime(), out, of);
    emit(out);
}

// The loop at the end compares against a single reading of the clock, so it rings what is due now
// and leaves later rings to fireDue(). It is not limited to the new call: any ring already due
// goes out too.
void Simulator::addCall(const Caller& caller, int rings) {
    calls_.add(caller, rings, now(), true);
    log("CALL QUEUED FROM " + describe(caller) + ", " + std::to_string(rings) + " RINGS");
    // A call on a quiet line rings at once, before the next command is
    // taken, as a lone ring does.
    for (double t = now(); calls_.next() && t >= *calls_.next();) ringLine(*calls_.next());
}

void Simulator::ringLine(double t) {
    LineCalls::Due due = calls_.take(t);
    Output out;
    // A report owed for an earlier ring goes into the Output first, so it reaches the line ahead
    // of the ring added below.
    if (due.reportOf) modem_.callerIdAfterRing(*due.reportOf, wallTime(), out);
    if (due.ring) {
        const LineCalls::Ring& r = *due.ring;
        log("CALL FROM " + describe(r.caller) + ", RING " + std::to_string(r.number) + " OF " +
            std::to_string(r.of));
        log("RING");
        modem_.ring(t, r.caller, wallTime(), out,
                    r.number == 1 ? Hayes::RingOf::first : Hayes::RingOf::later, r.reportNow);
    }
    emit(out);
    if (due.gaveUp) log("CALLER GAVE UP " + describe(due.ring->caller));
}

// A new count replaces one still running, and 0 just cancels it. For 3, one ring goes out here,
// one is scheduled and callRingsLeft_ is 1, so fireDue() rings twice more.
void Simulator::ringCall(int count) {
    nextCallRing_.reset();
    callRingsLeft_ = 0;
    if (count <= 0) return;
    ring();
    if (count > 1) {
        nextCallRing_ = now() + calls_.cadence();
        callRingsLeft_ = count - 2;
    }
}

void Simulator::command(const std::string& text, std::string_view source) {
    std::string error;
    std::optional<Command> c = parseCommand(text, error);
    if (!c) {
        if (!error.empty()) log("CONTROL ERROR (" + std::string(source) + ") " + error);
        // A parse that fails without an error text is ignored silently.
        return;
    }
    log("CONTROL " + text);
    if (applySwitch(*c, modem_.quirks)) return;
    switch (c->kind) {
        case Command::Kind::ring:
            // The cap keeps the number within int, since converting a larger double would be
            // undefined.
            ringCall(static_cast<int>(std::min(c->number, 1e6)));
            break;
        case Command::Kind::call:
            addCall(c->hasCaller ? c->caller : caller_,
                    c->number > 0 ? static_cast<int>(c->number) : options_.callRings);
            break;
        case Command::Kind::twoCalls:
            addCall(caller_, options_.callRings);
            // caller_ itself does not move on, so repeating the command queues the same pair.
            addCall(nextSample(caller_), options_.callRings);
            break;
        case Command::Kind::pagerHangUp:
            modem_.farEnd.pagerHangUp = c->moment;
            log("PAGER HANGS UP " + describe(c->moment));
            break;
        case Command::Kind::lineDrop:
            modem_.farEnd.lineDrop = c->moment;
            log("LINE DROPS " + describe(c->moment));
            break;
        case Command::Kind::modemKind:
            modem_.farEnd.kind = c->modemKind;
            log("MODEM KIND NOW " + std::string(modemKindName(c->modemKind)));
            break;
        case Command::Kind::caller:
            caller_ = c->callerNext ? nextSample(caller_) : c->caller;
            log("CALLER NOW " + describe(caller_));
            break;
        case Command::Kind::eof:
            // Goes straight to the line without passing through modem_, so the quirks do not hold
            // it back.
            send("\x1a");
            break;
        case Command::Kind::flood: {
            // Lower case and punctuation only, so no reply the program looks
            // for can appear in it by chance.
            static constexpr std::string_view kGarbage =
                "abcdefghijklmnopqrstuvwxyz0123456789.,:-+*/=";
            std::string junk;
            for (int i = 0; i < static_cast<int>(c->number); ++i) {
                // The seed starts fixed and wraps as unsigned, so each run produces the same junk.
                // The high bits are used because the low bits of such a generator repeat quickly.
                // The first step gives 54236 after the shift, which modulo 44 characters is 28, a
                // '2'.
                floodSeed_ = floodSeed_ * 1103515245u + 12345u;
                junk += kGarbage[(floodSeed_ >> 16) % kGarbage.size()];
            }
            send(junk);
            break;
        }
        case Command::Kind::vanish:
            vanish(c->number);
            break;
        case Command::Kind::dialTime:
            modem_.setDialSeconds(c->number);
            break;
        case Command::Kind::pagerNumber:
            modem_.setPagerNumber(c->text);
            break;
        case Command::Kind::quit:
            // Commands already read in the same batch still run; the loop in run() stops
            // afterwards.
            quit_ = true;
            break;
        default:
            break;
    }
}

void Simulator::lineClosed() {
    log("LINE CLOSED");
    Output out;
    // The modem hears of the drop before the line is reopened, so its last output cannot land on
    // the new pty.
    modem_.lineDropped(now(), out, "DTR DROPPED");
    emit(out);
    if (options_.exitOnClose) {
        quit_ = true;
        return;
    }
    std::string error;
    if (line_.open(error)) {
        log("LINE READY pty=" + line_.slavePath());
    } else {
        log("LINE ERROR " + error);
        status_ = 1;
        quit_ = true;
    }
}

void Simulator::vanish(double seconds) {
    // Closed before the modem is told, so anything it still wants to send is logged as dropped.
    line_.close();
    Output out;
    modem_.lineDropped(now(), out, "LINE GONE");
    emit(out);
    log("LINE VANISHED");
    // Vanishing again while already gone restarts the wait from now.
    comeBackAt_ = now() + seconds;
}

void Simulator::comeBack() {
    comeBackAt_.reset();
    std::string error;
    if (!line_.open(error)) {
        log("LINE ERROR " + error);
        status_ = 1;
        quit_ = true;
        return;
    }
    // Unlike a reopening after the program closes the line, a return from vanishing also powers
    // the modem on afresh.
    modem_.powerOn();
    log("LINE BACK pty=" + line_.slavePath());
}

bool Simulator::openControl(std::string& error) {
    if (options_.control.empty()) return true;
    struct stat st {};
    if (stat(options_.control.c_str(), &st) != 0) {
        if (mkfifo(options_.control.c_str(), 0600) != 0) {
            error = "cannot create the FIFO " + options_.control + ": " + strerror(errno);
            return false;
        }
        // Recorded before the FIFO is opened, so the destructor removes it even if that open
        // fails.
        createdControl_ = true;
    } else if (!S_ISFIFO(st.st_mode)) {
        error = options_.control + " is not a FIFO";
        return false;
    }
    // Opened for writing too, so that writers coming and going never leave
    // it at end of file (which poll() would report again and again).
    controlFd_ = open(options_.control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (controlFd_ < 0) {
        error = "cannot open " + options_.control + ": " + strerror(errno);
        return false;
    }
    return true;
}

void Simulator::readControl() {
    char buf[512];
    ssize_t n;
    while ((n = read(controlFd_, buf, sizeof buf)) > 0) {
        controlPending_.append(buf, static_cast<std::size_t>(n));
    }
    // Only whole lines are run. After "ring\nca" the ring is carried out and "ca" waits for the
    // rest of its line.
    for (std::size_t eol; (eol = controlPending_.find('\n')) != std::string::npos;) {
        std::string text = controlPending_.substr(0, eol);
        controlPending_.erase(0, eol + 1);
        command(text, "control");
    }
}

void Simulator::fireDue() {
    double t = now();
    Output out;
    modem_.advance(t, out);
    emit(out);
    while (calls_.next() && t >= *calls_.next()) ringLine(*calls_.next());
    // At most one ring of the count goes out per pass. The next is set from the planned time, not
    // from now, so delays do not add up.
    if (nextCallRing_ && t >= *nextCallRing_) {
        ring(Hayes::RingOf::later);
        if (callRingsLeft_ > 0) {
            --callRingsLeft_;
            *nextCallRing_ += calls_.cadence();
        } else {
            nextCallRing_.reset();
        }
    }
    // With an interval of 10 and a stall from 10 to 35, this rings once and moves on to 40. The
    // ringAt_ loop below instead rings for each time missed.
    if (nextPeriodicRing_ && t >= *nextPeriodicRing_) {
        ring();
        // Catch up without a burst after a stall.
        while (*nextPeriodicRing_ <= t) *nextPeriodicRing_ += *options_.ringEvery;
    }
    while (!ringAt_.empty() && t >= ringAt_.back()) {
        ringAt_.pop_back();
        ring();
    }
    if (comeBackAt_ && t >= *comeBackAt_) comeBack();
}

int Simulator::pollTimeoutMs() const {
    std::optional<double> next = modem_.deadline();
    auto consider = [&](std::optional<double> d) {
        if (d && (!next || *d < *next)) next = d;
    };
    consider(nextPeriodicRing_);
    consider(nextCallRing_);
    consider(calls_.next());
    if (!ringAt_.empty()) consider(ringAt_.back());
    consider(comeBackAt_);
    // With no deadline, -1 lets poll() sleep until input arrives.
    if (!next) return -1;
    // Rounded up so that poll() does not wake just before the deadline and spin: 0.4 ms becomes 1.
    // The cap of an hour only causes an extra pass, which works out the wait again.
    double ms = std::ceil((*next - now()) * 1000.0);
    return ms <= 0 ? 0 : static_cast<int>(std::min(ms, 3600000.0));
}

int Simulator::run(int signalFd) {
    std::string error;
    if (!openControl(error) || !line_.open(error)) {
        log("START FAILED " + error);
        fprintf(stderr, "talvex-modem-sim: %s\n", error.c_str());
        return 1;
    }
    char times[96];
    snprintf(times, sizeof times, " answer-time=%g ring-cadence=%g call-rings=%d",
             options_.farEnd.answerSeconds, options_.ringCadence, options_.callRings);
    log("START talvex-modem-sim link=" + options_.link + " pty=" + line_.slavePath() +
        " modem=" + std::string(modemKindName(options_.farEnd.kind)) + times + " pager-hang-up=" +
        describe(options_.farEnd.pagerHangUp) + " line-drop=" + describe(options_.farEnd.lineDrop) +
        " pager-number=" + modem_.pagerNumber() + " caller-id-dialect=" +
        std::string(dialectName(modem_.callerIdDialect)) + " caller=" + describe(caller_));
    while (!quit_) {
        fireDue();
        // comeBack() may have failed in fireDue(); without this check poll() could then sleep with
        // nothing left to wake it.
        if (quit_) break;
        enum { kSignal, kLine, kWatch, kControl, kConsole, kCount };
        // Filled anew each pass because the line's descriptors change when it is reopened. poll()
        // skips negative ones, which is how an absent FIFO is left out.
        pollfd fds[kCount];
        fds[kSignal] = {signalFd, POLLIN, 0};
        fds[kLine] = {line_.fd(), POLLIN, 0};
        fds[kWatch] = {line_.watchFd(), POLLIN, 0};
        fds[kControl] = {controlFd_, POLLIN, 0};
        fds[kConsole] = {console_.inputFd(), POLLIN, 0};
        int ready = poll(fds, kCount, pollTimeoutMs());
        if (ready < 0) {
            if (errno == EINTR) continue;
            log(std::string("POLL FAILED ") + strerror(errno));
            return 1;
        }
        if (fds[kSignal].revents & POLLIN) {
            signalfd_siginfo si{};
            // Reads until a read fails, so signalFd must be non-blocking. Several SIGUSR1 sent
            // before this runs merge into one ring.
            while (read(signalFd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo == SIGUSR1) {
                    log("CONTROL ring (SIGUSR1)");
                    ring();
                } else {
                    log(std::string("SIGNAL ") + strsignal(static_cast<int>(si.ssi_signo)));
                    quit_ = true;
                }
            }
        }
        if (line_.isOpen() && (fds[kWatch].revents & POLLIN) && line_.takeOpened()) {
            log("LINE OPENED");
        }
        if (line_.isOpen() && (fds[kLine].revents & (POLLIN | POLLHUP | POLLERR))) {
            std::string bytes;
            PtyLine::Read r;
            while ((r = line_.read(bytes)) == PtyLine::Read::data) {
                double t = now();
                transcript_.received(t, bytes);
                Output out;
                modem_.receive(bytes, t, out);
                emit(out);
            }
            // Handled after the loop, so bytes written just before the close still reach the
            // modem.
            if (r == PtyLine::Read::closed) lineClosed();
        }
        if (controlFd_ >= 0 && (fds[kControl].revents & POLLIN)) readControl();
        if (console_.inputFd() >= 0 && (fds[kConsole].revents & (POLLIN | POLLHUP))) {
            for (const std::string& c : console_.readCommands(modem_.quirks, modem_.farEnd))
                command(c, "stdin");
        }
    }
    log("QUIT");
    line_.close();
    return status_;
}

}  // namespace modemsim
