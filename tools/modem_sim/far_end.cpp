/*
 * Converts modem kinds and hang-up moments between their command words and their values. Text that
 * does not fit gives nullopt without a message, so the caller words the error.
 */
#include "far_end.h"

#include <cstdio>
#include <cstdlib>

namespace modemsim {

std::optional<ModemKind> parseModemKind(std::string_view word) {
    if (word == "classic") return ModemKind::classic;
    if (word == "soft") return ModemKind::soft;
    return std::nullopt;
}

std::string_view modemKindName(ModemKind k) { return k == ModemKind::soft ? "soft" : "classic"; }

std::optional<HangUpMoment> parseHangUpMoment(std::string_view text) {
    if (text == "never") return HangUpMoment{};
    HangUpMoment m;
    std::string_view rest;
    if (text.starts_with("answer")) {
        m.after = HangUpMoment::After::answer;
        rest = text.substr(6);
    } else if (text.starts_with("code")) {
        m.after = HangUpMoment::After::code;
        rest = text.substr(4);
    } else {
        return std::nullopt;
    }
    // A bare word leaves seconds at 0, the moment itself.
    if (rest.empty()) return m;
    if (rest.front() != '+' || rest.size() < 2) return std::nullopt;
    std::string number(rest.substr(1));
    char* end = nullptr;
    m.seconds = std::strtod(number.c_str(), &end);
    // The negated comparison also refuses "nan", which strtod accepts, and the upper bound refuses
    // "inf". "answer+2.5" gives 2.5, while "code+5s" fails on the "s" left over.
    if (*end != '\0' || !(m.seconds >= 0) || m.seconds > 1e6) return std::nullopt;
    return m;
}

std::string describe(const HangUpMoment& m) {
    if (m.after == HangUpMoment::After::never) return "never";
    char text[48];
    std::snprintf(text, sizeof text, "%s+%g",
                  m.after == HangUpMoment::After::answer ? "answer" : "code", m.seconds);
    return text;
}

}  // namespace modemsim
