// How a dial goes out on a real telephone line, for tests that ask for it
// (SimModem::useDialModel): the wait for dial tone, each touch tone and its
// gap, each comma's pause, a pager that answers some time after its number
// and shows only the digits that reach it once it has answered, and a
// pager (or a line) that hangs up at a set moment, after which the modem
// says "NO CARRIER" unasked. Two kinds of modem: a classic one answers a
// dial "OK" once the whole string has gone out (it cannot hear a voice
// call answered); a soft modem answers "OK" when the far end does, and
// only then sends what follows the number (pauses and tones), as iaxmodem
// does with +FCLASS=1. Without a model the modem answers at once, as it
// always has.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "seam/platform.h"

namespace talvex::sim {

class SimModem;
class SimMachine;

struct DialModel {
    enum class Kind { classic, soft };
    Kind kind = Kind::classic;
    Micros dialTone = 2'000'000;  // S6: the wait for dial tone
    Micros tone = 100'000;        // each touch tone
    Micros gap = 100'000;         // the silence after it
    Micros comma = 2'000'000;     // S8, until a command sets it
    // The pager answers this long after the last digit of its number.
    Micros pagerAnswers = 1'500'000;
    // What the line does with a dial from on hook.
    enum class Line { answers, busy, noDialtone };
    Line line = Line::answers;
    // When the pager, or the line, hangs up: `hangUpAfter` past its answer,
    // or past the end code's tone; never.
    enum class HangUp { never, afterAnswer, afterEndCode };
    HangUp hangUp = HangUp::never;
    Micros hangUpAfter = 0;
    int hangUpCalls = 1'000'000;  // on the first this many calls it answers
    char endCode = '#';
};

class SimDialing {
public:
    SimDialing(SimModem& modem, SimMachine& machine, DialModel model)
        : modem_(modem), machine_(machine), model_(model) {
        registersToDefaults();
    }

    // A command line from the program; true when the model has answered
    // it (a dial), false when the modem's responder answers it.
    bool takes(const std::string& line);
    // The call ended (hang-up, reset, DTR, a loss, or the pager): what was
    // still to go out on it is dropped, and the pager's display is kept.
    void callEnded();

    const DialModel& model() const { return model_; }
    // When the pager answered the latest call (monotonic), if it did.
    std::optional<Micros> answeredAt;
    // When each digit reached the pager, with the digit, over all calls.
    struct Heard {
        Micros at;
        char digit;
    };
    std::vector<Heard> heard;
    // Every tone after a number (the code's), heard or not.
    std::vector<Heard> tones;

private:
    void registersToDefaults();
    void noteRegisters(const std::string& commands);
    // Schedules the tones of `dialString` from `start`; `fromOnHook`: the
    // dial tone is waited for first and the number is placed as a call.
    void dial(const std::string& dialString, bool fromOnHook, bool holds);
    void hangUpAt(Micros t);
    // An event of the current call: dropped once the call has ended.
    void onCall(Micros t, std::function<void()> fn);

    SimModem& modem_;
    SimMachine& machine_;
    DialModel model_;
    Micros dialTone_ = 0;
    Micros comma_ = 0;
    long call_ = 0;         // the current call's number; events of older ones are dropped
    bool dialing_ = false;  // a dial's string is still going out, its reply to come
    bool pagerUp_ = false;  // the call reaches the pager and it has answered
    int answered_ = 0;      // calls the pager has answered
    std::string display_;   // what the pager got on this call
};

}  // namespace talvex::sim
