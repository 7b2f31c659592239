// The modem's text as the watch takes it in, with caller ID on: the bytes
// of each read come from the input, at times and with cuts it chooses,
// into a whole program on the simulated machine. There the monitor loop
// looks for RING, the caller-ID watch reads the report, the reply waiter
// reads what comes while a page runs and the ring scanner counts the rings
// among it.
//
// Input: a flags byte (1: one dial string, 2: a modem that answers no
// command, 4: the page carries the return number, not the caller's), then
// reads (fuzz_input.h): the gap before each in tenths of a second, the flag
// a line fault on its bytes.
//
// What must hold, whatever the caller's line sends: the program ends as
// Esc asks, in time (or with an error, once line faults came); a call's caller is a number,
// "private" or "unknown", and its name holds no control character; a page's code is the call code,
// digits (the return number's, or the caller's) and the end code; every
// state handed out to be saved reads back the same. And of the parsers
// alone: rings are counted however the bytes are cut, and what the report
// parser reads of a first part never contradicts the whole.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/state_round_trip.h"
#include "modem/caller_id.h"
#include "modem/commands.h"
#include "watch/caller_watch.h"
#include "watch/event_log.h"
#include "watch/ring_scanner.h"
#include "watch/session_fixture.h"

namespace {

using namespace talvex;
using namespace talvex::testing;
using fuzz::shown;

constexpr std::uint8_t kOneString = 1, kSilentModem = 2, kPageReturn = 4;
constexpr Micros kTenth = 100'000;
// The fixed call code of the configuration screen.
const std::string kCallCode = "111";
// Reads whose cuts the report parser is checked at, at most.
constexpr std::size_t kCutsChecked = 64;

bool printable(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 32 && c <= 126; });
}
bool digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool trimmed(const std::string& s) { return s.empty() || (s.front() != ' ' && s.back() != ' '); }

std::string describe(const CallerIdReport& r) {
    return "number=[" + shown(r.number) + "] name=[" + shown(r.name) + "] date=[" + shown(r.date) +
           "] time=[" + shown(r.time) +
           "] withheld=" + std::to_string(static_cast<int>(r.withheld)) +
           (r.complete ? " complete" : " open");
}

// What any report may hold: printable ASCII, trimmed; digits for a page.
void checkReport(const CallerIdReport& r) {
    for (const std::string* field : {&r.number, &r.name, &r.date, &r.time})
        FUZZ_CHECK(printable(*field) && trimmed(*field), describe(r));
    const std::string d = CallerWatch::digitsOf(r);
    FUZZ_CHECK(d.empty() || digits(d), d);
    const std::string panel = CallerWatch::panelText(r);
    FUZZ_CHECK(panel.size() == 3 && printable(panel), panel);
}

// The parsers alone, on all the bytes the reads carry.
void checkParsers(const std::vector<fuzz::Read>& reads) {
    std::string all;
    std::vector<std::size_t> cuts;
    RingScanner scanner;
    RingScanner results(true);  // caller ID on: RING results only
    int scanned = 0, resultsScanned = 0;
    for (const fuzz::Read& r : reads) {
        all += r.bytes;
        scanned += scanner.scan(r.bytes);
        resultsScanned += results.scan(r.bytes);
        cuts.push_back(all.size());
    }
    // However the bytes are cut, the same results; never more than the RINGs.
    const int resultsWhole = RingScanner(true).scan(all);
    FUZZ_CHECK(resultsScanned == resultsWhole && resultsWhole <= scanned,
               std::to_string(resultsScanned) + " results in pieces, " +
                   std::to_string(resultsWhole) + " whole, " + std::to_string(scanned) + " rings");
    int rings = 0;
    for (std::size_t at = all.find(ringReply); at != std::string::npos;
         at = all.find(ringReply, at + 4))
        ++rings;
    FUZZ_CHECK(scanned == rings,
               std::to_string(scanned) + " rings scanned, " + std::to_string(rings) + " sent");

    const CallerIdReport whole = parseCallerId(all);
    checkReport(whole);
    const std::size_t step = std::max<std::size_t>(1, cuts.size() / kCutsChecked);
    for (std::size_t i = 0; i < cuts.size(); i += step) {
        const CallerIdReport r = parseCallerId(std::string_view(all).substr(0, cuts[i]));
        const std::string both = "first " + std::to_string(cuts[i]) + " bytes: " + describe(r) +
                                 "\nwhole: " + describe(whole);
        FUZZ_CHECK(r.number.empty() || r.number == whole.number, both);
        FUZZ_CHECK(r.name.empty() || r.name == whole.name, both);
        FUZZ_CHECK(r.date.empty() || r.date == whole.date, both);
        FUZZ_CHECK(r.time.empty() || r.time == whole.time, both);
        FUZZ_CHECK(r.withheld == CallerIdReport::Withheld::no || r.withheld == whole.withheld,
                   both);
        FUZZ_CHECK(!r.complete || describe(r) == describe(whole), both);
    }
}

// The digits of a code command, when the line is one: "ATDT111<digits>#;",
// or with one dial string "ATDT<pager>,...,111<digits>#;". Any other dial
// is the pager's alone.
void checkDial(const std::string& line, bool oneString, const TypedConfig& config,
               const std::set<std::string>& allowed) {
    const std::string dial = "ATDT";
    if (line.rfind(dial, 0) != 0) return;
    std::string rest = line.substr(dial.size());
    if (!oneString && rest == config.pagerNumber + ";") return;
    if (oneString) {
        FUZZ_CHECK(rest.rfind(config.pagerNumber + ",", 0) == 0, shown(line));
        rest = rest.substr(config.pagerNumber.size());
        rest.erase(0, rest.find_first_not_of(','));
    }
    const std::string end = config.endCode + ";";
    FUZZ_CHECK(rest.rfind(kCallCode, 0) == 0 && rest.size() > kCallCode.size() + end.size() &&
                   rest.compare(rest.size() - end.size(), end.size(), end) == 0,
               shown(line));
    const std::string code =
        rest.substr(kCallCode.size(), rest.size() - kCallCode.size() - end.size());
    FUZZ_CHECK(digits(code) && allowed.count(code) == 1, shown(line));
}

void runWatch(std::uint8_t flags, const std::vector<fuzz::Read>& reads) {
    const TypedConfig config;
    StartOptions options;
    options.modem.callerId = "on";
    options.modem.pageCaller = (flags & kPageReturn) == 0;
    options.modem.dialMode = (flags & kOneString) ? DialMode::oneString : DialMode::held;
    options.stateChanged = fuzz::checkStateRoundTrip;
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), std::move(options));
    if (flags & kSilentModem) s.modem().beSilent();

    // The reads begin while the modem is set up, and go on into the watch.
    Micros t = s.typeConfig(config);
    for (const fuzz::Read& r : reads) {
        t += r.gap * kTenth;
        s.modem().sendAt(t, r.bytes, r.flag);
    }
    // Esc waits for a page under way: six pages of a few minutes each.
    s.machine.press(t + sim::seconds(30), sim::escKey());
    s.machine.timeLimit = t + sim::seconds(3 * 3600);
    int status = -1;
    try {
        status = s.run();
    } catch (const sim::SimStalled& e) {
        fuzz::broken(__FILE__, __LINE__, "the program ends once Esc is pressed", e.what());
    }
    // TALVEX_FUZZ_SHOW=1: what the run did, for an input being looked into.
    if (std::getenv("TALVEX_FUZZ_SHOW") != nullptr) {
        for (const auto& e : s.machine.events) {
            std::string line = std::to_string((e.at - s.at(0)) / 1000) + " ms " + e.event.name;
            for (const auto& [key, value] : e.event.fields) line += " " + key + "=" + shown(value);
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        for (const std::string& line : s.lines())
            std::fprintf(stderr, "sent %s\n", shown(line).c_str());
    }
    // A line fault while the recovery from another runs ends the program,
    // with its message: nothing else may.
    const bool faults = std::any_of(reads.begin(), reads.end(),
                                    [](const fuzz::Read& r) { return r.flag && !r.bytes.empty(); });
    FUZZ_CHECK(status == 0 || (status == 1 && faults), "exit status " + std::to_string(status));

    std::set<std::string> allowed = {config.returnNumber};
    for (const auto& call : eventsNamed(s.machine, "call")) {
        const std::string caller = fieldOf(call.event, "caller");
        FUZZ_CHECK(
            caller == "private" || caller == "unknown" ||
                (caller != "<none>" && !caller.empty() && printable(caller) && trimmed(caller)),
            shown(caller));
        bool named = false;
        for (const auto& [key, value] : call.event.fields) {
            if (key != "name") continue;
            FUZZ_CHECK(!named && !value.empty() && printable(value), shown(value));
            named = true;
        }
        std::string d;
        for (char c : caller)
            if (c >= '0' && c <= '9') d += c;
        if (!d.empty() && s.program.modemOptions.pageCaller) allowed.insert(d);
    }
    for (const std::string& line : s.lines()) checkDial(line, flags & kOneString, config, allowed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    const std::uint8_t flags = in.byte();
    std::vector<fuzz::Read> reads;
    while (!in.empty()) reads.push_back(fuzz::nextRead(in));
    checkParsers(reads);
    runWatch(flags, reads);
    return 0;
}
