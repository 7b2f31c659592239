// A Hayes-compatible modem, as far as a pager notifier needs one: command
// lines, echo, result codes, S-registers, hook state, dialing and rings.
// Pure: bytes and times go in, bytes for the line and notes come out, so the
// event loop owns every file descriptor and clock.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quirks.h"

namespace modemsim {

// What the modem did in answer to one input.
struct Output {
    std::string line;                // bytes for the computer, in order
    std::vector<std::string> notes;  // what happened, for the transcript
    std::vector<std::string> pagerDisplays;  // digits the pager received
};

enum class Result { ok = 0, connect = 1, ring = 2, noCarrier = 3, error = 4, noDialtone = 6 };

class Hayes {
public:
    explicit Hayes(double dialSeconds) : dialSeconds_(dialSeconds) { powerOn(); }

    // Factory settings, on hook, nothing pending: a modem just switched on.
    void powerOn();

    void receive(std::string_view bytes, double now, Output& out);
    // An incoming call's ring on the telephone line.
    void ring(double now, Output& out);
    // Finishes a dial whose time has come.
    void advance(double now, Output& out);
    // When advance() next has something to do.
    std::optional<double> deadline() const;
    // The computer let go of the line (DTR off): hang up, keep the settings.
    void lineDropped(Output& out);

    Quirks quirks;
    void setDialSeconds(double s) { dialSeconds_ = s; }

    bool offHook() const { return hook_ != Hook::on; }
    bool echo() const { return echo_; }
    bool verbose() const { return verbose_; }
    bool quiet() const { return quiet_; }
    int reg(int n) const { return regs_[static_cast<std::size_t>(n)]; }

private:
    enum class Hook { on, dialing, offHookCommand };
    struct PendingDial {
        double due = 0;
        std::string digits;
        bool stayInCommandState = false;  // the dial string ended with ';'
        bool placesCall = false;          // dialed from on hook: a new call
    };

    void execute(const std::string& line, double now, Output& out);
    // Runs the commands after "AT"; false when one of them is in error.
    bool runCommands(std::string_view cmds, double now, Output& out, bool& replyLater);
    void dial(std::string_view dialString, double now, Output& out);
    void reset(Output& out);
    void goOnHook(Output& out, std::string_view why);
    void result(Result r, Output& out) const;
    void info(std::string_view text, Output& out) const;

    double dialSeconds_;
    bool echo_ = true;
    bool verbose_ = true;
    bool quiet_ = false;
    int resultSet_ = 4;
    std::array<int, 256> regs_{};
    Hook hook_ = Hook::on;
    std::optional<PendingDial> pending_;
    std::string lineBuffer_;
    bool lineOverflow_ = false;
    double lastRing_ = -1e9;
};

// The name a result code has in verbose form.
std::string_view resultWord(Result r);

}  // namespace modemsim
