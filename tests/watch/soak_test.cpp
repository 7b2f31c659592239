// A week left alone: 7 days of program time on the simulated machine, each
// day with about 250 calls at random moments, each ringing as a line rings
// (a RING every 6 s until the caller gives up, after one to seven rings;
// some RINGs split across reads, some calls right after another, some
// during pages), modem noise, line faults,
// end-of-file bytes, buffer floods, handshake drops, the modem vanishing
// and coming back, and steps of the wall clock both ways; the pages cut by
// losses and by resets. `make soak` runs a year (TALVEX_SOAK_DAYS=365) with
// the daylight saving steps of central Europe. Seeded; the seed is printed
// on failure so a run can be replayed (TALVEX_SOAK_SEED=n).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

constexpr double kDay = 86400.0;

unsigned soakSeed() {
    if (const char* s = std::getenv("TALVEX_SOAK_SEED"))
        return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    return 20261221;
}

int soakDays() {
    if (const char* s = std::getenv("TALVEX_SOAK_DAYS")) return std::max(1, std::atoi(s));
    return 7;
}

// The moments daylight saving time begins and ends in central Europe, as
// steps of the local wall clock: the last Sunday of March at 02:00 one hour
// on, the last Sunday of October at 03:00 one hour back.
std::vector<std::pair<Micros, Micros>> daylightSavingSteps(int year) {
    auto lastSunday = [&](int month) {
        for (int day = 31;; --day) {
            const Micros t = sim::localMicros(year, month, day, 12, 0, 0);
            const long days = static_cast<long>((t / 1'000'000) / 86400);
            if ((days + 4) % 7 == 0) return day;  // 1970-01-01 was a Thursday
        }
    };
    return {{sim::localMicros(year, 3, lastSunday(3), 2, 0, 0), 3'600'000'000LL},
            {sim::localMicros(year, 10, lastSunday(10), 3, 0, 0), -3'600'000'000LL}};
}

// Drives the modem side of a day. Rings are only counted as "arrived while
// watching" when the program demonstrably is in its monitor loop: the
// caption says so and nothing has been sent to the modem for a while (a
// recovery keeps the caption). Rings at other moments are sent all the same
// (a page must swallow them) but not expected to count. A fault never comes
// close to a ring, so that the bytes a fault costs are never a ring's.
class Day {
public:
    Day(Session& s, unsigned seed, bool callerId) : s_(s), rng_(seed), callerId_(callerId) {}

    // Wall-clock steps of the whole run beyond each day's own.
    std::vector<std::pair<Micros, Micros>> extraSteps;

    void script(int days) {
        for (int d = 0; d < days; ++d) {
            std::uniform_real_distribution<double> when(d * kDay + 60.0, (d + 1) * kDay - 600.0);
            for (int i = 0; i < 250; ++i) callAt(when(rng_), kind());
            for (int i = 0; i < 300; ++i) noiseAt(when(rng_));
            for (int i = 0; i < 40; ++i) faultAt(when(rng_), static_cast<Fault>(i % 4));
            // NTP corrections, a date -s, an hour either way.
            for (Micros by :
                 {-3'600'000'000LL, 3'600'000'000LL, -2'000'000LL, 90'000'000LL, -1'500'000'000LL})
                stepAt(when(rng_), by);
            // The modem goes away and comes back while watching.
            for (int i = 0; i < 8; ++i) vanishAt(when(rng_));
        }
        for (const auto& [at, by] : extraSteps) s_.machine.stepWallClockAt(at, by);
        // Inside the pages: lost during a dial and in a pager delay, reset
        // in a dial's reply and in a return delay; each such page must be
        // made again from its dial.
        modem().responder = [this](const std::string& line) -> std::optional<std::string> {
            if (line == "ATDT5551234;") {
                ++dials_;
                // Two pages whose dial fails: no code may follow on that line.
                if (dials_ == 3 || dials_ == 8) {
                    failedDialLines_.push_back(modem().commandLines().size() - 1);
                    return dials_ == 3 ? "\r\nNO CARRIER\r\n" : "\r\nBUSY\r\n";
                }
                if (dials_ == 2) vanishFor(seconds(0.5), seconds(4));
                if (dials_ == 5) {
                    ++pageResets_;
                    modem().send("\r\n", true);
                    return std::nullopt;
                }
            }
            if (line == "ATX1" && ++resultSets_ == 4) {
                ++pageResets_;
                modem().sendAt(now() + seconds(2), "\r\n", true);
            }
            if (line == "ATH0" && ++hangUps_ == 7) vanishFor(seconds(40), seconds(12));
            return "\r\nOK\r\n";
        };
    }

    int pageResets() const { return pageResets_; }
    // The transcript's lines of the dials answered NO CARRIER or BUSY.
    const std::vector<std::size_t>& failedDialLines() const { return failedDialLines_; }
    int expectedCalls() const { return expected_; }
    int ringsSent() const { return sent_; }
    int callsMade() const { return calls_; }
    int faultsSent() const { return faults_; }
    int vanishes() const { return vanishes_; }

private:
    // A call's RINGs whole, or its first split across two reads; or two
    // calls in a row, the second's first RING one cadence after the
    // first's last.
    enum class Ring { plain, split, twoInARow };
    enum class Fault { lineFault, endOfFile, flood, handshake };

    Ring kind() {
        int k = std::uniform_int_distribution<int>(0, 9)(rng_);
        return k < 6 ? Ring::plain : k < 8 ? Ring::split : Ring::twoInARow;
    }

    sim::SimModem& modem() { return s_.modem(); }
    // Virtual time: the wall clock steps.
    Micros now() { return s_.machine.monotonic(); }
    bool awaitingShown() {
        return s_.machine.textAt(kCaptionRow, kCaptionCol, kCaptionLen) == kAwaiting;
    }
    bool modemQuiet() {
        const auto& got = modem().received;
        return got.empty() || now() - got.back().at > seconds(3);
    }
    // Bytes sent close together may be taken in by one read, where two
    // rings count as one and noise can break a ring: keep them apart.
    bool justSent() { return now() - lastSent_ < seconds(1); }
    bool faultNear() { return now() - lastFault_ < seconds(30); }
    // Gone, or back so lately that the modem may still be being set up.
    bool modemAway() { return modem().vanished || now() - lastBack_ < seconds(15); }

    void stepAt(double t, Micros by) {
        // Not in the last minutes of the run, where the exit's Esc waits.
        s_.machine.stepWallClockAt(s_.at(t), by);
    }

    void vanishAt(double t) {
        s_.machine.at(s_.at(t), [this] { vanishWhileWatching(); });
    }
    // Pages are cut on purpose only where the script says (a cut between
    // the code and its reply would page twice, and rightly so).
    void vanishWhileWatching() {
        if (modemAway() || !awaitingShown() || now() < ringingUntil_) {
            s_.machine.after(seconds(60), [this] { vanishWhileWatching(); });
            return;
        }
        vanishFor(0, std::uniform_int_distribution<int>(2, 30)(rng_) * seconds(1));
    }
    void vanishFor(Micros from, Micros length) {
        ++vanishes_;
        modem().vanishAt(now() + from);
        modem().comeBackAt(now() + from + length);
        s_.machine.at(now() + from + length, [this] { lastBack_ = now(); });
    }

    void callAt(double t, Ring how) {
        s_.machine.at(s_.at(t), [this, how] { call(how); });
    }

    // Where the program may be between watching and not (a command under
    // way, a recovery, the modem being set up), a RING may or may not be
    // counted: none is sent there.
    bool unclear() {
        return faultNear() || justSent() || modemAway() || (awaitingShown() && !modemQuiet());
    }

    void call(Ring how) {
        // A call begins where it is clear whether its first RING counts,
        // and long enough after the one before to be a ringing of its own.
        if (unclear() || now() < ringingUntil_) {
            s_.machine.after(seconds(5), [this, how] { call(how); });
            return;
        }
        const int rings = std::uniform_int_distribution<int>(1, 7)(rng_);
        const int second =
            how == Ring::twoInARow ? std::uniform_int_distribution<int>(1, 7)(rng_) : 0;
        ringingUntil_ = now() + (rings + second - 1) * kCadence + kNextRinging;
        counted_ = false;
        ringOf(how == Ring::split, rings + second, how == Ring::twoInARow ? rings : -1, true);
    }

    // With caller ID on, a ringing is one call, counted at the first of its
    // RINGs (or the report that began it) that the watch takes in; without
    // it every RING the watch takes in is a call.
    void taken() {
        if (!awaitingShown() || (callerId_ && counted_)) return;
        ++expected_;
        counted_ = true;
    }

    // One RING of a call, and the rest after it at the cadence; the second
    // of two calls in a row begins `toSecond` RINGs on. At a call's first
    // RING its report is scheduled, for most callers. Where it becomes
    // unclear whether this RING would count, the caller gives up.
    void ringOf(bool split, int left, int toSecond, bool callBegins) {
        if (unclear()) {
            ringingUntil_ = now() + kNextRinging;
            gaveUp_ = calls_;
            return;
        }
        if (callBegins) ++calls_;
        lastSent_ = now();
        ++sent_;
        taken();
        if (split) {
            modem().send("\r\nRI");
            s_.machine.after(seconds(0.03), [this] { modem().send("NG\r\n"); });
        } else {
            modem().send("\r\nRING\r\n");
        }
        if (callBegins && callerId_ && std::uniform_int_distribution<int>(0, 9)(rng_) < 8) {
            const bool secondOfTwo = toSecond == 0;
            const long call = calls_;
            s_.machine.after(kReportAfter,
                             [this, secondOfTwo, call] { report(secondOfTwo, call); });
        }
        if (left > 1)
            s_.machine.after(kCadence, [this, left, toSecond] {
                ringOf(false, left - 1, toSecond - 1, toSecond == 1);
            });
    }

    // The report of call number `call`, in the silence after its first
    // RING, unless its caller gave up or it is unclear how it would be
    // taken. One that follows a later RING of the ringing before (the
    // second of two calls in a row) begins a ringing of its own.
    void report(bool secondOfTwo, long call) {
        if (gaveUp_ >= call || unclear()) return;
        static const char* const names[] = {"SMITH JOHN", "KRINGLE KRIS", "", "O'RING BRING"};
        const std::string number =
            "555" + std::to_string(std::uniform_int_distribution<int>(1000, 9999)(rng_));
        const char* name = names[std::uniform_int_distribution<int>(0, 3)(rng_)];
        lastSent_ = now();
        modem().send(sim::callerIdReport({number, name}, s_.machine.now()));
        if (!secondOfTwo) return;
        counted_ = false;
        taken();
    }

    void noiseAt(double t) {
        s_.machine.at(s_.at(t), [this] { noise(); });
    }

    void noise() {
        if (justSent()) {
            s_.machine.after(seconds(2), [this] { noise(); });
            return;
        }
        lastSent_ = now();
        // No R or G, so noise never makes a ring of its own.
        static const std::string alphabet = "OK\r\n0123456789 +ABCDEF";
        std::string bytes;
        int n = std::uniform_int_distribution<int>(1, 40)(rng_);
        for (int i = 0; i < n; ++i)
            bytes +=
                alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng_)];
        modem().send(bytes);
    }

    void faultAt(double t, Fault f) {
        s_.machine.at(s_.at(t), [this, f] { fault(f); });
    }

    void fault(Fault f) {
        if (now() < ringingUntil_ + seconds(5) || justSent() || faultNear() || modemAway()) {
            s_.machine.after(seconds(37), [this, f] { fault(f); });
            return;
        }
        lastFault_ = lastSent_ = now();
        ++faults_;
        switch (f) {
            case Fault::lineFault:
                modem().send("\xff", true);
                break;
            case Fault::endOfFile:
                modem().send("\x1a");
                break;
            case Fault::flood:
                modem().send(std::string(700, 'E'));
                break;
            case Fault::handshake:
                modem().cts = false;
                s_.machine.after(seconds(2.5), [this] { modem().cts = true; });
                break;
        }
    }

    Session& s_;
    std::mt19937 rng_;
    static constexpr Micros kCadence = 6'000'000;
    static constexpr Micros kReportAfter = 3'000'000;
    // More than the program allows between two RINGs of one ringing.
    static constexpr Micros kNextRinging = 9'000'000;
    bool callerId_;
    bool counted_ = false;  // the ringing under way has been taken for a call
    long gaveUp_ = 0;       // the latest call whose caller gave up early
    int expected_ = 0;
    int sent_ = 0;
    int calls_ = 0;
    Micros ringingUntil_ = 0;  // a call rings until then: nothing else is sent meanwhile
    int faults_ = 0;
    int vanishes_ = 0;
    int dials_ = 0;
    int resultSets_ = 0;
    int pageResets_ = 0;
    std::vector<std::size_t> failedDialLines_;
    int hangUps_ = 0;
    Micros lastBack_ = -1'000'000'000;
    Micros lastSent_ = -1'000'000'000;
    Micros lastFault_ = -1'000'000'000;
};

// With caller ID on, most calls come with a report, some of whose names hold
// "RING" (a report's text, never a ring), and a ringing is one call.
void soak(bool callerId) {
    const unsigned seed = soakSeed();
    const int days = soakDays();
    SCOPED_TRACE("TALVEX_SOAK_SEED=" + std::to_string(seed) +
                 " TALVEX_SOAK_DAYS=" + std::to_string(days));
    const auto began = std::chrono::steady_clock::now();
    StartOptions options;
    if (callerId) options.modem.callerId = "on";
    // Starts just after midnight, so the alarms fall inside the first day.
    Session s(sim::localMicros(2026, 12, 20, 0, 1, 0), std::move(options));
    TypedConfig config;
    config.alarm1 = "0630";
    config.alarm2 = "1800";
    s.typeConfig(config);
    const double length = days * kDay;
    s.machine.timeLimit = s.at(length + 3600);
    Day day(s, seed, callerId);
    if (days >= 365)
        for (int year : {2027, 2028}) {
            for (const auto& step : daylightSavingSteps(year))
                if (step.first < s.at(length)) day.extraSteps.push_back(step);
        }
    day.script(days);
    s.machine.press(s.at(length), sim::escKey());

    // Bounded buffers, no long sleep, and a caption that tells the truth,
    // checked at every frame shown.
    std::size_t mostBuffered = 0, longestRingBuffer = 0;
    Micros lastPresent = -1, longestGap = 0;
    long untruthful = 0;
    s.machine.presentHooks.push_back([&](const Frame& f) {
        mostBuffered = std::max(mostBuffered, s.program.rt.serial.buffered());
        longestRingBuffer = std::max(longestRingBuffer, s.program.watch.ringBuffer.size());
        Micros now = s.machine.monotonic();
        if (lastPresent >= 0) longestGap = std::max(longestGap, now - lastPresent);
        lastPresent = now;
        const bool watching = textOf(f, kCaptionRow, kCaptionCol, kCaptionLen) == kAwaiting;
        if (watching && (s.modem().vanished || s.program.keeper.down() ||
                         s.program.paging.running() || s.program.paging.pending()))
            ++untruthful;
    });

    EXPECT_EQ(s.run(), 0);
    const double realSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    auto named = [&](const char* name) {
        return static_cast<int>(eventsNamed(s.machine, name).size());
    };
    const auto& modem = s.modem();
    std::cout << "soak" << (callerId ? " with caller ID" : "") << ": seed " << seed << ", " << days
              << " program days in " << realSeconds << " s: " << day.callsMade() << " calls rung, "
              << day.ringsSent() << " rings, " << day.expectedCalls() << " while watching, "
              << s.program.watch.callCount << " calls counted, " << named("ring-during-page")
              << " ringings during pages, " << named("missed-call") << " missed calls, "
              << named("page-begin") << " pages, " << day.faultsSent() << " faults, "
              << named("page-cut") << " page cuts, " << day.vanishes() << " losses of the modem, "
              << named("clock-step") << " clock steps, " << modem.pagerDisplays.size()
              << " pager displays\n";

    EXPECT_GT(day.expectedCalls(), (callerId ? 200 : 600) * days)
        << "the days must mostly be spent watching";
    // One missed call for each ringing during a page that was no call.
    long missedRingings = 0;
    for (const auto& e : eventsNamed(s.machine, "ring-during-page"))
        missedRingings += fieldOf(e.event, "call") == "missed";
    EXPECT_EQ(named("missed-call"), missedRingings);
    EXPECT_LE(named("ring-during-page"), day.callsMade());
    EXPECT_EQ(s.program.watch.callCount, day.expectedCalls());
    EXPECT_EQ(untruthful, 0)
        << "frames that said the line was watched while the modem was away or a page ran";
    const auto lines = s.lines();
    EXPECT_EQ(lines.back(), "ATZ");
    EXPECT_LE(mostBuffered, SerialLine::receiveCapacity);
    EXPECT_LE(longestRingBuffer, WatchState::ringBufferLimit + SerialLine::receiveCapacity);
    EXPECT_LE(longestGap, seconds(60)) << "no sleep outlasts the next change of the clock text";
    EXPECT_FALSE(modem.open);
    EXPECT_EQ(named("clock-step"), 5 * days + static_cast<int>(day.extraSteps.size()))
        << "each step of the wall clock noticed once";
    EXPECT_GE(day.vanishes(), 6 * days);
    EXPECT_EQ(named("device-lost"), day.vanishes());
    EXPECT_EQ(named("device-back"), day.vanishes());
    EXPECT_EQ(day.pageResets(), 2);
    EXPECT_EQ(named("page-begin"), 8);
    EXPECT_EQ(named("page-end"), 8) << "six call pages and two alarm pages, each ended once";

    // The order of the transcript: no code ever went out on a call that was
    // not dialed to the pager after the latest reset, loss or hang-up (the
    // simulated modem would have dialed it as a number), and every page's
    // digits reached the pager: once, or again where a cut came after them.
    for (const auto& d : modem.dialedNumbers) {
        ADD_FAILURE() << "dialed the number " << d.number;
    }
    const long calls =
        std::count(modem.pagerDisplays.begin(), modem.pagerDisplays.end(), "1115559876#");
    const long alarms =
        std::count(modem.pagerDisplays.begin(), modem.pagerDisplays.end(), "9995559876#");
    EXPECT_EQ(static_cast<std::size_t>(calls + alarms), modem.pagerDisplays.size());
    long cutAfterCode = 0;
    for (const auto& e : eventsNamed(s.machine, "page-cut"))
        cutAfterCode += fieldOf(e.event, "step") == "code";
    // A failed dial is followed by its hang-up and the page's end: no
    // result set, no code on that line.
    ASSERT_EQ(day.failedDialLines().size(), 2u);
    for (std::size_t i : day.failedDialLines()) {
        ASSERT_LT(i + 1, lines.size());
        EXPECT_EQ(lines[i], "ATDT5551234;");
        EXPECT_EQ(lines[i + 1], "ATH0") << "after the failed dial at line " << i;
    }
    long failed = 0;
    for (const auto& e : eventsNamed(s.machine, "page-end"))
        failed += fieldOf(e.event, "result") == "failed";
    EXPECT_EQ(failed, 2);
    EXPECT_GE(calls + alarms, 6);
    EXPECT_LE(calls + alarms, 6 + cutAfterCode);
    // Every call page's dials come the pager delay after its first
    // hang-up was answered (the reply follows the command's pause).
    const auto ends = modem.lineEndTimes();
    const auto begins = eventsNamed(s.machine, "page-begin");
    for (const auto& b : begins) {
        if (fieldOf(b.event, "for") != "call") continue;
        std::size_t i = 0;
        while (i < lines.size() && !(lines[i] == "ATH0" && ends[i] >= b.at)) ++i;
        ASSERT_LT(i, lines.size());
        const Micros hungUp = ends[i];
        for (std::size_t j = i; j < lines.size() && lines[j] != "ATDT1115559876#;"; ++j) {
            if (lines[j] != "ATDT5551234;") continue;
            EXPECT_GE(ends[j], hungUp + seconds(180)) << "call page at " << b.at;
        }
    }
}

TEST(Soak, DaysOfRingsNoiseAndFaultsLoseNoCallAndMakeEveryPageOnceInOrder) { soak(false); }

TEST(Soak, DaysOfCallsWithCallerIdAreOneCallARinging) { soak(true); }

}  // namespace
}  // namespace talvex::testing
