// The reply wait: how it ends for each thing the modem may send, what the
// message line shows, and the state it leaves behind.
#include <gtest/gtest.h>

#include "modem/link_bench.h"

namespace talvex::testing {
namespace {

// One piece of what the modem sends. The pieces are scheduled before the wait begins, so a script
// can split an answer over several reads or let a failure follow an "OK".
struct Arrival {
    double after;  // seconds after the wait begins
    const char* bytes;
};

// A script with the end it must lead to: when the wait returns, what the message line shows and
// which flags are set. The name in what becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct EndingCase {
    const char* what;
    std::vector<Arrival> script;
    double endsAfter;     // seconds; negative: by the time-out
    const char* message;  // at row 22, column 32; "" for none
    bool ok, noCarrier, noDialtone;
};

class ReplyEnding : public ::testing::TestWithParam<EndingCase> {};

// Plays the script against a single wait, then checks the time, the screen, the flags and the
// timer trap. Virtual time moves only as the program waits, so the end can be compared exactly.
TEST_P(ReplyEnding, EndsAndReports) {
    const EndingCase& c = GetParam();
    LinkBench b;
    Micros t0 = b.now();
    for (const Arrival& a : c.script) b.modem().sendAt(t0 + seconds(a.after), a.bytes);
    b.program.replies.awaitReply();

    // Uses the same seconds() conversion as the arrivals, so both sides round alike. For
    // OkInPieces the end is at 0.4, when the K arrives, and not at 0.1.
    Micros expectedEnd = c.endsAfter < 0 ? t0 + replyTimeoutMicros() : t0 + seconds(c.endsAfter);
    EXPECT_EQ(b.now(), expectedEnd);
    std::string shown = c.message;
    // Padded to the 16 columns read, which also shows that nothing else was written there. A
    // message must not be longer than 16, or the unsigned subtraction wraps; the longest here, "
    // No Dialtone!", has 15.
    EXPECT_EQ(b.messageLine(16), shown + std::string(16 - shown.size(), ' '));
    const ReplyWaiter& r = b.program.replies;
    // True after a time-out as well, and together with a failure that came in the same read, so
    // this flag alone does not mean that the modem said "OK".
    EXPECT_EQ(r.okFlag, c.ok);
    EXPECT_EQ(r.noCarrierFlag, c.noCarrier);
    EXPECT_EQ(r.noDialtoneFlag, c.noDialtone);
    // However the wait ended, its timer must be off, or it would go on counting after the wait.
    EXPECT_EQ(b.program.rt.traps.periodicTrap().state, Traps::State::off);
}

// Two pairs show the order of the checks. "OK" and a failure in one read set both flags and show
// the failure, while a failure 0.3 seconds after the "OK" comes too late to count. If both
// failures are there, both flags are set but only the carrier message is shown.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyEnding,
    ::testing::Values(
        EndingCase{"Ok", {{0.1, "\r\nOK\r\n"}}, 0.1, "", true, false, false},
        EndingCase{"OkInPieces", {{0.1, "\r\nO"}, {0.4, "K\r\n"}}, 0.4, "", true, false, false},
        EndingCase{"OkInsideAWord", {{0.1, "BOOKED"}}, 0.1, "", true, false, false},
        EndingCase{
            "NoCarrier", {{0.2, "\r\nNO CARRIER\r\n"}}, 0.2, "   No Carrier!", false, true, false},
        EndingCase{"NoDialtone",
                   {{0.2, "\r\nNO DIALTONE\r\n"}},
                   0.2,
                   "   No Dialtone!",
                   false,
                   false,
                   true},
        EndingCase{"BothFailuresCarrierWins",
                   {{0.2, "NO DIALTONE\r\nNO CARRIER\r\n"}},
                   0.2,
                   "   No Carrier!",
                   false,
                   true,
                   true},
        EndingCase{"OkAndFailureInOneReadFailureWins",
                   {{0.2, "\r\nOK\r\nNO DIALTONE\r\n"}},
                   0.2,
                   "   No Dialtone!",
                   true,
                   false,
                   true},
        EndingCase{"OkBeforeALaterFailure",
                   {{0.2, "\r\nOK\r\n"}, {0.5, "NO CARRIER\r\n"}},
                   0.2,
                   "",
                   true,
                   false,
                   false},
        EndingCase{
            "LowerCaseOkTimesOut", {{0.1, "\r\nok\r\n"}}, -1, "Timed Out! ", true, false, false},
        EndingCase{"NumericResultTimesOut", {{0.1, "0\r"}}, -1, "Timed Out! ", true, false, false},
        EndingCase{"SilenceTimesOut", {}, -1, "Timed Out! ", true, false, false}),
    [](const auto& info) { return std::string(info.param.what); });

// States the length as a plain number, since replyTimeoutMicros() is built from the program's own
// tick constant and would follow a wrong one. 273 ticks of about 54.925 ms make 14.995 seconds.
TEST(ReplyWaiter, TimeOutIs273TicksOfVirtualTime) {
    LinkBench b;
    b.modem().beSilent();
    Micros t0 = b.now();
    b.program.replies.awaitReply();
    EXPECT_NEAR((b.now() - t0) / 1e6, 14.995, 0.001);
}

// Runs on the platform whose clock moves at each reading and whose waits end early. With a silent
// modem no byte would wake a loop that slept again after taking in the time-out.
TEST(ReplyWaiter, TimeOutTakenInJustBeforeASleepStillEndsTheWait) {
    // The time-out falls due between the reading after a wake and the next
    // one, inside the test for waiting bytes.
    LinkBench b(sim::localMicros(2026, 12, 20, 10, 0, 0), true);
    b.modem().beSilent();
    Micros t0 = b.now();
    b.program.replies.awaitReply();
    // A wider margin than in the test above, because the clock here gains a microsecond with each
    // reading.
    EXPECT_NEAR((b.now() - t0) / 1e6, 14.995, 0.002);
    EXPECT_EQ(b.messageLine(11), "Timed Out! ");
}

TEST(ReplyWaiter, EachWaitCountsItsOwnFifteenSeconds) {
    LinkBench b;
    // The first wait ends by "OK" after ten seconds, with the trap's count
    // well under way; the next wait still gets its whole time.
    b.modem().sendAt(b.now() + seconds(10), "OK");
    b.program.replies.awaitReply();
    // Ten seconds in. A count carried over would end the second wait after about 5 seconds instead
    // of 15.
    Micros t1 = b.now();
    b.program.replies.awaitReply();
    EXPECT_EQ(b.now() - t1, replyTimeoutMicros());
    EXPECT_EQ(b.messageLine(11), "Timed Out! ");
}

// A text already on the message line and what is left of it after a wait. Messages are written
// over the old text without clearing the rest of the line.
struct OverwriteCase {
    const char* what;
    const char* before;
    const char* reply;  // nullptr: nothing comes
    const char* after;  // the 16 columns from 32 once the wait is over
};

class MessageOverwrite : public ::testing::TestWithParam<OverwriteCase> {};

// "Timed Out! " covers 11 of the 16 columns of "Device I/O Error" and leaves "Error". "   No
// Carrier!" is one column shorter than "   No Dialtone!", so a second exclamation mark stays.
TEST_P(MessageOverwrite, ShorterTextLeavesTheTailOfTheLonger) {
    const OverwriteCase& c = GetParam();
    LinkBench b;
    // Goes to row 22, column 32, where the wait's own messages start, so the two texts line up.
    b.writeMessage(c.before);
    if (c.reply) b.modem().sendAt(b.now() + seconds(0.1), c.reply);
    b.program.replies.awaitReply();
    EXPECT_EQ(b.messageLine(16), c.after);
}

// The last case differs from the others: an "OK" writes no message, so the old failure stays
// whole.
INSTANTIATE_TEST_SUITE_P(Messages, MessageOverwrite,
                         ::testing::Values(OverwriteCase{"TimeOutOverIoError", "Device I/O Error",
                                                         nullptr, "Timed Out! Error"},
                                           OverwriteCase{"CarrierOverDialtone", "   No Dialtone!",
                                                         "NO CARRIER", "   No Carrier!! "},
                                           OverwriteCase{"OkLeavesAnOldFailure", "   No Carrier!",
                                                         "OK", "   No Carrier!  "}),
                         [](const auto& info) { return std::string(info.param.what); });

// The wait ends as soon as "OK" is in, without its line end. Those two bytes arrive later and
// remain in the serial buffer for whoever reads next.
TEST(ReplyWaiter, TextAfterOkStaysWaitingAndTheStateStaysAsItEnded) {
    LinkBench b;
    Micros t0 = b.now();
    b.modem().sendAt(t0 + seconds(0.1), "\r\nOK");
    b.modem().sendAt(t0 + seconds(0.2), "\r\n");
    b.program.replies.awaitReply();
    EXPECT_EQ(b.now(), t0 + seconds(0.1));

    // Lets the late line end arrive while no wait is running.
    b.idleUntil(t0 + seconds(1));
    EXPECT_EQ(b.program.rt.serial.bytesWaiting(), 2) << "the line end after OK is left for later";
    // The buffer and the chunk are equal because the whole answer came in one read; neither takes
    // in the bytes that arrived afterwards.
    EXPECT_EQ(b.program.replies.replyBuffer, "\r\nOK");
    EXPECT_EQ(b.program.replies.replyChunk, "\r\nOK");
    EXPECT_TRUE(b.program.replies.okFlag);
}

TEST(ReplyWaiter, ANewWaitStartsFromAnEmptyState) {
    LinkBench b;
    b.modem().sendAt(b.now() + seconds(0.1), "NO CARRIER");
    b.program.replies.awaitReply();
    // Asserted, since the rest means something only if a failure is left over from the first wait.
    ASSERT_TRUE(b.program.replies.noCarrierFlag);

    Micros t1 = b.now();
    b.modem().sendAt(t1 + seconds(0.3), "OK");
    b.program.replies.awaitReply();
    EXPECT_EQ(b.now(), t1 + seconds(0.3)) << "the old failure does not end the new wait";
    EXPECT_FALSE(b.program.replies.noCarrierFlag);
    // Text kept from the first wait would make this "NO CARRIEROK", and the old failure would be
    // found in it again.
    EXPECT_EQ(b.program.replies.replyBuffer, "OK");
}

}  // namespace
}  // namespace talvex::testing
