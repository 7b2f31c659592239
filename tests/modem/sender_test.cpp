// The paced sender: every character waits for more than 0.0625 s on the
// hundredths clock (0.07 s, or 0.08 s where the 32-bit reading is coarse),
// the carriage return follows the last character at once, and 1.25 s must
// pass after it before the send returns.
#include <gtest/gtest.h>

#include "modem/commands.h"
#include "modem/link_bench.h"

namespace talvex::testing {
namespace {

struct PacingCase {
    const char* what;
    Micros start;
    std::string command;
    bool exactGaps;  // the reading is fine enough that every gap is 0.07 s
};

class SenderPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(SenderPacing, CharactersThenCarriageReturnThenPause) {
    const PacingCase& c = GetParam();
    LinkBench b(c.start);
    Micros t0 = b.now();
    b.program.link.sendCommand(c.command);
    Micros returned = b.now();

    EXPECT_EQ(b.modem().receivedText(), c.command + "\r");
    std::vector<Micros> t = b.byteTimes();
    ASSERT_EQ(t.size(), c.command.size() + 1);
    Micros previous = t0;
    for (std::size_t i = 0; i < c.command.size(); ++i) {
        Micros gap = t[i] - previous;
        if (c.exactGaps) {
            EXPECT_EQ(gap, hundredths(7)) << "character " << i;
        } else {
            EXPECT_GE(gap, hundredths(7)) << "character " << i;
            EXPECT_LE(gap, hundredths(8)) << "character " << i;
        }
        previous = t[i];
    }
    EXPECT_EQ(t.back(), previous) << "the carriage return follows the last character at once";
    EXPECT_GE(returned - t.back(), hundredths(126));
    EXPECT_LE(returned - t.back(), hundredths(127));
    if (c.exactGaps) {
        EXPECT_EQ(returned - t.back(), hundredths(126));
    }
    EXPECT_EQ(b.program.link.lastSent, std::string(1, '\0') + c.command);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SenderPacing,
    ::testing::Values(
        PacingCase{"reset", sim::localMicros(2026, 12, 20, 10, 0, 0), "ATZ", true},
        PacingCase{"init", sim::localMicros(2026, 12, 20, 10, 0, 0), initCommand, true},
        PacingCase{"empty", sim::localMicros(2026, 12, 20, 10, 0, 0), "", true},
        PacingCase{"evening", sim::localMicros(2026, 12, 20, 20, 0, 0), "ATZ", false},
        PacingCase{"midnight", sim::localMicros(2026, 12, 20, 23, 59, 59.9), "ATZ", false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Sender, ResetTakesAboutOneAndAHalfSeconds) {
    LinkBench b;
    Micros t0 = b.now();
    b.program.link.sendCommand(resetCommand);
    // Three gaps of 0.07 s and the pause of 1.26 s.
    EXPECT_EQ(b.now() - t0, hundredths(147));
}

TEST(Sender, DrainDiscardsWhatWaitedBeforeTheSendAndKeepsWhatCameDuringIt) {
    LinkBench b;
    b.modem().beSilent();
    // A late failure reply and a ring, unread when the send begins.
    b.modem().send("\r\nNO CARRIER\r\n\r\nRING\r\n");
    // The answer comes while the characters are still going out.
    b.modem().sendAt(b.now() + seconds(0.10), "\r\nOK\r\n");
    b.program.link.sendCommand(hangUpCommand);
    Micros sent = b.now();
    b.program.replies.awaitReply();

    EXPECT_EQ(b.now(), sent) << "the reply was already there";
    EXPECT_EQ(b.program.replies.replyBuffer, "\r\nOK\r\n");
    EXPECT_FALSE(b.program.replies.noCarrierFlag);
    EXPECT_EQ(b.messageLine(), std::string(29, ' '));
}

TEST(Sender, DrainLeavesNothingForAWaitWhenNoAnswerFollows) {
    LinkBench b;
    b.modem().beSilent();
    b.modem().send("\r\nOK\r\n");  // the answer to some earlier command
    b.program.link.sendCommand(resetCommand);
    Micros waitStart = b.now();
    b.program.replies.awaitReply();

    EXPECT_EQ(b.now() - waitStart, replyTimeoutMicros());
    EXPECT_EQ(b.program.replies.replyBuffer, "");
    EXPECT_EQ(b.messageLine(11), "Timed Out! ");
}

}  // namespace
}  // namespace talvex::testing
