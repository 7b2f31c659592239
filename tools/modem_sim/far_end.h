// The telephone network behind the simulated modem, as a pager notifier
// meets it: how the modem places a call (its kind), when the far end
// answers, and when the pager or the line ends the call. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace modemsim {

// How the modem dials and when it answers a dial with ';'.
enum class ModemKind {
    // Waits S6 seconds for dial tone, sends each digit in 0.1 s with a 0.1 s
    // gap and each comma in S8 seconds, and replies OK once the whole dial
    // string has gone out, whoever has answered by then.
    classic,
    // Dials at once and replies OK when the far end answers (as iaxmodem
    // does with +FCLASS=1); what follows the number in the dial string then
    // goes out after the OK.
    soft,
};

std::optional<ModemKind> parseModemKind(std::string_view word);
std::string_view modemKindName(ModemKind k);

// When the far end (or the line) ends a call it has answered.
struct HangUpMoment {
    enum class After { never, answer, code };
    After after = After::never;
    double seconds = 0;  // after that moment
};

// "never", "answer+SECONDS" or "code+SECONDS" (a bare "answer" or "code":
// +0). nullopt when the text is none of these.
std::optional<HangUpMoment> parseHangUpMoment(std::string_view text);
std::string describe(const HangUpMoment& m);

struct FarEnd {
    ModemKind kind = ModemKind::classic;
    double answerSeconds = 1.5;  // from the number's last digit to the answer
    HangUpMoment pagerHangUp;    // calls to the pager only
    HangUpMoment lineDrop;       // any call
};

}  // namespace modemsim
