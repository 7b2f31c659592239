// Device error recovery inside the modem link: a write that times out is
// tried again until the modem is ready, and a line fault on a read puts the
// modem back into a known state before the read is done again.
#include <gtest/gtest.h>

#include "modem/commands.h"
#include "modem/link_bench.h"
#include "watch/screen_log.h"

namespace talvex::testing {
namespace {

class CtsOutage : public ::testing::TestWithParam<int> {};

TEST_P(CtsOutage, WriteIsRetriedUntilTheModemIsReadyAndSentOnce) {
    const int index = GetParam();  // the character that meets the outage
    LinkBench b;
    ScreenLog screen(b.machine);
    const auto& message = screen.region(22, 32, 15);
    Micros t0 = b.now();
    Micros due = t0 + hundredths(7 * (index + 1));  // when the character would go
    Micros back = due + hundredths(246);
    b.modem().setLinesAt(due - hundredths(4), true, false);
    b.modem().setLinesAt(back, true, true);
    b.program.link.sendCommand(resetCommand);

    EXPECT_EQ(b.modem().receivedText(), "ATZ\r") << "nothing lost, nothing twice";
    std::vector<Micros> t = b.byteTimes();
    for (int i = 0; i < index; ++i) EXPECT_EQ(t[i], t0 + hundredths(7 * (i + 1)));
    EXPECT_EQ(t[index], back) << "sent the moment CTS returns, with no new wait";
    for (int i = index + 1; i < 3; ++i) EXPECT_EQ(t[i], t[i - 1] + hundredths(7));
    // Each attempt waits out the handshake time before it is reported.
    EXPECT_EQ(firstShown(message, "Device Timeout!"), due + seconds(1));
    EXPECT_EQ(b.messageLine(15), "Device Timeout!");
    EXPECT_EQ(b.program.recovery.errorNumber, errDeviceTimeout);
    EXPECT_EQ(b.program.link.lastSent, std::string("\0ATZ", 4));
}

INSTANTIATE_TEST_SUITE_P(Characters, CtsOutage, ::testing::Values(0, 1, 2));

struct FaultCase {
    const char* what;
    std::optional<std::string> recoveryAnswer;
    bool recoveryTimesOut;  // its wait lasts the whole 15 seconds
    const char* message;    // the 16 columns from 32 at the end
    bool ok, noCarrier;
};

class FaultInReplyWait : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultInReplyWait, RecoveryRunsAndTheInterruptedWaitEndsRightAfterTheRetriedRead) {
    const FaultCase& c = GetParam();
    LinkBench b;
    // The hang-up is never answered; only the recovery's line may be.
    b.modem().responder = [&c](const std::string& line) -> std::optional<std::string> {
        if (line == recoveryCommand) return c.recoveryAnswer;
        return std::nullopt;
    };
    b.program.link.sendCommand(hangUpCommand);
    // A byte with a framing error, already there when the wait begins.
    b.modem().send("\xff", true);
    Micros waitStart = b.now();
    b.program.replies.awaitReply();

    EXPECT_EQ(b.modem().commandLines(), (std::vector<std::string>{hangUpCommand, recoveryCommand}))
        << "nothing more is sent after the recovery";
    // The recovery's send (24 paced characters and the pause), its wait,
    // and then no further waiting for the hang-up's answer.
    EXPECT_EQ(b.now() - waitStart,
              hundredths(24 * 7 + 126) + (c.recoveryTimesOut ? replyTimeoutMicros() : 0));
    EXPECT_EQ(b.messageLine(16), c.message);
    EXPECT_EQ(b.program.replies.okFlag, c.ok);
    EXPECT_EQ(b.program.replies.noCarrierFlag, c.noCarrier);
    EXPECT_EQ(b.program.recovery.errorNumber, errDeviceIO);
    EXPECT_EQ(b.program.link.lastSent, std::string(1, '\0') + recoveryCommand);
    EXPECT_EQ(b.program.replies.replyBuffer.find('\xff'), std::string::npos)
        << "the faulty byte was drained";
    EXPECT_FALSE(b.program.rt.traps.errorHandlerRunning());
}

INSTANTIATE_TEST_SUITE_P(Answers, FaultInReplyWait,
                         ::testing::Values(
                             // The answer comes during the pause, so the wait takes no time.
                             FaultCase{"RecoveryAnswered", std::string("\r\nOK\r\n"), false,
                                       "Device I/O Error", true, false},
                             // The recovery's wait has no trap delivered; it times itself.
                             FaultCase{"RecoverySilent", std::nullopt, true, "Device I/O Error",
                                       true, false},
                             // The interrupted wait ends with the recovery's outcome, shown again.
                             FaultCase{"RecoveryNoCarrier", std::string("\r\nNO CARRIER\r\n"),
                                       false, "   No Carrier!or", false, true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(ErrorRecovery, FaultOnTheDrainOfASendRecoversThenSendsTheCommandWhole) {
    LinkBench b;
    b.answerOkOnly([](const std::string& line) { return line == recoveryCommand; });
    b.modem().send("RING\r\n\xfe", true);
    b.program.link.sendCommand(hangUpCommand);

    EXPECT_EQ(b.modem().commandLines(), (std::vector<std::string>{recoveryCommand, hangUpCommand}));
    EXPECT_EQ(b.messageLine(16), "Device I/O Error");
    // The recovery's send replaced the record; the interrupted one goes on
    // appending to it.
    EXPECT_EQ(b.program.link.lastSent, std::string(1, '\0') + recoveryCommand + hangUpCommand);
    // The recovery's answer was read by its own wait, not left for the next.
    EXPECT_EQ(b.program.rt.serial.bytesWaiting(), 0);
}

struct SecondErrorCase {
    const char* what;
    bool ctsDrops;  // else a second faulty byte comes during the recovery's wait
    int number;
    const char* where;
};

class ErrorInsideTheHandler : public ::testing::TestWithParam<SecondErrorCase> {};

TEST_P(ErrorInsideTheHandler, IsNotHandledAgain) {
    const SecondErrorCase& c = GetParam();
    LinkBench b;
    b.modem().beSilent();
    b.modem().send("\xff", true);
    if (c.ctsDrops) {
        // While the recovery writes its command.
        b.modem().setLinesAt(b.now() + seconds(0.5), true, false);
    } else {
        // After the recovery's command, while its answer is awaited.
        b.modem().sendAt(b.now() + seconds(5), "\xfe", true);
    }
    try {
        b.program.replies.awaitReply();
        ADD_FAILURE() << "the wait went on";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.number, c.number);
        EXPECT_EQ(e.where, c.where);
    }
    EXPECT_FALSE(b.program.rt.traps.errorHandlerRunning());
}

INSTANTIATE_TEST_SUITE_P(Errors, ErrorInsideTheHandler,
                         ::testing::Values(SecondErrorCase{"DeviceTimeout", true, errDeviceTimeout,
                                                           "sendCommand.writeChar"},
                                           SecondErrorCase{"SecondLineFault", false, errDeviceIO,
                                                           "awaitReply.readBytes"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace talvex::testing
