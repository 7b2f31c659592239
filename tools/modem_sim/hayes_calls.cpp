// The calls the modem places: dialing as each kind of modem does, the far
// end's answer, touch tones heard or lost, and the far end (or the line)
// ending the call.
#include <algorithm>
#include <cctype>

#include "hayes.h"

namespace modemsim {
namespace {

constexpr double kToneSeconds = 0.1;                // one touch tone
constexpr double kDigitSeconds = 2 * kToneSeconds;  // the tone and the gap after it
constexpr double kShortestDial = 0.05;              // a dial on a held call with nothing in it

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool isToneDigit(char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

// When a far end answering at answeredAt ends the call, by this moment.
std::optional<double> endAfterAnswer(const HangUpMoment& m, double answeredAt) {
    if (m.after != HangUpMoment::After::answer) return std::nullopt;
    return answeredAt + m.seconds;
}

}  // namespace

void Hayes::dial(std::string_view dialString, double now, Output& out) {
    const bool placesCall = !call_;
    PendingDial d;
    d.placesCall = placesCall;
    // A soft modem may still be sending an earlier dial string's tones on
    // the held call: these follow them.
    double from = now;
    if (pending_ && !placesCall) {
        d.tones = pending_->tones;
        from = std::max(now, pending_->endAt);
    }
    // The dial string as the modem goes through it: the number (a new
    // call's digits before the first comma after a digit), then the pauses
    // and touch tones in their order. On a held call every digit is a tone.
    std::string number;
    std::string rest;  // commas and tone digits after the number
    int pausesBefore = 0;
    bool inNumber = placesCall;
    for (char raw : dialString) {
        char c = upper(raw);
        if (c == ';') {
            d.stayInCommandState = true;
            break;
        }
        if (isToneDigit(c)) {
            (inNumber ? number : rest) += c;
        } else if (c == ',') {
            if (inNumber && !number.empty()) inNumber = false;
            if (inNumber) {
                ++pausesBefore;
            } else {
                rest += c;
            }
        }
        // T, P, W, @, !, blanks, dashes and brackets shape the dialing only.
    }
    const double pause = regs_[8];
    const bool classic = farEnd.kind == ModemKind::classic;
    double t = from;
    if (placesCall) {
        // A soft modem places the call at once; a classic one waits for
        // dial tone and sends the number digit by digit.
        if (classic) t += regs_[6] + kDigitSeconds * static_cast<double>(number.size());
        t += pausesBefore * pause;
    }
    const double numberEnd = t;
    for (char c : rest) {
        if (c == ',') {
            t += pause;
        } else {
            d.tones.push_back(Tone{t, c});
            t += kDigitSeconds;
        }
    }
    d.endAt = placesCall ? t : std::max(t, now + kShortestDial);
    int pausesAfter = static_cast<int>(std::count(rest.begin(), rest.end(), ','));
    std::string tones;
    for (const Tone& tone : d.tones) {
        if (tone.at >= from) tones += tone.digit;
    }
    if (placesCall) {
        std::string note = hook_ == Hook::on ? "MODEM OFF HOOK, DIALING " : "MODEM DIALING ";
        note += number.empty() ? "NOTHING" : number;
        // As at the exchange, a '#' after the number only says it is complete.
        if (number.ends_with('#')) number.pop_back();
        if (pausesAfter > 0 || !tones.empty()) {
            note += ", THEN " + std::to_string(pausesAfter) + " PAUSES OF " +
                    std::to_string(regs_[8]) + " S";
            if (!tones.empty()) note += " AND TONES " + tones;
        }
        out.notes.push_back(note);
        if (!number.empty() && number != pagerNumber_) {
            out.notes.push_back("DIALED NUMBER: " + number);
        }
        if (!number.empty()) {
            call_ = Call{number, number == pagerNumber_, numberEnd + farEnd.answerSeconds,
                         false,  std::nullopt,           false};
        }
    } else {
        out.notes.push_back("MODEM TONES ON THE CALL TO " + call_->number + ": " + tones);
    }
    if (!d.stayInCommandState) {
        // A data call waits for a carrier until the far end has answered.
        d.okAt = call_ ? std::max(d.endAt, call_->answerAt) : d.endAt;
    } else if (placesCall && call_ && !classic) {
        d.okAt = call_->answerAt;
    } else {
        d.okAt = d.endAt;
    }
    hook_ = Hook::dialing;
    pending_ = d;
}

Hayes::Due Hayes::nextDue(double& at) const {
    Due due = Due::nothing;
    // Earlier first; at the same moment in this order.
    auto consider = [&](Due what, double when) {
        if (due == Due::nothing || when < at) {
            due = what;
            at = when;
        }
    };
    if (call_ && !call_->answered) consider(Due::answer, call_->answerAt);
    if (pending_ && !pending_->tonesDone) consider(Due::tonesDone, pending_->endAt);
    if (pending_ && !pending_->replied) consider(Due::reply, pending_->okAt);
    if (call_ && call_->endAt) consider(Due::farEndHangsUp, *call_->endAt);
    return due;
}

std::optional<double> Hayes::deadline() const {
    double at = 0;
    if (nextDue(at) == Due::nothing) return std::nullopt;
    return at;
}

void Hayes::advance(double now, Output& out) {
    for (;;) {
        double at = 0;
        Due due = nextDue(at);
        if (due == Due::nothing || at > now) return;
        switch (due) {
            case Due::answer:
                answer(at, out);
                break;
            case Due::tonesDone:
                pending_->tonesDone = true;
                sendTones(pending_->tones, out);
                pending_->tones.clear();
                if (pending_->replied) pending_.reset();
                break;
            case Due::reply:
                reply(out);
                break;
            case Due::farEndHangsUp:
                cutTones(at, out);
                farEndHangsUp(out);
                break;
            case Due::nothing:
                return;
        }
    }
}

void Hayes::answer(double now, Output& out) {
    Call& c = *call_;
    c.answered = true;
    if (c.toPager) {
        out.notes.push_back("MODEM CALL TO " + c.number + " ANSWERED BY THE PAGER");
    } else {
        out.notes.push_back("MODEM CALL TO " + c.number + " ANSWERED BY A STRANGER");
    }
    std::optional<double> line = endAfterAnswer(farEnd.lineDrop, now);
    std::optional<double> pager =
        c.toPager ? endAfterAnswer(farEnd.pagerHangUp, now) : std::nullopt;
    if (line && (!pager || *line <= *pager)) {
        c.endAt = line;
        c.endedByLine = true;
    } else if (pager) {
        c.endAt = pager;
    }
}

void Hayes::reply(Output& out) {
    PendingDial& d = *pending_;
    d.replied = true;
    if (d.placesCall && call_ && quirks.dialFailure != DialFailure::none) {
        // The dial's reply is the failure, when OK would have come.
        bool noDialtone = quirks.dialFailure == DialFailure::noDialtone;
        pending_.reset();
        call_.reset();
        hook_ = Hook::on;
        out.notes.push_back(noDialtone ? "MODEM CALL FAILED: NO DIALTONE, ON HOOK"
                                       : "MODEM CALL FAILED: NO CARRIER, ON HOOK");
        result(noDialtone ? Result::noDialtone : Result::noCarrier, out);
        return;
    }
    if (!d.stayInCommandState) {
        // A data call: nobody answers with a carrier.
        sendTones(d.tones, out);
        out.notes.push_back(call_ ? "MODEM NO CARRIER FROM " + call_->number + ", ON HOOK"
                                  : std::string("MODEM NO CARRIER, ON HOOK"));
        hook_ = Hook::on;
        call_.reset();
        pending_.reset();
        result(Result::noCarrier, out);
        return;
    }
    // Held in command state, as a voice call is. A classic modem cannot
    // tell who answered and says OK once the dial string has gone out; a
    // soft one says it at the answer, and the rest of the string follows.
    hook_ = Hook::offHookCommand;
    std::string note = call_ ? "MODEM LINE HELD, CALL TO " + call_->number
                             : std::string("MODEM LINE HELD, NO CALL");
    if (!d.tonesDone) note += ", THE DIAL STRING STILL GOING OUT";
    out.notes.push_back(note);
    if (d.tonesDone) pending_.reset();
    result(Result::ok, out);
}

void Hayes::farEndHangsUp(Output& out) {
    out.notes.push_back((call_->endedByLine ? "LINE DROPPED" : "PAGER HUNG UP") + callEnded());
    call_.reset();
    pending_.reset();
    if (hook_ == Hook::on) return;
    hook_ = Hook::on;
    // Unasked: the modem says the call is gone.
    out.notes.push_back("MODEM NO CARRIER, ON HOOK");
    result(Result::noCarrier, out);
}

void Hayes::cutTones(double now, Output& out) {
    if (!pending_ || pending_->tonesDone) return;
    std::vector<Tone>& tones = pending_->tones;
    auto begun =
        std::find_if(tones.begin(), tones.end(), [&](const Tone& t) { return t.at >= now; });
    std::vector<Tone> sent(tones.begin(), begun);
    std::string never;
    for (auto it = begun; it != tones.end(); ++it) never += it->digit;
    pending_->tonesDone = true;
    tones.clear();
    sendTones(sent, out);
    if (!never.empty()) out.notes.push_back("TONES NEVER SENT, THE CALL ENDED: " + never);
}

void Hayes::sendTones(const std::vector<Tone>& tones, Output& out) {
    // Tones come only after a number, so there is a call to carry them.
    if (tones.empty() || !call_) return;
    Call& c = *call_;
    std::string heard, lost;
    double lastHeard = 0;
    for (const Tone& t : tones) {
        bool reached = t.at >= c.answerAt && c.answered && !(c.endAt && t.at >= *c.endAt);
        if (reached) {
            heard += t.digit;
            lastHeard = t.at;
        } else {
            lost += t.digit;
        }
    }
    const std::string who = c.toPager ? "PAGER" : c.number;
    if (!lost.empty()) {
        out.notes.push_back("TONES LOST, SENT BEFORE " + who + " ANSWERED: " + lost);
    }
    if (heard.empty()) return;
    out.notes.push_back((c.toPager ? "PAGER DISPLAY: " : "TONES TO " + c.number + ": ") + heard);
    // A pager that hangs up after the code learns when the code ended.
    auto after = [&](const HangUpMoment& m) -> std::optional<double> {
        if (m.after != HangUpMoment::After::code) return std::nullopt;
        return lastHeard + kToneSeconds + m.seconds;
    };
    std::optional<double> line = after(farEnd.lineDrop);
    std::optional<double> pager = c.toPager ? after(farEnd.pagerHangUp) : std::nullopt;
    if (c.endAt) return;
    if (line && (!pager || *line <= *pager)) {
        c.endAt = line;
        c.endedByLine = true;
    } else if (pager) {
        c.endAt = pager;
    }
}

}  // namespace modemsim
