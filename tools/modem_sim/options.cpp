/*
 * Turns the simulator's command line into an Options value and holds the text that --help prints.
 * parseOptions() walks the words once from left to right, checks a value as soon as it is read and
 * stops at the first mistake with a message in error. It opens, creates and prints nothing itself:
 * main() prints the help or the message, and goes on to build the simulator only when it gets an
 * Options back. Numeric values pass through number() and then a range check that depends on the
 * option, while words such as modem kinds, hang-up moments and dialects go to parsers declared
 * elsewhere.
 */
#include "options.h"

#include <cstdlib>
#include <sstream>
#include <string_view>

#include "hayes.h"

namespace modemsim {

// main() writes this to stdout as it stands, so line breaks and column alignment here are what the
// user sees. In a raw string quotes and backslashes need no escape, but a closing parenthesis
// directly followed by a double quote would end the literal early. The option names, ranges and
// defaults are repeated by hand, so a change in parseOptions() or in the defaults of Options has
// to be made here as well.
const char* const kHelpText = R"(usage: talvex-modem-sim --link PATH [options]

Simulates a Hayes-compatible modem on a pseudo-terminal. PATH becomes a
symlink to the pseudo-terminal's slave side (a stale symlink there is
replaced; the link is removed at exit). Point the program at PATH, e.g.
TALVEX_COM1=PATH.

Options:
  --link PATH           where to put the symlink to the slave (required)
  --transcript PATH     write the transcript to PATH (default: stderr)
  --control PATH        read control commands, one per line, from the FIFO at
                        PATH (created if missing, removed at exit if created)
  --modem classic|soft  how the modem dials (classic): classic waits S6 s
                        (2) for dial tone, sends each digit in 0.1 s with a
                        0.1 s gap, each comma in S8 s (2), and replies OK
                        once the whole dial string has gone out; soft dials
                        at once and replies OK when the far end answers
                        (as iaxmodem with +FCLASS=1), the rest of the dial
                        string going out after the OK
  --answer-time SECONDS the far end answers SECONDS after its number (1.5);
                        touch tones sent before that are lost
  --dial-time SECONDS   the older name of --answer-time
  --pager-hang-up WHEN  when the pager ends a call it answered: never (the
                        default), answer+SECONDS or code+SECONDS (after
                        its last touch tone); the modem then says NO
                        CARRIER unasked
  --line-drop WHEN      the same for the line, on any call
  --pager-number DIGITS the telephone number of the pager (5551234); calls
                        to any other number reach a stranger
  --ring-every SECONDS  ring every SECONDS, the first time SECONDS after start
  --ring-at T1,T2,...   ring at these times, in seconds after start
  --ring-cadence SECONDS  from one RING of a call to the next (6)
  --call-rings N        a caller gives up after N rings (5), whatever the
                        program sends
  --caller-id-dialect formatted|compact|named|none
                        how the modem prints caller ID reports (formatted);
                        none: a modem without caller ID
  --exit-on-close       exit when the program closes the line (default: keep
                        running and offer a fresh line at the same PATH)
  --pid-file PATH       write the process id to PATH (removed at exit)
  --quiet               no event summary on this terminal
  --silent, --no-carrier, --no-dialtone, --lowercase, --numeric
                        start with that misbehaviour switched on (see below)
  --help                this text

The modem: command lines begin with AT (any case) and end with CR; LF is
ignored, backspace takes back a character, blanks between commands are
allowed. Known: E0/E1 echo, V0/V1 word or numeric results, Q0/Q1 results
on/off, Z reset to defaults (E1 V1 Q0, on hook), H0/H1 hook, X0-X4, L, M,
B, T, P, A, O, &F (factory settings, on hook) &C &D &K &W, In information,
Sn=v and Sn? registers, D<dial string>, +VCID=n #CID=n %CCID=n caller ID.
Anything else: ERROR.

Calls: a dial with no call held places a call to the digits before the first
comma (a '#' closing them only ends the number); the far end answers the
answer time after the number's last digit. Only the pager's number (see
--pager-number) reaches the pager; any other number is a stranger's
telephone, shown as "DIALED NUMBER: <digits>". Each comma then pauses S8
seconds (2), and the digits after the pauses are touch tones on the call,
0.2 s each; a tone that begins before the far end answers is lost ("TONES
LOST, SENT BEFORE PAGER ANSWERED: <digits>"). With a closing ';' the modem
holds the line in command state and replies OK as its kind does (--modem);
without ';' it waits for a carrier that never comes: NO CARRIER, on hook.
Digits dialed on a held call are touch tones on it too. Touch tones the
pager heard are shown as "PAGER DISPLAY: <digits>"; on a call to anyone
else as "TONES TO <number>: <digits>", and the pager shows nothing.
A held call ends with H0, Z (also within a longer line), &F, DTR dropped,
the line vanishing, or the pager hanging up or the line dropping (see
--pager-hang-up, --line-drop: "PAGER HUNG UP" or "LINE DROPPED", then NO
CARRIER unasked while off hook); the next dial is a new call. Any byte
received while a dial string is going out before its reply aborts it and
hangs up (NO CARRIER).
Rings are sent as RING while on hook; with S0 > 0 the modem "answers" after
S0 rings and reports NO CARRIER. A call (control command call) rings as a
telephone line does: a RING every --ring-cadence seconds until the caller
gives up after --call-rings rings, whatever the program sends (ATH0 on hook
does not stop it); its caller ID report comes a third of the cadence after
the first RING (compact: before it; else none for a call of one ring).
Calls asked for while one rings follow it, each after twice the cadence of
quiet. A lone ring (ring) more than 8 s after the last one is a new call's
first ring.

Caller ID: AT+VCID=1, AT#CID=1 and AT%CCID=1 each switch caller ID reports
on and answer OK (=0 switches them off); Z and &F switch them off again, so
they are sent after every reset. With --caller-id-dialect none all three
answer ERROR. While reports are on, the first ring of a call comes with the
report of who calls (see the control command caller; 5550000 SMITH JOHN
until another is set), dated with this computer's clock, in the dialect:
  formatted  after RING: DATE = MMDD, TIME = HHMM, NMBR = <number>,
             NAME = <name>
  compact    before RING, as a soft modem prints it: DATE=MMDD, TIME=HHMM,
             NAME=<name>, NMBR=<number>
  named      after RING: TIME: MM-DD HH:MM, CALLER NUMBER: <number>,
             CALLER NAME: <name>
A caller without a name gets no name line. A private caller's number and
name are P (named: REASON FOR NO CALLER NUMBER: P and REASON FOR NO CALLER
NAME: P), an out-of-area caller's O. The report is framed like a result code
(CR LF before it, CR LF after each line) and follows Q1 (not sent), the
silent and the lowercase misbehaviours.

Control commands (from the FIFO, from stdin when it is not a terminal, or
from keys when stdin is a terminal):
  ring [N]         N rings (1), the cadence apart, a caller ID report with
                   the first RING                        key: r or Enter
  call [N [CALLER...]]  a call as a line rings it: N rings (--call-rings),
                   the cadence apart, from CALLER (as for caller) or the
                   current caller                        key: k
  two-calls        two calls in a row: the current caller, then the next
                   of the sample callers                 key: 2
  pager-hang-up WHEN    never, answer+SECONDS or code+SECONDS   key: p
                   (toggles never and answer+1)
  line-drop WHEN        the same for the line
  modem classic|soft    the kind of modem for the dials from now on
  answer-time SECONDS   change the answer time (dial-time: the same)
  caller NUMBER [NAME...]   who calls from now on (NUMBER: 1 to 20 digits)
  caller private | out-of-area | none   a withheld number, one from out of
                   the area, a call without caller ID
  caller next      the next of 5550000 SMITH JOHN, 5550123 (no name),
                   private, out-of-area, 5559876 DOE JANE, none   key: i
  silent [on|off]  never send anything                    key: s (toggle)
  no-carrier [on|off]   answer every call placed with NO CARRIER   key: c
  no-dialtone [on|off]  answer every call placed with NO DIALTONE  key: d
  lowercase [on|off]    result codes (and caller ID) in lower case   key: l
  numeric [on|off]      numeric result codes (as V0)       key: n
  normal           switch every misbehaviour off          key: 0
  eof              send one byte 26                       key: e
  flood [N]        send N bytes of garbage at once (600)  key: f
  vanish SECONDS   close the pty and remove the link, come back with a new
                   pty and link after SECONDS             key: v (10 s)
  pager-number DIGITS   change the pager's number for the calls placed next
  quit             exit                                   key: q
Signals: SIGUSR1 rings; SIGTERM, SIGINT and SIGHUP end the simulator.

Transcript lines: "<seconds since start, 3 decimals> <event>", events:
  START ..., LINE OPENED, LINE CLOSED, LINE VANISHED, LINE BACK ...,
  RX <byte>       one line per byte received (printable as is, else <code>)
  CMD <line>      a complete command line
  TX <bytes>      bytes sent, non-printable and '<' as <code>
  PAGER DISPLAY: <digits>    touch tones the pager received
  TONES LOST, SENT BEFORE <PAGER or number> ANSWERED: <digits>
  TONES NEVER SENT, THE CALL ENDED: <digits>
  PAGER HUNG UP, CALL TO <number> ENDED   or LINE DROPPED, ...
  CALL FROM <caller>, RING <n> OF <m>     a ring of a call
  CALLER GAVE UP <caller>                 after the call's last ring
  DIALED NUMBER: <digits>    a call placed to a number that is not the pager
  TONES TO <number>: <digits>  touch tones on a call to that number
  CALLER ID SENT (<dialect>): <caller>     a report sent with a first ring
  CALLER ID NOT SENT (REPORTS OFF): <caller>   a first ring while reports
                  are off; NOT SENT (Q1) while result codes are off
  CALLER ID NOT SENT: NONE ON THIS CALL        a call without caller ID
  CALLER ID REPORTS ON (+VCID=1)   or OFF, and the command that did it
  CALLER NOW <caller>              who calls from now on
  RING, MODEM <what happened>, CONTROL <command>, QUIT
)";

namespace {

// Reads the whole of text as one number that is not negative. The result is in value only when
// this returns true; a refused text may have overwritten it too. There is no upper limit here, and
// strtod also takes forms like 1e3 and inf, so a caller that needs a bound must test for it.
bool number(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // strtod leaves end at the first character it could not use, so "2.5s" stops at the s and is
    // refused. An empty text would pass that test, since end then points at the terminator, which
    // is why it is tested separately. The comparison with 0 also refuses NaN, for which it is
    // false.
    return !text.empty() && end != nullptr && *end == '\0' && value >= 0;
}

}  // namespace

// An empty result has two meanings, told apart by help: true means the user asked for the text and
// error says nothing about it, false means error holds the reason. The caller therefore has to
// look at help first, as main() does.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error, bool& help) {
    // Whatever the command line leaves out keeps the default that Options gives it. An option
    // given twice simply overwrites the earlier value, except --ring-at, which adds to its list.
    Options o;
    help = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Takes the word after the option as its value. It captures i by reference and moves it
        // on, so that the loop's own ++i then lands on the next option and not on the value. The
        // word is taken whatever it looks like: after --link, even --quiet would be the path. On
        // failure error is already filled in, so the branches below only have to return.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                // A string_view cannot be joined to a literal with +, hence the copy into a string
                // here and in the messages below.
                error = std::string(arg) + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        double d = 0;
        if (arg == "--help" || arg == "-h") {
            // Returns at once, so words after --help are not looked at and the missing --link does
            // not matter. A mistake before it has already ended the parse with an error.
            help = true;
            return std::nullopt;
        } else if (arg == "--link") {
            // Paths are only stored during the parse. main() opens the transcript and writes the
            // pid file after the whole line has been accepted, so a mistake in a later option
            // leaves no file behind.
            if (!value(o.link)) return std::nullopt;
        } else if (arg == "--transcript") {
            if (!value(o.transcript)) return std::nullopt;
        } else if (arg == "--control") {
            if (!value(o.control)) return std::nullopt;
        } else if (arg == "--pid-file") {
            if (!value(o.pidFile)) return std::nullopt;
        } else if (arg == "--pager-number") {
            if (!value(v)) return std::nullopt;
            // Hayes compares the pager's number with the dialed digits after dashes and blanks
            // have been dropped from the dial string. A number written as 555-1234 could therefore
            // never match a call, and is refused here.
            if (!isTelephoneNumber(v)) {
                error = "--pager-number takes 1 to 20 digits, not " + v;
                return std::nullopt;
            }
            o.pagerNumber = v;
        } else if (arg == "--dial-time" || arg == "--answer-time" || arg == "--ring-every" ||
                   arg == "--ring-cadence") {
            if (!value(v)) return std::nullopt;
            // The two ring intervals must be above zero: with a cadence of 0 the rings of a call
            // would all fall due at the same moment. An answer time of 0 is allowed and means that
            // the far end answers as soon as the number has gone out.
            bool positive = arg == "--ring-every" || arg == "--ring-cadence";
            // number() has to come first, because it sets the d that the other two tests read. The
            // upper limit also stops inf, which number() lets through.
            if (!number(v, d) || (positive && d <= 0) || d > 1e6) {
                error = "bad number for " + std::string(arg) + ": " + v;
                return std::nullopt;
            }
            if (arg == "--ring-every") {
                o.ringEvery = d;
            } else if (arg == "--ring-cadence") {
                o.ringCadence = d;
            } else {
                // Both --answer-time and its older name end up here, so the later of the two on
                // the line counts. With the default 1.5, a classic modem that waits 2 s and sends
                // seven digits in 1.4 s gets its answer 4.9 s after the dial began.
                o.farEnd.answerSeconds = d;
            }
        } else if (arg == "--call-rings") {
            if (!value(v)) return std::nullopt;
            // The range is tested before the cast, since converting a double that does not fit an
            // int is undefined. The last test refuses fractions: 2.5 becomes 2 and differs, while
            // 5.0 is accepted as 5.
            if (!number(v, d) || d < 1 || d > 99 || d != static_cast<int>(d)) {
                error = "--call-rings takes a whole number from 1 to 99, not " + v;
                return std::nullopt;
            }
            o.callRings = static_cast<int>(d);
        } else if (arg == "--modem") {
            if (!value(v)) return std::nullopt;
            std::optional<ModemKind> k = parseModemKind(v);
            if (!k) {
                error = "--modem takes classic or soft, not " + v;
                return std::nullopt;
            }
            o.farEnd.kind = *k;
        } else if (arg == "--pager-hang-up" || arg == "--line-drop") {
            if (!value(v)) return std::nullopt;
            // Both options share one syntax and one parser, and only the field that receives the
            // result differs. They can be set together: on a call to the pager the earlier moment
            // ends it, and Hayes lets the line drop win a tie.
            std::optional<HangUpMoment> m = parseHangUpMoment(v);
            if (!m) {
                error = std::string(arg) + " takes never, answer+SECONDS or code+SECONDS, not " + v;
                return std::nullopt;
            }
            (arg == "--line-drop" ? o.farEnd.lineDrop : o.farEnd.pagerHangUp) = *m;
        } else if (arg == "--ring-at") {
            if (!value(v)) return std::nullopt;
            std::stringstream list(v);
            std::string item;
            // An empty item between two commas, as in 5,,9, is refused by number(), but a comma at
            // the end adds no item, so "5," means just 5. The times are kept in the order given,
            // without sorting.
            while (std::getline(list, item, ',')) {
                if (!number(item, d)) {
                    error = "bad time in --ring-at: " + item;
                    return std::nullopt;
                }
                o.ringAt.push_back(d);
            }
        } else if (arg == "--caller-id-dialect") {
            if (!value(v)) return std::nullopt;
            // This d hides the double of the same name for the length of the branch.
            std::optional<CallerIdDialect> d = parseDialect(v);
            if (!d) {
                error = "--caller-id-dialect takes formatted, compact, named or none, not " + v;
                return std::nullopt;
            }
            o.callerIdDialect = *d;
        } else if (arg == "--exit-on-close") {
            o.exitOnClose = true;
        } else if (arg == "--quiet") {
            // Affects only the event summary: main() switches the console off for it, and does the
            // same without it when the transcript already goes to the terminal.
            o.quiet = true;
        } else if (arg == "--silent") {
            o.quirks.silent = true;
        } else if (arg == "--no-carrier") {
            // --no-carrier and --no-dialtone set the same field, so the last one given wins. The
            // other misbehaviours have a flag of their own and can be combined.
            o.quirks.dialFailure = DialFailure::noCarrier;
        } else if (arg == "--no-dialtone") {
            o.quirks.dialFailure = DialFailure::noDialtone;
        } else if (arg == "--lowercase") {
            o.quirks.lowercase = true;
        } else if (arg == "--numeric") {
            o.quirks.numeric = true;
        } else {
            // Options are compared as whole words, so --link=PATH ends here too, as does a bare
            // word that is not the value of an option.
            error = "unknown option " + std::string(arg) + " (see --help)";
            return std::nullopt;
        }
    }
    // Tested after the loop because --link may stand anywhere on the line. An empty path given
    // explicitly is refused in the same way.
    if (o.link.empty()) {
        error = "--link PATH is required (see --help)";
        return std::nullopt;
    }
    return o;
}

}  // namespace modemsim
