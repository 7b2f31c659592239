/*
 * Plays the command side of a Hayes modem. Characters enter through receive, which echoes and
 * collects them up to the line end; execute then finds the AT and runCommands works through the
 * letters after it. Incoming calls enter through ring and callerIdAfterRing, which report them
 * only while the modem is on hook. Bytes to send are appended to out.line and remarks on what
 * happened to out.notes. The registers, the hook state and the current call are shared between
 * these paths, and powerOn gives them their starting values.
 */
#include "hayes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace modemsim {
namespace {

// A longer line is not cut and run: the characters past this set lineOverflow_, and the whole line
// is answered with ERROR.
constexpr std::size_t kLineLimit = 255;
constexpr double kRingCountReset = 8.0;  // S1 starts again after this long without a ring

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an optional decimal parameter at pos; missing means 0. False when the
// number is larger than any register can hold.
bool takeNumber(std::string_view s, std::size_t& pos, int& value) {
    value = 0;
    while (pos < s.size() && isDigit(s[pos])) {
        value = value * 10 + (s[pos] - '0');
        // Stops long before an int could overflow: "1000" fails at its fourth digit. The callers
        // set their own tighter limits, such as 255 for a register.
        if (value > 999) return false;
        ++pos;
    }
    return true;
}

}  // namespace

bool isTelephoneNumber(std::string_view s) {
    return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), isDigit);
}

std::string_view resultWord(Result r) {
    switch (r) {
        case Result::ok:
            return "OK";
        case Result::connect:
            return "CONNECT";
        case Result::ring:
            return "RING";
        case Result::noCarrier:
            return "NO CARRIER";
        case Result::error:
            return "ERROR";
        case Result::noDialtone:
            return "NO DIALTONE";
    }
    return "ERROR";
}

// Drops a held call without a note, so callers that want to mention it must build their text
// first. The quirks, the caller ID dialect and the time of the last ring are left as they are.
void Hayes::powerOn() {
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
    callerId_ = false;
    resultSet_ = 4;
    regs_.fill(0);
    regs_[2] = 43;   // escape character '+'
    regs_[3] = 13;   // line end
    regs_[4] = 10;   // line feed
    regs_[5] = 8;    // backspace
    regs_[6] = 2;    // wait for dial tone
    regs_[7] = 50;   // wait for carrier
    regs_[8] = 2;    // comma pause
    regs_[10] = 14;  // carrier loss
    regs_[11] = 95;  // touch tone duration
    regs_[12] = 50;  // escape guard time
    hook_ = Hook::on;
    pending_.reset();
    call_.reset();
    lineBuffer_.clear();
    lineOverflow_ = false;
}

// Empty without a call, so it can be appended to any note. It has to run before call_ is reset, or
// the number is gone.
std::string Hayes::callEnded() const {
    return call_ ? ", CALL TO " + call_->number + " ENDED" : "";
}

void Hayes::reset(double now, Output& out) {
    cutTones(now, out);
    // Built before powerOn, which clears both the hook state and the call that the text depends
    // on.
    std::string note = offHook() ? "MODEM RESET, ON HOOK" + callEnded() : "MODEM RESET";
    powerOn();
    out.notes.push_back(note);
}

void Hayes::goOnHook(double now, Output& out, std::string_view why) {
    cutTones(now, out);
    // When the modem is already on hook this adds no note, but the pending work and the call are
    // still cleared below.
    if (hook_ != Hook::on) {
        out.notes.push_back("MODEM ON HOOK (" + std::string(why) + ")" + callEnded());
    }
    hook_ = Hook::on;
    pending_.reset();
    call_.reset();
}

void Hayes::result(Result r, Output& out) const {
    // Q1 holds back result codes only; info does not look at quiet_, so ATI still prints its text
    // under Q1.
    if (quirks.silent || quiet_) return;
    std::string text;
    char cr = static_cast<char>(regs_[3]);
    char lf = static_cast<char>(regs_[4]);
    // With the default registers OK goes out as CR LF "OK" CR LF. In numeric form it is the enum's
    // value and a single CR, with no line feed.
    if (verbose_ && !quirks.numeric) {
        text = std::string{cr, lf} + std::string(resultWord(r)) + std::string{cr, lf};
    } else {
        text = std::to_string(static_cast<int>(r)) + cr;
    }
    if (quirks.lowercase) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    out.line += text;
}

void Hayes::info(std::string_view text, Output& out) const {
    if (quirks.silent) return;
    char cr = static_cast<char>(regs_[3]);
    char lf = static_cast<char>(regs_[4]);
    if (verbose_) out.line += std::string{cr, lf};
    out.line += std::string(text) + std::string{cr, lf};
}

void Hayes::receive(std::string_view bytes, double now, Output& out) {
    for (char c : bytes) {
        // Checked for each byte, since a line completed earlier in the same chunk may have started
        // a dial. The byte that cancels is used up: it is neither echoed nor added to the command
        // line.
        if (hook_ == Hook::dialing) {
            // As on a real modem, any character cancels a dial and hangs up.
            cutTones(now, out);
            out.notes.push_back("MODEM DIAL ABORTED BY A KEY, ON HOOK" + callEnded());
            pending_.reset();
            call_.reset();
            hook_ = Hook::on;
            result(Result::noCarrier, out);
            continue;
        }
        // The echo comes before the command runs, so an ATE0 line is still echoed up to its line
        // end and silence starts with the next one.
        if (echo_ && !quirks.silent) out.line += c;
        if (c == static_cast<char>(regs_[3])) {
            std::string line;
            // The line is moved out before it runs because ATZ and AT&F clear lineBuffer_; the
            // commands after them on the same line still have their text.
            line.swap(lineBuffer_);
            bool overflow = lineOverflow_;
            lineOverflow_ = false;
            if (overflow) {
                out.notes.push_back("MODEM COMMAND LINE TOO LONG");
                result(Result::error, out);
            } else {
                execute(line, now, out);
            }
        } else if (c == static_cast<char>(regs_[4])) {
            // A line feed after the line end is not part of any command.
        } else if (c == static_cast<char>(regs_[5]) || c == 127) {
            // Deleting does not clear lineOverflow_, so a line that was once too long still ends
            // in ERROR.
            if (!lineBuffer_.empty()) lineBuffer_.pop_back();
        } else if (lineBuffer_.size() < kLineLimit) {
            lineBuffer_ += c;
        } else {
            lineOverflow_ = true;
        }
    }
}

void Hayes::execute(const std::string& line, double now, Output& out) {
    out.notes.push_back("CMD " + line);
    // Whatever stands before "AT" is noise the modem never sees as a command.
    std::size_t at = std::string::npos;
    // Written as i + 1 < size so that an empty line does not wrap the unsigned size below zero.
    // The first AT counts: "xxATE1" runs "E1".
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        if (upper(line[i]) == 'A' && upper(line[i + 1]) == 'T') {
            at = i;
            break;
        }
    }
    if (at == std::string::npos) {
        if (!line.empty()) out.notes.push_back("MODEM IGNORED A LINE WITHOUT AT");
        return;
    }
    // Set when the command has sent its own result code or leaves that to the dial; an OK on top
    // would be a second answer to one line.
    bool replyLater = false;
    bool good = runCommands(std::string_view(line).substr(at + 2), now, out, replyLater);
    if (!good) {
        result(Result::error, out);
    } else if (!replyLater) {
        result(Result::ok, out);
    }
}

// Commands take effect from left to right and are not undone when a later one fails: "E0X9"
// switches the echo off and then gives ERROR. A, O and D end the line, whatever follows them.
bool Hayes::runCommands(std::string_view s, double now, Output& out, bool& replyLater) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        char c = upper(s[pos++]);
        if (c == ' ') continue;
        int n = 0;
        switch (c) {
            case 'E':
            case 'V':
            case 'Q':
                // A missing number reads as 0, so "ATE" is the same as "ATE0".
                if (!takeNumber(s, pos, n) || n > 1) return false;
                (c == 'E' ? echo_ : c == 'V' ? verbose_ : quiet_) = (n == 1);
                break;
            case 'X':
                if (!takeNumber(s, pos, n) || n > 4) return false;
                resultSet_ = n;
                break;
            case 'L':
            case 'M':
                // Speaker volume and mode are checked for range and then ignored, so that ordinary
                // setup strings are accepted.
                if (!takeNumber(s, pos, n) || n > 3) return false;
                break;
            case 'B':
                if (!takeNumber(s, pos, n) || n > 1) return false;
                break;
            case 'T':
            case 'P':
                break;
            case 'H':
                if (!takeNumber(s, pos, n) || n > 1) return false;
                if (n == 0) {
                    goOnHook(now, out, "ATH0");
                } else if (hook_ == Hook::on) {
                    hook_ = Hook::offHookCommand;
                    out.notes.push_back("MODEM OFF HOOK (ATH1)");
                }
                break;
            case 'Z':
                if (!takeNumber(s, pos, n) || n > 1) return false;
                // The loop goes on with the fresh settings, so "ATZE0" resets first and then
                // switches the echo off.
                reset(now, out);
                break;
            case 'I':
                if (!takeNumber(s, pos, n) || n > 9) return false;
                info(n == 0 ? "TALVEX MODEM SIMULATOR" : "HAYES COMPATIBLE, VERSION 1.0", out);
                break;
            case 'A':
                out.notes.push_back("MODEM ANSWER: NOBODY ON THE LINE");
                result(Result::noCarrier, out);
                replyLater = true;
                return true;
            case 'O':
                if (!takeNumber(s, pos, n) || n > 1) return false;
                // There is no data connection to go back to, so a valid O gets the same answer as
                // A.
                result(Result::noCarrier, out);
                replyLater = true;
                return true;
            case '&': {
                if (pos >= s.size()) return false;
                char k = upper(s[pos++]);
                // The number is read to step past it, but its value is not used: "&C1" and "&D2"
                // are accepted without effect, and "&F1" acts like "&F".
                if (!takeNumber(s, pos, n)) return false;
                if (k == 'F') {
                    // Factory settings, and on hook: a held call ends here.
                    cutTones(now, out);
                    std::string note = "MODEM FACTORY SETTINGS";
                    if (offHook()) note += ", ON HOOK" + callEnded();
                    powerOn();
                    out.notes.push_back(note);
                } else if (!(k == 'C' || k == 'D' || k == 'K' || k == 'W')) {
                    return false;
                }
                break;
            }
            case 'S': {
                int reg = 0;
                // The digit is required here because takeNumber would read a missing one as
                // register 0.
                if (pos >= s.size() || !isDigit(s[pos])) return false;
                if (!takeNumber(s, pos, reg) || reg > 255) return false;
                if (pos < s.size() && s[pos] == '?') {
                    ++pos;
                    char text[8];
                    std::snprintf(text, sizeof text, "%03d", regs_[static_cast<std::size_t>(reg)]);
                    info(text, out);
                } else if (pos < s.size() && s[pos] == '=') {
                    ++pos;
                    // "S0=" without a value stores 0. The limit of 255 also keeps the value within
                    // the three digits that the query prints.
                    if (!takeNumber(s, pos, n) || n > 255) return false;
                    regs_[static_cast<std::size_t>(reg)] = n;
                } else {
                    return false;
                }
                break;
            }
            case '+':
            case '#':
            case '%':
                if (!extendedCommand(c, s, pos, out)) return false;
                break;
            case 'D':
                // The dial takes the whole rest of the line as its string, so no command can
                // follow it here.
                dial(s.substr(pos), now, out);
                replyLater = true;
                return true;
            default:
                return false;
        }
    }
    return true;
}

bool Hayes::extendedCommand(char prefix, std::string_view s, std::size_t& pos, Output& out) {
    std::string name(1, prefix);
    while (pos < s.size() && std::isalpha(static_cast<unsigned char>(s[pos]))) {
        name += upper(s[pos++]);
    }
    // Three spellings of the same switch are accepted, whichever dialect is set; only the dialect
    // none turns them into errors.
    bool callerId = name == "+VCID" || name == "#CID" || name == "%CCID";
    if (!callerId || callerIdDialect == CallerIdDialect::none) return false;
    int n = 0;
    // The tests run in order and move pos as they go: first past the "=", then past the digits.
    // "+VCID=" without a number switches reports off.
    if (pos >= s.size() || s[pos++] != '=' || !takeNumber(s, pos, n) || n > 1) return false;
    // As in V.250, a ';' may end an extended command before the next one.
    if (pos < s.size() && s[pos] == ';') ++pos;
    callerId_ = n == 1;
    out.notes.push_back(std::string("CALLER ID REPORTS ") + (callerId_ ? "ON (" : "OFF (") + name +
                        "=" + std::to_string(n) + ")");
    return true;
}

std::string Hayes::callerIdReport(const Caller& caller, const CallTime& when, Output& out) const {
    if (callerIdDialect == CallerIdDialect::none) return "";
    std::string who = describe(caller);
    if (caller.kind == Caller::Kind::none) {
        out.notes.push_back("CALLER ID NOT SENT: NONE ON THIS CALL");
        return "";
    }
    if (!callerId_ || quiet_) {
        // With reports off and Q1 both in force, the note names the reports.
        std::string why = callerId_ ? "Q1" : "REPORTS OFF";
        out.notes.push_back("CALLER ID NOT SENT (" + why + "): " + who);
        return "";
    }
    char cr = static_cast<char>(regs_[3]);
    char lf = static_cast<char>(regs_[4]);
    // Only V0 drops the leading line end. The numeric quirk, which shortens result codes, does not
    // change the report.
    std::string text = verbose_ ? std::string{cr, lf} : "";
    for (const std::string& line : reportLines(callerIdDialect, caller, when)) {
        text += line + std::string{cr, lf};
    }
    if (quirks.lowercase) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    out.notes.push_back("CALLER ID SENT (" + std::string(dialectName(callerIdDialect)) +
                        "): " + who);
    return text;
}

void Hayes::ring(double now, const Caller& caller, const CallTime& when, Output& out, RingOf of,
                 bool withReport) {
    if (hook_ != Hook::on) {
        out.notes.push_back("RING NOT REPORTED: THE MODEM IS OFF HOOK");
        return;
    }
    // When the caller cannot say which ring this is, the gap decides: a ring 6 seconds after the
    // last belongs to the same call, one 9 seconds after it starts a new count.
    bool firstRing =
        of == RingOf::unknown ? now - lastRing_ > kRingCountReset : of == RingOf::first;
    if (firstRing) regs_[1] = 0;
    lastRing_ = now;
    // S1 stops at 255, the most a register may hold.
    regs_[1] = std::min(regs_[1] + 1, 255);
    // The ring has been counted by now, but a silent modem neither prints it nor reaches the S0
    // answer below.
    if (quirks.silent) {
        out.notes.push_back("RING NOT REPORTED: SILENT");
        return;
    }
    // Most modems print the report between the first two rings; the
    // compact ones before the first.
    bool reportNow = firstRing && (withReport || callerIdDialect == CallerIdDialect::compact);
    // Empty unless this is a first ring that carries its report, so the two appends around RING
    // add nothing on later rings.
    std::string report = reportNow ? callerIdReport(caller, when, out) : "";
    if (callerIdDialect == CallerIdDialect::compact) out.line += report;
    result(Result::ring, out);
    if (callerIdDialect != CallerIdDialect::compact) out.line += report;
    // S0=0 switches automatic answering off. With S0=2 the second ring brings S1 to 2, the call is
    // taken and ends in NO CARRIER, and S1 goes back to 0 so that the next ring counts as one.
    if (regs_[0] > 0 && regs_[1] >= regs_[0]) {
        out.notes.push_back("MODEM ANSWERED AFTER " + std::to_string(regs_[1]) +
                            " RINGS (S0=" + std::to_string(regs_[0]) + "): NO CARRIER");
        regs_[1] = 0;
        result(Result::noCarrier, out);
    }
}

// Belongs after a first ring sent with withReport false; after one sent with true, the report
// would appear twice. It leaves the ring count and the time of the last ring alone.
void Hayes::callerIdAfterRing(const Caller& caller, const CallTime& when, Output& out) {
    if (callerIdDialect == CallerIdDialect::compact) return;  // it came before the RING
    if (hook_ != Hook::on) {
        out.notes.push_back("CALLER ID NOT REPORTED: THE MODEM IS OFF HOOK");
        return;
    }
    if (quirks.silent) {
        out.notes.push_back("CALLER ID NOT REPORTED: SILENT");
        return;
    }
    out.line += callerIdReport(caller, when, out);
}

// Unlike reset this keeps the registers and settings. A half-typed command is dropped, so its
// start cannot run together with the next line received.
void Hayes::lineDropped(double now, Output& out, std::string_view why) {
    goOnHook(now, out, why);
    lineBuffer_.clear();
    lineOverflow_ = false;
}

}  // namespace modemsim
