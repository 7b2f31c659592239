// The event loop: the line, the control inputs, the ring schedule and the
// modem engine, all waited on in one poll() so that an idle simulator sleeps.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "hayes.h"
#include "line_calls.h"
#include "options.h"
#include "pty_line.h"
#include "transcript.h"

namespace modemsim {

class Simulator {
public:
    Simulator(const Options& options, Transcript& transcript, Console& console);
    ~Simulator();

    // Runs until quit, a terminating signal, or (with --exit-on-close) the
    // program closing the line. Returns the exit status.
    int run(int signalFd);

private:
    double now() const;
    void log(std::string_view text, bool toConsole = true);
    void emit(Output& out);
    void send(std::string_view bytes);
    void command(const std::string& line, std::string_view source);
    void ring(Hayes::RingOf of = Hayes::RingOf::unknown);
    // Rings now, then count - 1 more times, the cadence apart.
    void ringCall(int count);
    // A call as a line rings it (LineCalls).
    void addCall(const Caller& caller, int rings);
    void ringLine(double t);
    void lineClosed();
    void vanish(double seconds);
    void comeBack();
    bool openControl(std::string& error);
    void readControl();
    void fireDue();
    int pollTimeoutMs() const;

    Options options_;
    Transcript& transcript_;
    Console& console_;
    Hayes modem_;
    PtyLine line_;
    std::chrono::steady_clock::time_point start_;
    std::optional<double> comeBackAt_;
    std::optional<double> nextPeriodicRing_;
    std::vector<double> ringAt_;  // pending, latest first
    Caller caller_ = sampleCallers().front();
    std::optional<double> nextCallRing_;  // the next ring of `ring N`
    int callRingsLeft_ = 0;               // after that one
    LineCalls calls_;
    int controlFd_ = -1;
    bool createdControl_ = false;
    std::string controlPending_;
    bool quit_ = false;
    int status_ = 0;
    unsigned floodSeed_ = 12345;
};

}  // namespace modemsim
