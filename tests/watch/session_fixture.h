// A whole program on the simulated machine, with a configuration typed as a
// user would type it.
#pragma once

#include <string>
#include <vector>

#include "sim/sim_machine.h"
#include "watch/open_tap.h"
#include "watch/program.h"
#include "watch/screen_log.h"

namespace talvex::testing {

using sim::seconds;

struct TypedConfig {
    std::string pagerNumber = "5551234";
    std::string endCode = "#";
    std::string returnNumber = "5559876";
    std::string alarm1 = "2358";
    std::string alarm2 = "2359";
    std::string returnDelay = "05";
    std::string port = "1";
    std::string speed = "2400";
    std::string keys() const {
        return pagerNumber + endCode + returnNumber + alarm1 + alarm2 + returnDelay + port + speed;
    }
};

// Screen places the watch uses.
inline constexpr int kCaptionRow = 5, kCaptionCol = 28, kCaptionLen = 25;
inline constexpr int kNoticeRow = 22, kNoticeCol = 50, kNoticeLen = 23;
inline const std::string kAwaiting = "A W A I T I N G   C A L L";
inline const std::string kDetected = "C A L L   D E T E C T E D";
inline const std::string kCounting = "C O U N T I N G   D O W N";
inline const std::string kCalling = "C A L L I N G   P A G E R";
inline const std::string kSending = " S E N D I N G   C O D E ";
inline const std::string kAlarm = "        A L A R M        ";
inline const std::string kNotice = " PRESS ` Esc ' TO EXIT ";

class Session {
public:
    explicit Session(Micros start = sim::localMicros(2026, 12, 20, 10, 0, 0),
                     StartOptions options = {})
        : machine(start),
          tap(machine),
          program(tap, Credits{"IDENT LINE", "MAKER", "STREET 1", "CITY"}, std::move(options)),
          screen(machine),
          start_(start) {}

    // Types the configuration once the form is up; returns when the last
    // key is typed.
    Micros typeConfig(const TypedConfig& c = {}, Micros from = seconds(6)) {
        return machine.type(start_ + from, c.keys(), seconds(0.1));
    }
    Micros at(double s) const { return start_ + seconds(s); }
    int run() { return status = program.run(); }

    sim::SimModem& modem() { return machine.modem(); }
    std::vector<std::string> lines() { return machine.modem().commandLines(); }
    // When the first byte of each command line was received.
    std::vector<Micros> lineStarts() {
        std::vector<Micros> t;
        bool atStart = true;
        for (const auto& b : machine.modem().received) {
            if (b.value == 26) continue;
            if (atStart) t.push_back(b.at);
            atStart = b.value == 13;
        }
        return t;
    }

    sim::SimMachine machine;
    OpenTap tap;
    Program program;
    ScreenLog screen;
    int status = -1;

private:
    Micros start_;
};

// The lines of the start-up, the page after a call and the alarm page with
// the default configuration.
inline const std::vector<std::string> kStartLines = {"ATZ", "ATS0=0 S7=255 V1 E0 Q0"};
inline const std::vector<std::string> kCallPageLines = {
    "ATH0", "ATDT5551234;", "ATX1", "ATDT1115559876#;", "ATH0", "ATH0"};
inline const std::vector<std::string> kAlarmPageLines = {
    "ATH0", "ATDT5551234;", "ATX1", "ATDT9995559876#;", "ATH0", "ATH0"};

inline std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace talvex::testing
