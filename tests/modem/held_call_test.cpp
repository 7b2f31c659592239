// The pager's call as the link keeps it: held only after a dial answered
// "OK" with nothing sent or opened since, kept by the commands sent on it,
// ended by everything else; what is meant for it is never sent without it.
#include <gtest/gtest.h>

#include "modem/commands.h"
#include "modem/link_bench.h"

namespace talvex::testing {
namespace {

// The semicolon at the end keeps a modem in command mode after dialing, which is why a dial can be
// answered "OK" and be followed by more commands on the same call.
const std::string kDial = "ATDT5551234;";
// Digits sent on the call already up. It must differ from kDial, because the responder below tells
// the dial from other commands by comparing the whole line.
const std::string kCode = "ATDT1115559876#;";

// Adds to the link bench a modem whose answer to the dial is chosen apart from its answers to the
// rest.
struct Bench : LinkBench {
    ModemLink& link() { return program.link; }
    // Answers the dial with `reply` and everything else "OK".
    void dialAnswered(std::optional<std::string> reply) {
        // The reply is captured by value, as the responder is called long after this method has
        // returned. An empty optional leaves the dial without an answer.
        modem().responder = [reply](const std::string& line) -> std::optional<std::string> {
            return line == kDial ? reply : std::optional<std::string>("\r\nOK\r\n");
        };
    }
};

TEST(HeldCall, OnlyADialAnsweredOkHoldsTheCallAndTheCommandsOnItKeepIt) {
    Bench b;
    b.dialAnswered("\r\nOK\r\n");
    EXPECT_EQ(b.link().dialPager(kDial).reply, Reply::ok);
    EXPECT_TRUE(b.link().holdsCall());
    EXPECT_TRUE(b.link().sendOnHeldCall(resultSetCommand));
    b.program.replies.awaitReply();
    EXPECT_TRUE(b.link().sendOnHeldCall(kCode));
    EXPECT_TRUE(b.link().holdsCall());
    // Any other command may end it.
    b.link().sendCommand(hangUpCommand);
    EXPECT_FALSE(b.link().holdsCall());
    const std::size_t before = b.modem().commandLines().size();
    EXPECT_FALSE(b.link().sendOnHeldCall(kCode));
    EXPECT_EQ(b.modem().commandLines().size(), before) << "nothing went out";
}

TEST(HeldCall, ADialAnsweredAnyOtherWayHoldsNothing) {
    struct Case {
        // Empty for a modem that stays silent.
        std::optional<std::string> reply;
        Reply outcome;
    };
    // The last two are answers the wait does not recognize, "ok" in lower case and a numeric
    // result, so they end like silence, by the time-out.
    const Case cases[] = {
        {"\r\nNO CARRIER\r\n", Reply::noCarrier},
        {"\r\nNO DIALTONE\r\n", Reply::noDialtone},
        {"\r\nBUSY\r\n", Reply::busy},
        {"\r\nNO ANSWER\r\n", Reply::noAnswer},
        {"\r\nERROR\r\n", Reply::error},
        {std::nullopt, Reply::timedOut},
        {"\r\nok\r\n", Reply::timedOut},
        {"\r\n3\r\n", Reply::timedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply ? *c.reply : "none");
        // A new bench for each case, so no call, flag or clock reading carries over from the one
        // before.
        Bench b;
        b.dialAnswered(c.reply);
        EXPECT_EQ(b.link().dialPager(kDial).reply, c.outcome);
        EXPECT_FALSE(b.link().holdsCall());
        EXPECT_FALSE(b.link().sendOnHeldCall(kCode));
        // The dial is the only line sent: it was not repeated, and the refused code was not
        // written.
        EXPECT_EQ(b.modem().commandLines(), std::vector<std::string>{kDial});
    }
}

// The modem saying that the call has ended, whenever it comes after the
// dial's OK and whoever reads it, ends the held call at once: nothing more
// goes out on it.
TEST(HeldCall, TheModemSayingTheCallHasEndedEndsItAtOnce) {
    for (const char* ended : {"NO CARRIER", "NO DIALTONE", "BUSY", "NO ANSWER"}) {
        SCOPED_TRACE(ended);
        Bench b;
        b.dialAnswered("\r\nOK\r\n");
        ASSERT_EQ(b.link().dialPager(kDial).reply, Reply::ok);
        // In two pieces, while nothing waits for a reply.
        const std::string text = std::string("\r\n") + ended + "\r\n";
        b.modem().sendAt(b.machine.monotonic() + seconds(2), text.substr(0, 5));
        b.modem().sendAt(b.machine.monotonic() + seconds(2.5), text.substr(5));
        b.idleUntil(b.machine.monotonic() + seconds(2.2));
        EXPECT_TRUE(b.link().holdsCall());
        b.idleUntil(b.machine.monotonic() + seconds(1));
        EXPECT_FALSE(b.link().holdsCall());
        EXPECT_EQ(b.link().callEnd(), ModemLink::CallEnd::byModem);
        EXPECT_FALSE(b.link().sendOnHeldCall(kCode));
        EXPECT_EQ(b.modem().commandLines(), std::vector<std::string>{kDial});
    }
}

// A dial's wait that has seen the line refuse the call has failed, whatever
// comes after it: BUSY, then OK 10 s later, holds nothing.
TEST(HeldCall, ADialThatSawBusyOrNoAnswerHoldsNothingWhateverFollows) {
    for (const char* refused : {"BUSY", "NO ANSWER"}) {
        SCOPED_TRACE(refused);
        Bench b;
        auto& modem = b.modem();
        modem.responder = [&](const std::string& line) -> std::optional<std::string> {
            if (line == kDial) modem.sendAt(b.machine.monotonic() + seconds(10), "\r\nOK\r\n");
            return std::string("\r\n") + refused + "\r\n";
        };
        EXPECT_NE(b.link().dialPager(kDial).reply, Reply::ok);
        EXPECT_FALSE(b.link().holdsCall());
        EXPECT_FALSE(b.link().sendOnHeldCall(kCode));
    }
}

TEST(HeldCall, ALineOpenedAgainOrAResetInsideTheDialsWaitEndsIt) {
    {
        SCOPED_TRACE("opened again");
        Bench b;
        b.dialAnswered("\r\nOK\r\n");
        ASSERT_EQ(b.link().dialPager(kDial).reply, Reply::ok);
        b.program.rt.serial.close();
        b.program.rt.serial.openSerialLine("COM1:2400,N,8,1,ASC");
        EXPECT_FALSE(b.link().holdsCall());
        EXPECT_FALSE(b.link().sendOnHeldCall(kCode));
    }
    {
        SCOPED_TRACE("a line fault in the dial's wait: the recovery resets the modem");
        Bench b;
        auto& modem = b.modem();
        modem.responder = [&modem](const std::string& line) -> std::optional<std::string> {
            if (line == kDial) modem.send("\r\n", true);
            return "\r\nOK\r\n";
        };
        const long before = b.link().resetsAndOpenings();
        b.link().dialPager(kDial);
        EXPECT_NE(b.link().resetsAndOpenings(), before);
        EXPECT_FALSE(b.link().holdsCall());
        EXPECT_EQ(b.link().callEnd(), ModemLink::CallEnd::notDialed);
        EXPECT_FALSE(b.link().sendOnHeldCall(kCode));
    }
}

}  // namespace
}  // namespace talvex::testing
