// A day left alone: 24 hours of program time on the simulated machine, with
// about a thousand rings at random moments (some split across reads, some
// back to back, some during pages), modem noise, line faults, end-of-file
// bytes, buffer floods, handshake drops, the modem vanishing and coming
// back, and steps of the wall clock both ways. Seeded; the seed is printed
// on failure so a run can be replayed (TALVEX_SOAK_SEED=n).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

constexpr double kDay = 86400.0;

unsigned soakSeed() {
    if (const char* s = std::getenv("TALVEX_SOAK_SEED")) return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    return 20261221;
}

// Drives the modem side of a day. Rings are only counted as "arrived while
// watching" when the program demonstrably is in its monitor loop: the
// caption says so and nothing has been sent to the modem for a while (a
// recovery keeps the caption). Rings at other moments are sent all the same
// (a page must swallow them) but not expected to count. A fault never comes
// close to a ring, so that the bytes a fault costs are never a ring's.
class Day {
public:
    Day(Session& s, unsigned seed) : s_(s), rng_(seed) {}

    void script() {
        std::uniform_real_distribution<double> when(60.0, kDay - 600.0);
        for (int i = 0; i < 1000; ++i) ringAt(when(rng_), kind());
        for (int i = 0; i < 300; ++i) noiseAt(when(rng_));
        for (int i = 0; i < 40; ++i) faultAt(when(rng_), static_cast<Fault>(i % 4));
        // Daylight saving time both ways, NTP corrections, a date -s.
        for (Micros by : {-3'600'000'000LL, 3'600'000'000LL, -2'000'000LL, 90'000'000LL, -1'500'000'000LL})
            s_.machine.stepWallClockAt(s_.at(when(rng_)), by);
        // The modem goes away and comes back: while watching, at random,
        // and inside two of the call pages (during a dial and in the pager
        // delay), which must then be made again from their dial.
        for (int i = 0; i < 8; ++i) vanishAt(when(rng_));
        modem().responder = [this](const std::string& line) -> std::optional<std::string> {
            if (line == "ATDT5551234;" && ++dials_ == 2) vanishFor(seconds(0.5), seconds(4));
            if (line == "ATH0" && ++hangUps_ == 7) vanishFor(seconds(40), seconds(12));
            return "\r\nOK\r\n";
        };
    }

    int expectedCalls() const { return expected_; }
    int ringsSent() const { return sent_; }
    int faultsSent() const { return faults_; }
    int vanishes() const { return vanishes_; }

private:
    enum class Ring { plain, split, backToBack };
    enum class Fault { lineFault, endOfFile, flood, handshake };

    Ring kind() {
        int k = std::uniform_int_distribution<int>(0, 9)(rng_);
        return k < 6 ? Ring::plain : k < 8 ? Ring::split : Ring::backToBack;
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

    void vanishAt(double t) {
        s_.machine.at(s_.at(t), [this] { vanishWhileWatching(); });
    }
    // Pages are cut on purpose only where the script says (a cut between
    // the code and its reply would page twice, and rightly so).
    void vanishWhileWatching() {
        if (modemAway() || !awaitingShown()) {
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

    void ringAt(double t, Ring how) {
        s_.machine.at(s_.at(t), [this, how] { ring(how); });
    }

    void ring(Ring how) {
        // After a fault, let the recovery finish first; while the caption
        // says watching but a command may still be under way, wait until it
        // is clear either way.
        if (faultNear() || justSent() || modemAway() || (awaitingShown() && !modemQuiet())) {
            s_.machine.after(seconds(5), [this, how] { ring(how); });
            return;
        }
        lastRing_ = lastSent_ = now();
        ++sent_;
        if (awaitingShown()) ++expected_;
        switch (how) {
            case Ring::plain: modem().send("\r\nRING\r\n"); break;
            case Ring::split:
                modem().send("\r\nRI");
                s_.machine.after(seconds(0.03), [this] { modem().send("NG\r\n"); });
                break;
            case Ring::backToBack:
                modem().send("\r\nRING\r\n");
                s_.machine.after(seconds(1.1), [this] { ring(Ring::plain); });
                break;
        }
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
            bytes += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng_)];
        modem().send(bytes);
    }

    void faultAt(double t, Fault f) {
        s_.machine.at(s_.at(t), [this, f] { fault(f); });
    }

    void fault(Fault f) {
        if (now() - lastRing_ < seconds(5) || justSent() || faultNear() || modemAway()) {
            s_.machine.after(seconds(37), [this, f] { fault(f); });
            return;
        }
        lastFault_ = lastSent_ = now();
        ++faults_;
        switch (f) {
            case Fault::lineFault: modem().send("\xff", true); break;
            case Fault::endOfFile: modem().send("\x1a"); break;
            case Fault::flood: modem().send(std::string(700, 'E')); break;
            case Fault::handshake:
                modem().cts = false;
                s_.machine.after(seconds(2.5), [this] { modem().cts = true; });
                break;
        }
    }

    Session& s_;
    std::mt19937 rng_;
    int expected_ = 0;
    int sent_ = 0;
    int faults_ = 0;
    int vanishes_ = 0;
    int dials_ = 0;
    int hangUps_ = 0;
    Micros lastBack_ = -1'000'000'000;
    Micros lastRing_ = -1'000'000'000;
    Micros lastSent_ = -1'000'000'000;
    Micros lastFault_ = -1'000'000'000;
};

long countOf(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

TEST(Soak, ADayOfRingsNoiseAndFaultsLosesNoCall) {
    const unsigned seed = soakSeed();
    SCOPED_TRACE("TALVEX_SOAK_SEED=" + std::to_string(seed));
    // Starts just after midnight, so the alarms fall inside the day.
    Session s(sim::localMicros(2026, 12, 20, 0, 1, 0));
    TypedConfig config;
    config.alarm1 = "0630";
    config.alarm2 = "1800";
    s.typeConfig(config);
    s.machine.timeLimit = s.at(kDay + 3600);
    Day day(s, seed);
    day.script();
    s.machine.press(s.at(kDay), sim::escKey());

    // Bounded buffers and no long sleep, checked at every frame shown.
    std::size_t mostBuffered = 0, longestRingBuffer = 0;
    Micros lastPresent = -1, longestGap = 0;
    s.machine.presentHooks.push_back([&](const Frame&) {
        mostBuffered = std::max(mostBuffered, s.program.rt.serial.buffered());
        longestRingBuffer = std::max(longestRingBuffer, s.program.watch.ringBuffer.size());
        Micros now = s.machine.monotonic();
        if (lastPresent >= 0) longestGap = std::max(longestGap, now - lastPresent);
        lastPresent = now;
    });

    EXPECT_EQ(s.run(), 0);
    std::cout << "soak: seed " << seed << ", " << day.ringsSent() << " rings, "
              << day.expectedCalls() << " while watching, " << day.faultsSent() << " faults, "
              << day.vanishes() << " losses of the modem, "
              << s.program.watch.callCount << " calls counted\n";

    EXPECT_GT(day.expectedCalls(), 600) << "the day must mostly be spent watching";
    EXPECT_EQ(s.program.watch.callCount, day.expectedCalls());
    const auto lines = s.lines();
    EXPECT_EQ(countOf(lines, "ATDT1115559876#;"), 6) << "one complete page for each of the first six calls";
    EXPECT_EQ(countOf(lines, "ATDT9995559876#;"), 2) << "each alarm once";
    EXPECT_EQ(countOf(lines, "ATDT5551234;"), 6 + 2 + 1) << "the page cut in its dial dialed again";
    EXPECT_EQ(lines.back(), "ATZ");
    EXPECT_LE(mostBuffered, SerialLine::receiveCapacity);
    EXPECT_LE(longestRingBuffer, WatchState::ringBufferLimit + SerialLine::receiveCapacity);
    EXPECT_LE(longestGap, seconds(60)) << "no sleep outlasts the next change of the clock text";
    EXPECT_FALSE(s.modem().open);
    auto named = [&](const char* name) { return static_cast<int>(eventsNamed(s.machine, name).size()); };
    EXPECT_EQ(named("clock-step"), 5) << "each step of the wall clock noticed once";
    EXPECT_GE(day.vanishes(), 6);
    EXPECT_EQ(named("device-lost"), day.vanishes());
    EXPECT_EQ(named("device-back"), day.vanishes());
    EXPECT_EQ(named("page-end"), 8) << "six call pages and two alarm pages, each ended once";
}

}  // namespace
}  // namespace talvex::testing
