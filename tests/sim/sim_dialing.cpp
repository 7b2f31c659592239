/*
 * Plays out a dial on a simulated telephone line in virtual time. takes() reads each command line,
 * keeps the S6 and S8 settings and passes a dial string to dial(), which schedules the answer, the
 * tones and the modem's reply as separate events. They all go through onCall(), which ties them to
 * the current call number, so that callEnded() can cancel whatever is pending by raising that
 * number. A tone reaches the pager's display only if the answer event has already run.
 */
#include "sim/sim_dialing.h"

#include <functional>

#include "sim/sim_machine.h"
#include "sim/sim_modem.h"

namespace talvex::sim {
namespace {

bool isTone(char c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

// The value set for register `reg` ("S8=") in the commands, if any.
std::optional<long> registerSet(const std::string& commands, const char* reg) {
    // The first match counts, and the 3 skips the name, so reg must be three characters long:
    // "S8=4" gives 4, while "S8=" with no digit gives nothing.
    const auto at = commands.find(reg);
    if (at == std::string::npos) return std::nullopt;
    long value = 0;
    bool any = false;
    for (std::size_t i = at + 3; i < commands.size() && commands[i] >= '0' && commands[i] <= '9';
         ++i) {
        value = value * 10 + (commands[i] - '0');
        any = true;
    }
    return any ? std::optional<long>(value) : std::nullopt;
}

// Set off after the modem knows the line is busy.
constexpr Micros busyHeardAfter = 1'000'000;

}  // namespace

void SimDialing::registersToDefaults() {
    dialTone_ = model_.dialTone;
    comma_ = model_.comma;
}

void SimDialing::noteRegisters(const std::string& commands) {
    // The reset comes first, so an S6 or S8 on the same line outlasts it.
    if (commands.find('Z') != std::string::npos || commands.find("&F") != std::string::npos)
        registersToDefaults();
    if (auto s6 = registerSet(commands, "S6=")) dialTone_ = *s6 * 1'000'000;
    if (auto s8 = registerSet(commands, "S8=")) comma_ = *s8 * 1'000'000;
}

bool SimDialing::takes(const std::string& raw) {
    const std::string line = normalizedLine(raw);
    if (line.rfind("AT", 0) != 0) return false;
    // A modem ends a dial still going out at the next byte it is sent.
    if (dialing_) modem_.endCall();
    const std::string commands = line.substr(2);
    const auto dialAt = dialCommandAt(commands);
    // Without a dial, substr takes the whole line, so registers set on their own are noted before
    // the modem's responder answers.
    const std::string before = commands.substr(0, dialAt);
    noteRegisters(before);
    if (dialAt == std::string::npos) return false;
    if (before.find('Z') != std::string::npos || before.find("&F") != std::string::npos ||
        before.find('H') != std::string::npos)
        modem_.endCall();
    std::string dialString = commands.substr(dialAt + 1);
    if (!dialString.empty() && (dialString[0] == 'T' || dialString[0] == 'P'))
        dialString.erase(0, 1);
    const bool holds = dialString.find(';') != std::string::npos;
    dialString = dialString.substr(0, dialString.find(';'));
    // With the line already held, the string goes out as tones on the current call, with no dial
    // tone or number.
    dial(dialString, !modem_.heldTo.has_value(), holds);
    return true;
}

void SimDialing::onCall(Micros t, std::function<void()> fn) {
    const long call = call_;
    machine_.at(t, [this, call, fn = std::move(fn)] {
        if (call_ == call) fn();
    });
}

void SimDialing::dial(const std::string& s, bool fromOnHook, bool holds) {
    const Micros start = machine_.monotonic();
    Micros t = start;
    Micros answer = -1;
    std::size_t i = 0;
    dialing_ = true;
    if (fromOnHook) {
        std::string number;
        // Stops at the first comma, where the tone loop below carries on; "555-1234,12#" gives the
        // number 5551234.
        for (; i < s.size() && s[i] != ','; ++i)
            if (isTone(s[i])) number += s[i];
        modem_.heldTo = number;  // off hook
        auto fail = [this, number, start](const char* reply) {
            modem_.failedDials.push_back({start, number});
            modem_.endCall();
            modem_.send(std::string("\r\n") + reply + "\r\n");
        };
        if (model_.line == DialModel::Line::noDialtone) {
            onCall(t + dialTone_, [fail] { fail("NO DIALTONE"); });
            return;
        }
        // With the defaults, seven digits end at 2 s + 7 x 0.2 s = 3.4 s, and the pager answers at
        // 4.9 s.
        t += dialTone_ + static_cast<Micros>(number.size()) * (model_.tone + model_.gap);
        if (number != modem_.pagerNumber) modem_.dialedNumbers.push_back({start, number});
        if (model_.line == DialModel::Line::busy) {
            onCall(t + busyHeardAfter, [fail] { fail("BUSY"); });
            return;
        }
        answer = t + model_.pagerAnswers;
        onCall(answer, [this] {
            pagerUp_ = modem_.heldTo == modem_.pagerNumber;
            answeredAt = machine_.monotonic();
            if (pagerUp_) ++answered_;
            if (model_.hangUp == DialModel::HangUp::afterAnswer && answered_ <= model_.hangUpCalls)
                hangUpAt(machine_.monotonic() + model_.hangUpAfter);
        });
        // A soft modem goes on with the string once the far end answers.
        if (model_.kind == DialModel::Kind::soft) t = answer;
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ',') t += comma_;
        if (!isTone(c)) continue;
        // On a classic modem the tones don't wait for the answer: in the example above a 2 s comma
        // puts the first at 5.4 s, heard, but a 1 s comma puts it at 4.4 s, lost.
        onCall(t, [this, c] {
            tones.push_back({machine_.monotonic(), c});
            if (!pagerUp_) return;  // nobody listens yet: the digit is lost
            display_ += c;
            heard.push_back({machine_.monotonic(), c});
            if (c == model_.endCode && model_.hangUp == DialModel::HangUp::afterEndCode &&
                answered_ <= model_.hangUpCalls)
                hangUpAt(machine_.monotonic() + model_.tone + model_.hangUpAfter);
        });
        t += model_.tone + model_.gap;
    }
    const bool okAtAnswer = fromOnHook && model_.kind == DialModel::Kind::soft;
    onCall(okAtAnswer ? answer : t, [this, holds] {
        // Cleared so that the next command line doesn't end a call held by a semicolon.
        dialing_ = false;
        modem_.send("\r\nOK\r\n");
        if (!holds) modem_.endCall();
    });
}

void SimDialing::hangUpAt(Micros t) {
    onCall(t, [this] {
        modem_.endCall();
        modem_.send("\r\nNO CARRIER\r\n");
    });
}

void SimDialing::callEnded() {
    ++call_;
    dialing_ = false;
    pagerUp_ = false;
    // Saved before clearing; a call on which no digit was heard leaves no entry.
    if (!display_.empty()) modem_.pagerDisplays.push_back(display_);
    display_.clear();
}

}  // namespace talvex::sim
