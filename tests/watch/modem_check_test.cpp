// --check on the simulated machine: the device opened once, the set-up of
// the start sent with its reply waits, the line closed with DTR dropped,
// each finding said, and the outcome: answered OK, a reply that was not,
// or a device that failed.
#include "watch/modem_check.h"

#include <gtest/gtest.h>

#include "modem/commands.h"
#include "services/errors.h"
#include "sim/sim_machine.h"

namespace talvex::testing {
namespace {

using sim::seconds;

// What one run of the check leaves behind for a test to look at: its outcome, the lines it said in
// the order it said them, and how long it took on the simulated clock.
struct Checked {
    ModemCheck::Outcome outcome;
    std::vector<std::string> said;  // "label: text"
    Micros took = 0;                // virtual time from the start
};

// Runs one whole check and returns when it is over, so whatever the modem or the machine is to do
// during it has to be set or scheduled on the machine before the call. Port "1" is the one the
// messages name /dev/simS0.
Checked check(sim::SimMachine& machine, ModemOptions options = {}, std::string port = "1") {
    Checked c;
    const Micros start = machine.monotonic();
    // The callback writes into the local c by reference, so it is good only while this function
    // runs.
    ModemCheck modemCheck(machine, std::move(port), "2400", std::move(options),
                          [&c](const std::string& label, const std::string& text) {
                              c.said.push_back(label + ": " + text);
                          });
    c.outcome = modemCheck.run();
    c.took = machine.monotonic() - start;
    return c;
}

TEST(ModemCheck, AModemThatAnswersIsSetUpAsAtTheStartAndLeftWithDtrDropped) {
    sim::SimMachine machine;
    const Checked c = check(machine);
    EXPECT_TRUE(c.outcome.answered);
    EXPECT_FALSE(c.outcome.fault);
    // The whole list is compared, so an extra line, a missing one or another order fails as well.
    EXPECT_EQ(c.said,
              (std::vector<std::string>{
                  "device: /dev/simS0: opened at 2400 bit/s for this program alone, DTR and RTS on",
                  "ATZ: OK", "ATS0=0 S7=255 V1 E0 Q0: OK",
                  "modem: answered OK; the line is closed, DTR dropped"}));
    auto& modem = machine.modem();
    EXPECT_EQ(modem.commandLines(), (std::vector<std::string>{resetCommand, initCommand}));
    EXPECT_FALSE(modem.open);
    EXPECT_FALSE(modem.dtr);
    EXPECT_EQ(modem.received.back().value, 26) << "the closing byte, as at the exit";
    EXPECT_EQ(modem.opens, 1);
}

TEST(ModemCheck, ModemInitAndCallerIdAreSentAsAtTheStart) {
    sim::SimMachine machine;
    // Only AT+VCID=1 is refused, which makes the check go on to the next caller ID command.
    machine.modem().responder = [](const std::string& line) -> std::optional<std::string> {
        return line == "AT+VCID=1" ? "\r\nERROR\r\n" : "\r\nOK\r\n";
    };
    ModemOptions options;
    options.modemInit = "AT+FCLASS=1";
    options.callerId = "on";
    const Checked c = check(machine, options);
    EXPECT_TRUE(c.outcome.answered) << c.outcome.problem;
    // The user's own init string follows the fixed set-up and comes before the caller ID commands.
    // These are tried in turn until one is taken: AT+VCID=1 gets ERROR, AT#CID=1 gets OK, and no
    // further one is sent. The refusal on the way does not spoil the outcome.
    EXPECT_EQ(machine.modem().commandLines(),
              (std::vector<std::string>{resetCommand, initCommand, "AT+FCLASS=1", "AT+VCID=1",
                                        "AT#CID=1"}));
    // The first three lines, for the device, ATZ and the fixed init, are the same as in the test
    // above and are skipped.
    EXPECT_EQ(std::vector<std::string>(c.said.begin() + 3, c.said.end()),
              (std::vector<std::string>{"AT+FCLASS=1: OK", "AT+VCID=1: answered ERROR",
                                        "AT#CID=1: OK", "caller ID: AT#CID=1 taken",
                                        "modem: answered OK; the line is closed, DTR dropped"}));
}

// One way for the set-up to go wrong. The name in what becomes part of the test's name, so it must
// be unique and hold no spaces; problem is the full text expected in the outcome.
struct NotOk {
    const char* what;
    std::function<std::optional<std::string>(const std::string&)> responder;
    ModemOptions options;
    std::string problem;
};

class ModemCheckNotOk : public ::testing::TestWithParam<NotOk> {};

// Any command of the set-up not answered OK is the modem not answering:
// the check goes on through the set-up, says each reply, and ends no later
// than the set-up's own reply waits allow.
TEST_P(ModemCheckNotOk, IsSaidWithTheFirstReplyThatWasNotOk) {
    const NotOk& n = GetParam();
    sim::SimMachine machine;
    machine.modem().responder = n.responder;
    const Checked c = check(machine, n.options);
    EXPECT_FALSE(c.outcome.answered);
    // A bad reply is kept apart from a failed device: the fault stays empty and the problem text
    // carries the cause.
    EXPECT_FALSE(c.outcome.fault);
    EXPECT_EQ(c.outcome.problem, n.problem);
    EXPECT_EQ(c.said.back(), "modem: did not answer OK");
    EXPECT_FALSE(machine.modem().open);
    EXPECT_FALSE(machine.modem().dtr);
    // Each command: its characters, the pause, at most the 15 s wait.
    const auto commands = machine.modem().commandLines().size();
    // The limit grows with the commands really sent. Each may take 25 characters at 0.0625 s, a
    // pause of 1.25 s and 15.1 s of waiting, 17.9125 s in all; two commands with the spare second
    // give 36.825 s.
    EXPECT_LE(c.took,
              static_cast<Micros>(commands) * seconds(0.0625 * 25 + 1.25 + 15.1) + seconds(1));
}

// The cases fail at different stages: from the first command on, at the fixed init, at the user's
// init string and at caller ID. In Silent no command is answered, yet the problem names ATZ, the
// first of them.
INSTANTIATE_TEST_SUITE_P(
    Replies, ModemCheckNotOk,
    ::testing::Values(NotOk{"Silent",
                            [](const std::string&) { return std::optional<std::string>(); },
                            {},
                            "/dev/simS0: ATZ: no answer within 15 seconds"},
                      NotOk{"InitRefused",
                            [](const std::string& l) -> std::optional<std::string> {
                                return l == initCommand ? "\r\nERROR\r\n" : "\r\nOK\r\n";
                            },
                            {},
                            "/dev/simS0: ATS0=0 S7=255 V1 E0 Q0: answered ERROR"},
                      NotOk{"ModemInitUnanswered",
                            [](const std::string& l) -> std::optional<std::string> {
                                // The optional is spelled out because nullopt and a plain string
                                // literal have no common type for the conditional.
                                return l == "AT&C1" ? std::nullopt
                                                    : std::optional<std::string>("\r\nOK\r\n");
                            },
                            {DialMode::held, "AT&C1", "", false},
                            "/dev/simS0: AT&C1: no answer within 15 seconds"},
                      NotOk{"NoCallerIdCommandTaken",
                            [](const std::string& l) -> std::optional<std::string> {
                                // With every caller ID form refused, the problem names no single
                                // command, since one refusal alone only leads to the next form.
                                return l.starts_with("AT+VCID") || l.starts_with("AT#") ||
                                               l.starts_with("AT%")
                                           ? "\r\nERROR\r\n"
                                           : "\r\nOK\r\n";
                            },
                            {DialMode::held, "", "on", false},
                            "/dev/simS0: the modem took none of the caller ID commands"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ModemCheck, ADeviceThatCannotBeOpenedIsSaidWithItsCauseAndTriedOnce) {
    sim::SimMachine machine;
    machine.removePort(1);
    const Checked c = check(machine);
    EXPECT_FALSE(c.outcome.answered);
    // Stops the test here if there is no fault, as the lines below read through it.
    ASSERT_TRUE(c.outcome.fault);
    EXPECT_EQ(c.outcome.fault->number, errDeviceUnavailable);
    EXPECT_EQ(c.outcome.fault->openProblem, OpenFailure::missing);
    EXPECT_EQ(machine.modem().opens, 0);
    EXPECT_EQ(c.said.front().rfind("device: ", 0), 0u);
    EXPECT_NE(c.said.front().find(": cannot be opened: "), std::string::npos) << c.said.front();
    // The count of opens stays 0 however often a failed opening is tried, so it is the short time
    // that shows there was no second try after a wait.
    EXPECT_LT(c.took, seconds(1)) << "not tried again";
    EXPECT_EQ(c.said.back(), "modem: not reached");
}

TEST(ModemCheck, AModemThatDoesNotRaiseDsrIsADeviceTimeout) {
    sim::SimMachine machine;
    machine.modem().dsr = false;
    const Checked c = check(machine);
    ASSERT_TRUE(c.outcome.fault);
    EXPECT_EQ(c.outcome.fault->number, errDeviceTimeout);
    // Not even the closing byte 26 is sent when the opening itself fails.
    EXPECT_TRUE(machine.modem().received.empty());
    EXPECT_LE(c.took, seconds(10.1)) << "the opening's own wait for DSR";
}

TEST(ModemCheck, CtsOffWhileACommandIsWrittenIsADeviceTimeoutAndTheLineIsLetGo) {
    sim::SimMachine machine;
    // Half a second in, CTS goes off while DSR stays on, so this timeout comes from writing and
    // not from the opening's wait for DSR.
    machine.modem().setLinesAt(machine.monotonic() + seconds(0.5), true, false);
    const Checked c = check(machine);
    ASSERT_TRUE(c.outcome.fault);
    EXPECT_EQ(c.outcome.fault->number, errDeviceTimeout);
    // The check ends early here, but the line must still be closed and DTR dropped as after a full
    // run.
    EXPECT_FALSE(machine.modem().open);
    EXPECT_FALSE(machine.modem().dtr);
}

TEST(ModemCheck, ARequestToEndClosesTheLineAndSaysTheSignal) {
    sim::SimMachine machine;
    machine.modem().beSilent();
    // The silent modem keeps the check in its first reply wait of up to 15 s, so the request at 5
    // s arrives in the middle of that wait.
    machine.requestEnd(machine.monotonic() + seconds(5), 2);
    const Checked c = check(machine);
    EXPECT_EQ(c.outcome.signal, 2);
    EXPECT_FALSE(c.outcome.answered);
    EXPECT_FALSE(machine.modem().open);
    EXPECT_FALSE(machine.modem().dtr);
    // Well short of the full reply wait, which shows that the request breaks the wait off.
    EXPECT_LT(c.took, seconds(7));
}

}  // namespace
}  // namespace talvex::testing
