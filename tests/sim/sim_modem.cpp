#include "sim/sim_modem.h"

#include "sim/sim_machine.h"

namespace talvex::sim {

std::string SimModem::receivedText() const {
    std::string s;
    for (const auto& b : received) s += static_cast<char>(b.value);
    return s;
}

std::vector<std::string> SimModem::commandLines() const {
    std::vector<std::string> lines;
    std::string cur;
    for (const auto& b : received) {
        if (b.value == 13) {
            lines.push_back(cur);
            cur.clear();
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

void SimModem::beSilent() {
    responder = [](const std::string&) { return std::optional<std::string>(); };
}

void SimModem::send(const std::string& bytes, bool fault) {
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

void SimModem::fromProgram(std::uint8_t b) {
    received.push_back({machine_.monotonic(), b});
    if (b == 26 || b == 10) return;
    if (b != 13) {
        line_ += static_cast<char>(b);
        return;
    }
    std::string line = line_;
    line_.clear();
    if (!responder) answerOk();
    if (auto reply = responder(line)) {
        std::string r = *reply;
        machine_.after(replyDelay, [this, r] { send(r); });
    }
}

}  // namespace talvex::sim
