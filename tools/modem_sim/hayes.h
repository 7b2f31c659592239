// A Hayes-compatible modem, as far as a pager notifier needs one: command
// lines, echo, result codes, S-registers, hook state, dialing and rings.
// Pure: bytes and times go in, bytes for the line and notes come out, so the
// event loop owns every file descriptor and clock.
//
// The telephone network behind it knows one number, the pager's. A dial from
// a line without a call places a call to the digits before the first comma;
// digits after the comma pauses are touch tones on that call, heard only
// once it is answered (far_end.h: when, and how each kind of modem dials).
// Touch tones on a call to the pager's number are what the pager displays;
// on a call to any other number they are heard by a stranger and shown
// nowhere. A held call lasts until ATH0, ATZ, AT&F, DTR dropped, the line
// gone, a dial without ';', a key that aborts a dial, or the far end (or the
// line) hanging up, which the modem reports unasked as NO CARRIER.
//
// Caller ID: +VCID=1, #CID=1 or %CCID=1 switch reports on (=0 off; Z and &F
// off too). The first ring of a call then comes with the report of who
// calls, in the modem's dialect: after its RING, or before it (compact).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "caller.h"
#include "far_end.h"
#include "quirks.h"

namespace modemsim {

// What the modem did in answer to one input.
struct Output {
    std::string line;                // bytes for the computer, in order
    std::vector<std::string> notes;  // what happened, in order, for the transcript
};

// A telephone number as the simulator takes one: 1 to 20 decimal digits.
bool isTelephoneNumber(std::string_view s);

enum class Result { ok = 0, connect = 1, ring = 2, noCarrier = 3, error = 4, noDialtone = 6 };

class Hayes {
public:
    Hayes(FarEnd farEnd, std::string pagerNumber)
        : farEnd(farEnd), pagerNumber_(std::move(pagerNumber)) {
        powerOn();
    }

    // Factory settings, on hook, nothing pending: a modem just switched on.
    void powerOn();

    void receive(std::string_view bytes, double now, Output& out);
    // Which ring of an incoming call a ring is: unknown for a lone ring,
    // which is a new call's first when it comes more than 8 s after the last.
    enum class RingOf { unknown, first, later };
    // An incoming call's ring on the telephone line. A first ring carries
    // the caller ID report unless withReport is false (it follows later, by
    // callerIdAfterRing()).
    void ring(double now, const Caller& caller, const CallTime& when, Output& out,
              RingOf of = RingOf::unknown, bool withReport = true);
    // The report of the call whose first RING went out before, as a modem
    // prints it between the first and the second RING.
    void callerIdAfterRing(const Caller& caller, const CallTime& when, Output& out);
    // Does what a dial, its call and the far end have due by now.
    void advance(double now, Output& out);
    // When advance() next has something to do.
    std::optional<double> deadline() const;
    // The computer let go of the line (DTR off) or the line is gone: hang
    // up, keep the settings. why is said in the note.
    void lineDropped(double now, Output& out, std::string_view why);

    Quirks quirks;
    CallerIdDialect callerIdDialect = CallerIdDialect::formatted;
    bool callerIdOn() const { return callerId_; }
    FarEnd farEnd;
    void setDialSeconds(double s) { farEnd.answerSeconds = s; }
    // Calls placed to other numbers from now on reach a stranger; a call
    // already held stays with whoever answered it.
    void setPagerNumber(std::string number) { pagerNumber_ = std::move(number); }
    const std::string& pagerNumber() const { return pagerNumber_; }

    bool offHook() const { return hook_ != Hook::on; }
    bool echo() const { return echo_; }
    bool verbose() const { return verbose_; }
    bool quiet() const { return quiet_; }
    int reg(int n) const { return regs_[static_cast<std::size_t>(n)]; }

private:
    enum class Hook { on, dialing, offHookCommand };
    struct Tone {
        double at;  // when it begins
        char digit;
    };
    // The call the line is held to, or being placed.
    struct Call {
        std::string number;
        bool toPager = false;
        double answerAt = 0;  // when the far end answers
        bool answered = false;
        std::optional<double> endAt;  // the far end or the line ends it
        bool endedByLine = false;     // endAt is the line's drop, not a hang-up
    };
    struct PendingDial {
        bool placesCall = false;          // dialed without a call: a new call
        bool stayInCommandState = false;  // the dial string ended with ';'
        std::vector<Tone> tones;          // touch tones on the call
        double okAt = 0;                  // when the modem replies
        double endAt = 0;                 // the whole dial string has gone out
        bool replied = false;             // the reply is sent, tones may still go out
        bool tonesDone = false;
    };
    // What is due next, at deadline().
    enum class Due { nothing, answer, tonesDone, reply, farEndHangsUp };
    Due nextDue(double& at) const;

    void execute(const std::string& line, double now, Output& out);
    // Runs the commands after "AT"; false when one of them is in error.
    bool runCommands(std::string_view cmds, double now, Output& out, bool& replyLater);
    // An extended command (+VCID=1, #CID=0 ...) at pos, just after its
    // prefix; false when it is not one the modem knows.
    bool extendedCommand(char prefix, std::string_view s, std::size_t& pos, Output& out);
    // The caller ID report's bytes for a call's first ring, and its note.
    std::string callerIdReport(const Caller& caller, const CallTime& when, Output& out) const;
    void dial(std::string_view dialString, double now, Output& out);
    void reset(double now, Output& out);
    void goOnHook(double now, Output& out, std::string_view why);
    // The tones of a dial that began before now are sent, the others never:
    // for a call that ends now.
    void cutTones(double now, Output& out);
    // ", CALL TO <number> ENDED" when a call is held, else nothing.
    std::string callEnded() const;
    void answer(double now, Output& out);
    void reply(Output& out);
    void farEndHangsUp(Output& out);
    // Notes which tones reached the far end and which were lost; a pager
    // hanging up after the code learns when that was.
    void sendTones(const std::vector<Tone>& tones, Output& out);
    void result(Result r, Output& out) const;
    void info(std::string_view text, Output& out) const;

    std::string pagerNumber_;
    bool echo_ = true;
    bool verbose_ = true;
    bool quiet_ = false;
    bool callerId_ = false;
    int resultSet_ = 4;
    std::array<int, 256> regs_{};
    Hook hook_ = Hook::on;
    std::optional<PendingDial> pending_;
    std::optional<Call> call_;
    std::string lineBuffer_;
    bool lineOverflow_ = false;
    double lastRing_ = -1e9;
};

// The name a result code has in verbose form.
std::string_view resultWord(Result r);

}  // namespace modemsim
