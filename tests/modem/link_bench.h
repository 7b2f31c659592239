// The modem link on its own: a program's pieces over the simulated machine
// with the line open and the device error handler in force, but no
// start-up, configuration or monitor loop around them, so each send and
// wait can be timed from a known instant.
#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modem/early_wake_platform.h"
#include "sim/sim_machine.h"
#include "watch/program.h"

namespace talvex::testing {

using sim::seconds;
// Exact multiples of the clock's resolution, for times compared exactly.
constexpr Micros hundredths(long n) { return n * 10'000; }

class LinkBench {
public:
    // The line opens at `start`, which should lie on a hundredth so that
    // the clock reading taken there is exact.
    explicit LinkBench(Micros start = sim::localMicros(2026, 12, 20, 10, 0, 0),
                       bool earlyWakes = false)
        : machine(start),
          early(machine),
          program(earlyWakes ? static_cast<Platform&>(early) : static_cast<Platform&>(machine)) {
        program.rt.traps.setErrorTrap([this] { program.recovery.onDeviceError(); });
        program.rt.serial.openSerialLine("COM1:2400,N,8,1,ASC");
    }

    sim::SimModem& modem() { return machine.modem(); }
    Micros now() { return program.rt.platform.now(); }
    // The message line as the program has it now (not as last presented).
    std::string messageLine(int n = 29) const { return program.rt.console.textAt(22, 32, n); }
    void writeMessage(const std::string& text) {
        program.rt.console.moveCursor(22, 32, 0);
        program.rt.console.writeLine(text);
    }
    // Lets virtual time run to t, taking in whatever arrives.
    void idleUntil(Micros t) {
        while (machine.monotonic() < t) program.rt.sleepUntil(t);
    }
    // Times of the bytes the modem has received from index `from` on.
    std::vector<Micros> byteTimes(std::size_t from = 0) {
        std::vector<Micros> t;
        for (std::size_t i = from; i < modem().received.size(); ++i)
            t.push_back(modem().received[i].at);
        return t;
    }
    // Answers "OK" only to the lines for which `answer` holds.
    void answerOkOnly(std::function<bool(const std::string&)> answer) {
        modem().responder = [answer](const std::string& line) {
            return answer(line) ? std::optional<std::string>("\r\nOK\r\n") : std::nullopt;
        };
    }

    sim::SimMachine machine;
    EarlyWakePlatform early;
    Program program;
};

// The 15-second reply time-out: 273 timer ticks, about 14.995 s.
inline Micros replyTimeoutMicros() { return static_cast<Micros>(std::ceil(273 * kTickMicros)); }

}  // namespace talvex::testing
