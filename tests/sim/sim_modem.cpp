/*
 * Plays the far end of a serial port: each byte the program writes is logged with its virtual
 * time, and a carriage return turns the collected bytes into a command line. fromProgram first
 * offers the line to the dial model, if one is set. Otherwise onCommandLine updates the call
 * state, the responder picks a reply, onReply settles a waiting dial by it, and the text goes out
 * replyDelay later. Timed actions are queued on the machine with a pointer to the modem, which has
 * to outlive them.
 */
#include "sim/sim_modem.h"

#include "sim/sim_machine.h"

namespace talvex::sim {

std::string normalizedLine(const std::string& raw) {
    std::string line;
    for (char c : raw)
        if (c != ' ') line += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return line;
}

// In "&D2+VCID=1;DT5551234" the result is 11: the D at 1 follows '&', the D at 7 lies in the
// extended command, and the ';' at 10 ends that command.
std::size_t dialCommandAt(const std::string& commands) {
    bool extended = false;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i] == '+' || commands[i] == '#')
            extended = true;
        else if (commands[i] == ';')
            extended = false;
        else if (!extended && commands[i] == 'D' && (i == 0 || commands[i - 1] != '&'))
            return i;
    }
    return std::string::npos;
}

std::string SimModem::receivedText() const {
    std::string s;
    for (const auto& b : received) s += static_cast<char>(b.value);
    return s;
}

// Text after the last carriage return is left out. Entry i pairs with entry i of lineEndTimes, as
// both add one per carriage return.
std::vector<std::string> SimModem::commandLines() const {
    std::vector<std::string> lines;
    std::string cur;
    for (const auto& b : received) {
        if (b.value == 13) {
            lines.push_back(cur);
            cur.clear();
        } else if (b.value == 8) {
            if (!cur.empty()) cur.pop_back();
        } else if (b.value != 26) {
            cur += static_cast<char>(b.value);
        }
    }
    return lines;
}

std::vector<Micros> SimModem::lineEndTimes() const {
    std::vector<Micros> t;
    for (const auto& b : received)
        if (b.value == 13) t.push_back(b.at);
    return t;
}

Micros SimModem::clockNow() const { return machine_.monotonic(); }

void SimModem::answerOk() {
    responder = [](const std::string&) { return std::optional<std::string>("\r\nOK\r\n"); };
}

// An empty optional means no reply, which fails a waiting dial; an unset responder is replaced by
// answerOk instead.
void SimModem::beSilent() {
    responder = [](const std::string&) { return std::optional<std::string>(); };
}

void SimModem::send(const std::string& bytes, bool fault) {
    // Tested when the bytes are due, so a delayed reply is lost if the modem has vanished by then.
    if (vanished) return;
    for (char c : bytes) toProgram.push_back({static_cast<std::uint8_t>(c), fault});
}

void SimModem::sendAt(Micros t, const std::string& bytes, bool fault) {
    machine_.at(t, [this, bytes, fault] { send(bytes, fault); });
}

void SimModem::setLinesAt(Micros t, bool dsrOn, bool ctsOn) {
    machine_.at(t, [this, dsrOn, ctsOn] {
        dsr = dsrOn;
        cts = ctsOn;
    });
}

void SimModem::endCall() {
    // Ending twice logs one time, since heldTo is empty by then; the dial model is told either
    // way.
    if (heldTo) callEnds.push_back(machine_.monotonic());
    heldTo.reset();
    if (dialing) dialing->callEnded();
}

void SimModem::onCommandLine(const std::string& raw) {
    const std::string line = normalizedLine(raw);
    if (line.rfind("AT", 0) != 0) return;
    const std::string cmds = line.substr(2);
    const auto dial = dialCommandAt(cmds);
    // Commands before a dial: a reset or a hang-up ends the call.
    const std::string before = cmds.substr(0, dial);
    if (before.find('Z') != std::string::npos || before.find("&F") != std::string::npos ||
        before.find('H') != std::string::npos)
        endCall();
    if (dial == std::string::npos) return;
    // "ATDT5551234,,123;" leaves "T5551234,,123;" here: the call is held, the number is 5551234
    // and the tones are 123. The T is skipped as neither digit, '#' nor '*'.
    std::string dialString = cmds.substr(dial + 1);
    const bool holds = dialString.find(';') != std::string::npos;
    dialString = dialString.substr(0, dialString.find(';'));
    // The number is what comes before the first pause; what follows a
    // pause are tones on the call once it is answered.
    std::string number, tones;
    bool paused = false;
    for (char c : dialString) {
        if (c == ',')
            paused = true;
        else if ((c >= '0' && c <= '9') || c == '#' || c == '*')
            (paused ? tones : number) += c;
    }
    // On a held call the digits before a pause are tones too, so both parts are joined in dialed
    // order.
    if (heldTo) {
        tones = number + tones;
        if (!tones.empty() && *heldTo == pagerNumber) pagerDisplays.push_back(tones);
        if (!holds) endCall();
        return;
    }
    // Logged before the reply is known, so a dial that fails stands both here and in failedDials.
    if (number != pagerNumber) dialedNumbers.push_back({machine_.monotonic(), number});
    // A call from on hook is made only once its reply is "OK".
    pendingDial_ = PendingDial{number, tones, holds};
}

void SimModem::onReply(const std::optional<std::string>& reply) {
    if (!pendingDial_) return;
    const PendingDial dial = *pendingDial_;
    pendingDial_.reset();
    const bool answered = reply && reply->find("OK") != std::string::npos &&
                          reply->find("NO ") == std::string::npos &&
                          reply->find("BUSY") == std::string::npos &&
                          reply->find("ERROR") == std::string::npos;
    if (!answered) {
        failedDials.push_back({machine_.monotonic(), dial.number});
        return;
    }
    heldTo = dial.number;
    if (!dial.tones.empty() && dial.number == pagerNumber) pagerDisplays.push_back(dial.tones);
    // The call was placed even without ';', so it still leaves an entry in callEnds.
    if (!dial.holds) endCall();
}

void SimModem::vanishAt(Micros t) {
    machine_.at(t, [this] {
        // Must come while the call is still held, so that its end is logged at the moment of the
        // loss.
        endCall();
        vanished = true;
        toProgram.clear();
        line_.clear();
    });
}

void SimModem::comeBackAt(Micros t) {
    machine_.at(t, [this] { vanished = false; });
}

void SimModem::fromProgram(std::uint8_t b) {
    received.push_back({machine_.monotonic(), b});
    if (b == 26 || b == 10) return;
    // The backspace (S5) takes back the last character of the line.
    if (b == 8) {
        if (!line_.empty()) line_.pop_back();
        return;
    }
    if (b != 13) {
        line_ += static_cast<char>(b);
        return;
    }
    std::string line = line_;
    line_.clear();
    if (dialing && dialing->takes(line)) return;
    // Runs before the responder because it sets the pending dial that onReply judges. The call
    // state thus changes now, replyDelay before the program can read the answer.
    onCommandLine(line);
    if (!responder) answerOk();
    const std::optional<std::string> reply = responder(line);
    onReply(reply);
    if (reply) {
        std::string r = *reply;
        machine_.after(replyDelay, [this, r] { send(r); });
    }
}

}  // namespace talvex::sim
