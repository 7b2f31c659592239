// Device errors in whole sessions: on the monitor loop's read, inside the
// error handler itself, and a port that is not there at start-up.
#include <gtest/gtest.h>

#include <map>

#include "modem/commands.h"
#include "services/errors.h"
#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

TEST(DeviceErrors, LineFaultOnTheMonitorReadResetsTheModemAndTheWatchGoesOn) {
    Session s;
    s.typeConfig();
    // Late in a minute, so the recovery outlasts the minute's clock text.
    s.modem().sendAt(s.at(58), "\r\nRI", true);
    s.modem().ringCall(s.at(120));
    s.machine.press(s.at(500), sim::escKey());
    const Frame& afterRecovery = s.screen.frameAt(s.at(62));
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.lines(), joined({kStartLines, {recoveryCommand}, kCallPageLines, {"ATZ"}}));
    EXPECT_EQ(s.lineStarts()[2], s.at(58) + seconds(0.07));
    EXPECT_EQ(s.program.watch.callCount, 1);
    EXPECT_EQ(textOf(afterRecovery, 22, 32, 16), "Device I/O Error");
    EXPECT_EQ(textOf(afterRecovery, kCaptionRow, kCaptionCol, kCaptionLen), kAwaiting);
    EXPECT_EQ(textOf(afterRecovery, 3, 69, 8), "10:01 AM") << "the time of day moved on meanwhile";
}

struct ReadErrorCase {
    const char* what;
    std::string bytes;
    const char* message;  // 13 characters; 16 blanks follow
};

class ReadErrorOnWatch : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadErrorOnWatch, IsReportedByNumberAndTheWatchGoesOn) {
    const ReadErrorCase& c = GetParam();
    Session s;
    s.typeConfig();
    s.modem().sendAt(s.at(60), c.bytes);
    s.modem().ringCall(s.at(120));
    s.machine.press(s.at(500), sim::escKey());
    const Frame& afterError = s.screen.frameAt(s.at(61));
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(textOf(afterError, 22, 32, 29), c.message + std::string(16, ' '));
    // The blanks reach column 60 and wipe the start of the exit notice.
    EXPECT_EQ(textOf(afterError, kNoticeRow, kNoticeCol, kNoticeLen),
              std::string(11, ' ') + kNotice.substr(11));
    EXPECT_EQ(s.lines(), joined({kStartLines, kCallPageLines, {"ATZ"}})) << "no recovery for these";
    EXPECT_EQ(s.program.watch.callCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Errors, ReadErrorOnWatch,
                         ::testing::Values(
                             // The bytes before the end-of-file byte are lost with that read, so
                             // this "RING" is broken up and counts for nothing.
                             ReadErrorCase{"EndOfFileByte", "\r\nRI\x1aNG\r\n", " Error #  62 "},
                             ReadErrorCase{"ReceiveBufferFlood", std::string(600, 'x'),
                                           " Error #  69 "}),
                         [](const auto& info) { return std::string(info.param.what); });

// The recovery's reset drops the call to the pager, so the code is never
// sent on the fresh line (the modem would dial it as a telephone number):
// the page is dialed again. A line that faults at every dial gives the page
// up after three more dials, and the watch goes on.
TEST(DeviceErrors, LineFaultAtEveryDialGivesThePageUpAndTheWatchGoesOn) {
    Session s;
    s.typeConfig();
    auto& modem = s.modem();
    modem.responder = [&modem](const std::string& line) -> std::optional<std::string> {
        if (line == "ATDT5551234;") {
            modem.send("\r\n", true);
            return std::nullopt;
        }
        return "\r\nOK\r\n";
    };
    modem.ringCall(s.at(60));
    modem.ringCall(s.at(400));
    s.machine.press(s.at(500), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    // Given up as a failed dial: one hang-up, and the page failed.
    std::vector<std::string> expected = joined({kStartLines, {"ATH0"}});
    for (int i = 0; i < 4; ++i) expected = joined({expected, {"ATDT5551234;", recoveryCommand}});
    // The second call's page meets the same line.
    expected = joined({expected, {"ATH0", "ATH0"}});
    for (int i = 0; i < 4; ++i) expected = joined({expected, {"ATDT5551234;", recoveryCommand}});
    EXPECT_EQ(s.lines(), joined({expected, {"ATH0", "ATZ"}}));
    EXPECT_TRUE(modem.pagerDisplays.empty());
    EXPECT_TRUE(modem.dialedNumbers.empty());
    EXPECT_EQ(eventsNamed(s.machine, "page-abandoned").size(), 2u);
    for (const auto& end : eventsNamed(s.machine, "page-end")) {
        EXPECT_EQ(fieldOf(end.event, "result"), "failed");
        EXPECT_EQ(fieldOf(end.event, "reason"), "abandoned");
    }
    EXPECT_EQ(s.program.watch.callCount, 2);
}

TEST(DeviceErrors, AnErrorInsideTheHandlerEndsTheProgramWithItsMessage) {
    Session s;
    s.typeConfig();
    s.modem().sendAt(s.at(60), "\r\n", true);
    // CTS drops while the recovery's command is being written.
    s.modem().setLinesAt(s.at(60.5), true, false);
    EXPECT_EQ(s.run(), 1);

    bool shown = false;
    for (int row = 1; row <= 25; ++row)
        shown = shown || s.machine.rowText(row).find("Device timeout in sendCommand.writeChar") !=
                             std::string::npos;
    EXPECT_TRUE(shown);
    EXPECT_EQ(s.lines(), kStartLines) << "the recovery's line was never finished";
    EXPECT_FALSE(s.modem().open);
    EXPECT_FALSE(s.modem().dtr);
}

TEST(DeviceErrors, EscDuringTheRecoveryAtStartUpWaitsForTheRetry) {
    Session s;
    s.typeConfig();
    // The initialisation draws a faulty byte instead of its answer, and
    // the recovery's command draws nothing.
    s.modem().responder = [](const std::string& line) -> std::optional<std::string> {
        if (line == "ATZ") return "\r\nOK\r\n";
        return std::nullopt;
    };
    s.modem().sendAt(s.at(12.5), "\r\n", true);
    s.machine.press(s.at(20), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    EXPECT_EQ(s.lines(), joined({kStartLines, {recoveryCommand}})) << "the Esc exit sends nothing";
    // The exit's tones come only once the recovery's wait has run its time.
    Micros recoveryWaitEnd = s.modem().lineEndTimes()[2] + seconds(1.26 + 14.99);
    Micros exitTones = -1;
    for (const auto& t : s.machine.tones)
        if (t.start > s.at(20) && exitTones < 0) exitTones = t.start;
    EXPECT_GT(exitTones, recoveryWaitEnd);
}

TEST(DeviceErrors, ModemSwitchedOffAtStartUpIsWaitedForAndThenUsed) {
    Session s;
    s.modem().dsr = false;
    Micros typed = s.typeConfig();
    Micros on = typed + seconds(25);
    s.modem().setLinesAt(on, true, true);
    const auto& message = s.screen.region(22, 32, 15);
    s.machine.press(on + seconds(60), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    // Each opening waits out its handshake time for DSR, then is reported
    // and tried again; the one under way when DSR comes on succeeds.
    const auto& tries = s.tap.attempts;
    ASSERT_EQ(tries.size(), 3u);
    EXPECT_EQ(tries[1].at - tries[0].at, seconds(10));
    EXPECT_EQ(tries[2].at - tries[1].at, seconds(10));
    EXPECT_EQ(firstShown(message, "Device Timeout!"), tries[1].at);
    EXPECT_EQ(s.lines(), joined({kStartLines, {"ATZ"}}));
    EXPECT_EQ(s.lineStarts()[0], on + seconds(0.07));
}

TEST(DeviceErrors, MissingPortIsTriedOncePerSecondAndEscStillEndsTheProgram) {
    Session s;
    s.machine.removePort(1);
    Micros typed = s.typeConfig();
    Micros esc = typed + seconds(10);
    s.machine.press(esc, sim::escKey());
    // Something else is written over the message between two attempts.
    s.machine.at(typed + seconds(4.5), [&s] {
        s.program.rt.console.moveCursor(22, 32, 0);
        s.program.rt.console.writeLine("scribble");
    });
    const auto& message = s.screen.region(22, 32, 29);
    EXPECT_EQ(s.run(), 0);

    EXPECT_TRUE(s.modem().received.empty()) << "the Esc trap's exit sends nothing";
    EXPECT_EQ(s.modem().opens, 0);
    const auto& tries = s.tap.attempts;
    ASSERT_GE(tries.size(), 9u);
    for (std::size_t i = 1; i < tries.size(); ++i) {
        EXPECT_FALSE(tries[i].opened);
        EXPECT_GE(tries[i].at - tries[i - 1].at, seconds(1)) << i;
        EXPECT_LE(tries[i].at - tries[i - 1].at, seconds(1.02)) << i;
    }
    EXPECT_GE(tries.back().at, esc - seconds(1.02));
    EXPECT_LE(tries.back().at, esc + seconds(1.02)) << "the Esc ends the retries";
    const std::string error68 = std::string(" Error #  68 ") + std::string(16, ' ');
    EXPECT_EQ(firstShown(message, error68), tries[0].at);
    // The next failure writes its message anew over the scribble.
    Micros scribbled = firstShown(message, "scribble" + error68.substr(8));
    ASSERT_GT(scribbled, 0);
    Micros nextTry = -1;
    for (const auto& t : tries)
        if (t.at > scribbled && nextTry < 0) nextTry = t.at;
    EXPECT_EQ(firstShown(message, error68, scribbled), nextTry);
}

TEST(DeviceErrors, PortThatAppearsLaterOpensAndTheStartUpGoesOn) {
    Session s;
    s.machine.removePort(1);
    Micros typed = s.typeConfig();
    Micros plugged = typed + seconds(5.5);
    s.machine.at(plugged, [&s] { s.machine.restorePort(1); });
    s.modem().ringCall(plugged + seconds(30));
    s.machine.press(plugged + seconds(400), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    ASSERT_GE(s.tap.attempts.size(), 2u);
    EXPECT_TRUE(s.tap.attempts.back().opened);
    EXPECT_GT(s.tap.attempts.back().at, plugged);
    EXPECT_LE(s.tap.attempts.back().at, plugged + seconds(1.02));
    EXPECT_EQ(s.lines(), joined({kStartLines, kCallPageLines, {"ATZ"}}));
    EXPECT_GT(s.lineStarts()[0], plugged);
}

}  // namespace
}  // namespace talvex::testing

namespace talvex::testing {
namespace {

// A port missing for hours fails its opening once a second: the log gets
// the first failure, then one line a minute saying how often it failed
// since the line before, not a line a second. (It was once an hour for a
// step retried; every repeated error now has the one rule, the minute.)
TEST(DeviceErrors, AFailureRepeatedEverySecondIsLoggedOnceAMinute) {
    Session s;
    s.machine.removePort(1);
    Micros typed = s.typeConfig();
    Micros plugged = typed + seconds(3 * 3600 + 10);
    s.machine.at(plugged, [&s] { s.machine.restorePort(1); });
    s.machine.press(plugged + seconds(60), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    const auto errors = eventsNamed(s.machine, "device-error");
    ASSERT_GE(errors.size(), 3 * 60u - 2) << "the first failure, then one line for each minute";
    ASSERT_LE(errors.size(), 3 * 60u + 2);
    EXPECT_EQ(fieldOf(errors[0].event, "number"), "68");
    EXPECT_EQ(fieldOf(errors[0].event, "repeated"), "<none>");
    long failures = 1;
    for (std::size_t i = 1; i < errors.size(); ++i) {
        EXPECT_EQ(fieldOf(errors[i].event, "number"), "68");
        const long repeated = std::stol(fieldOf(errors[i].event, "repeated"));
        failures += repeated;
        if (i + 1 == errors.size()) break;  // the exit's, of the failures since the line before
        EXPECT_GE(repeated, 58) << i;
        EXPECT_LE(repeated, 60) << i;
        EXPECT_GE(errors[i].at - errors[i - 1].at, seconds(60)) << i;
        EXPECT_LE(errors[i].at - errors[i - 1].at, seconds(61.02)) << i;
    }
    EXPECT_EQ(errors.back().at, eventsNamed(s.machine, "exit").at(0).at);
    long failed = 0;
    for (const auto& t : s.tap.attempts)
        if (!t.opened) ++failed;
    EXPECT_EQ(failures, failed) << "every failure is counted once";
    EXPECT_EQ(s.lines(), joined({kStartLines, {"ATZ"}}));
}

}  // namespace
}  // namespace talvex::testing

namespace talvex::testing {
namespace {

// Line noise for minutes: in every ten seconds a faulty byte (a line fault
// and the modem's reset), two end-of-file bytes and a burst past the
// receive buffer. Each error number is written at its first occurrence and
// then at most once a minute, and the lines' counts add up to every error
// that happened: a last one of each, over a minute after the flood, carries
// the count of those not yet written.
TEST(DeviceErrors, NoiseForMinutesIsLoggedAtMostOnceAMinutePerErrorNumber) {
    Session s;
    s.typeConfig();
    std::map<int, long> happened;
    auto noise = [&](double t, int number) {
        if (number == errDeviceIO) s.modem().sendAt(s.at(t), "\xff", true);
        if (number == errInputPastEnd) s.modem().sendAt(s.at(t), "x\x1ay");
        if (number == errCommBufferOverflow) s.modem().sendAt(s.at(t), std::string(600, 'x'));
        ++happened[number];
    };
    const double floodStart = 60, floodEnd = floodStart + 6 * 60, cycle = 10;
    for (double t = floodStart; t < floodEnd; t += cycle) {
        noise(t, errDeviceIO);  // the reset after it is over within seven seconds
        noise(t + 7, errInputPastEnd);
        noise(t + 8, errCommBufferOverflow);
        noise(t + 9, errInputPastEnd);
    }
    noise(floodEnd + 70, errDeviceIO);
    noise(floodEnd + 80, errInputPastEnd);
    noise(floodEnd + 81, errCommBufferOverflow);
    s.machine.press(s.at(floodEnd + 90), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    std::map<int, std::vector<sim::SimMachine::LoggedEvent>> lines;
    for (const auto& e : eventsNamed(s.machine, "device-error"))
        lines[std::stoi(fieldOf(e.event, "number"))].push_back(e);
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& [number, written] : lines) {
        SCOPED_TRACE("error " + std::to_string(number));
        // Six minutes of flood, then the last one.
        EXPECT_GE(written.size(), 7u);
        EXPECT_LE(written.size(), 8u);
        EXPECT_EQ(fieldOf(written[0].event, "repeated"), "<none>") << "the first occurrence";
        long count = 1;
        for (std::size_t i = 1; i < written.size(); ++i) {
            const Micros gap = written[i].at - written[i - 1].at;
            EXPECT_GE(gap, seconds(60)) << i;
            if (i + 1 < written.size()) {
                EXPECT_LE(gap, seconds(60 + cycle)) << i << ": not held back";
            }
            const std::string field = fieldOf(written[i].event, "repeated");
            const long repeated = field == "<none>" ? 0 : std::stol(field);
            EXPECT_GE(repeated, 1) << i << ": repeated=" << field;
            count += repeated;
        }
        EXPECT_EQ(count, happened[number]);
    }
    EXPECT_EQ(s.program.watch.callCount, 0);
}

}  // namespace
}  // namespace talvex::testing

namespace talvex::testing {
namespace {

// The occurrences since an error's latest line are written at the exit,
// before the exit's own line, however the program ends; an error with none
// since its line gets no more line.
TEST(DeviceErrors, TheRepeatsSinceAnErrorsLastLineAreWrittenAtTheExit) {
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "ended by a signal" : "ended by Esc");
        Session s;
        s.machine.removePort(1);
        const Micros typed = s.typeConfig();
        s.machine.at(typed + seconds(70.5), [&s] { s.machine.restorePort(1); });
        s.modem().sendAt(typed + seconds(200), "x\x1ay");  // error 62, once
        if (bySignal)
            s.machine.requestEnd(typed + seconds(230), 15);
        else
            s.machine.press(typed + seconds(230), sim::escKey());
        s.run();

        std::vector<std::string> written;
        for (const auto& e : s.machine.events)
            if (e.event.name == "device-error" || e.event.name == "exit")
                written.push_back(e.event.name + " " + fieldOf(e.event, "number") + " " +
                                  fieldOf(e.event, "repeated"));
        long failed = 0;
        for (const auto& t : s.tap.attempts)
            if (!t.opened) ++failed;
        // Once a second until the port is back: the first, the line a
        // minute later with the 60 since, and those of the last 10 seconds.
        ASSERT_GE(failed, 70);
        ASSERT_LE(failed, 71);
        EXPECT_EQ(written,
                  (std::vector<std::string>{
                      "device-error 68 <none>", "device-error 68 60", "device-error 62 <none>",
                      "device-error 68 " + std::to_string(failed - 61), "exit <none> <none>"}));
    }
}

}  // namespace
}  // namespace talvex::testing
