// The simulated line's dial as a real one takes it: the dial tone, the
// tones and the commas, the pager's answer and what it shows, its hang-up,
// and the two kinds of modem (OK once the string is out, or OK at the far
// end's answer).
#include <gtest/gtest.h>

#include "modem/link_bench.h"

namespace talvex::testing {
namespace {

using Kind = sim::DialModel::Kind;
using HangUp = sim::DialModel::HangUp;

struct Bench : LinkBench {
    explicit Bench(sim::DialModel model) { modem().useDialModel(model); }
    // Sends the line and waits for its reply; how it ended, and when the
    // reply came after the line's carriage return.
    std::pair<Reply, double> command(const std::string& line, long wait = 30) {
        program.link.sendCommand(line);
        const Reply reply = program.replies.awaitReply(wait);
        const Micros end = modem().lineEndTimes().back();
        return {reply, static_cast<double>(machine.monotonic() - end) / 1e6};
    }
};

sim::DialModel model(Kind kind, double answers = 1.5) {
    sim::DialModel m;
    m.kind = kind;
    m.pagerAnswers = seconds(answers);
    return m;
}

// 2 s for the dial tone, 0.2 s for each of the number's 7 digits.
constexpr double kNumberOut = 2 + 7 * 0.2;

TEST(DialModel, AClassicModemAnswersOnceTheNumberIsOutASoftOneWhenThePagerAnswers) {
    for (const Kind kind : {Kind::classic, Kind::soft}) {
        SCOPED_TRACE(kind == Kind::classic ? "classic" : "soft");
        Bench b(model(kind));
        const auto [reply, after] = b.command("ATDT5551234;");
        EXPECT_EQ(reply, Reply::ok);
        EXPECT_NEAR(after, kNumberOut + (kind == Kind::soft ? 1.5 : 0), 0.001);
        b.idleUntil(b.machine.monotonic() + seconds(2));
        ASSERT_TRUE(b.modem().dialing->answeredAt.has_value());
        EXPECT_EQ(*b.modem().dialing->answeredAt,
                  b.modem().lineEndTimes()[0] + seconds(kNumberOut + 1.5));
        // The code on the held call: its tones, then OK.
        const auto [codeReply, codeAfter] = b.command("ATDT1115559876#;");
        EXPECT_EQ(codeReply, Reply::ok);
        EXPECT_NEAR(codeAfter, 11 * 0.2, 0.001);
        b.command("ATH0");
        EXPECT_EQ(b.modem().pagerDisplays, std::vector<std::string>{"1115559876#"});
        EXPECT_TRUE(b.modem().dialedNumbers.empty());
    }
}

TEST(DialModel, DigitsThatGoOutBeforeThePagerAnswersAreLost) {
    struct Case {
        const char* what;
        Kind kind;
        double answers;
        std::string shown;
    };
    // One comma of 2 s: the code's tones begin 2 s after the number, one
    // every 0.2 s; on a soft modem they follow the answer.
    const Case cases[] = {
        {"classic, answered after 1.5 s", Kind::classic, 1.5, "1115559876#"},
        {"classic, answered after 3 s", Kind::classic, 3, "59876#"},
        {"soft, answered after 8 s", Kind::soft, 8, "1115559876#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(model(c.kind, c.answers));
        const auto [reply, after] = b.command("ATDT5551234,1115559876#;");
        EXPECT_EQ(reply, Reply::ok);
        const double stringOut = kNumberOut + 2 + 11 * 0.2;
        EXPECT_NEAR(after, c.kind == Kind::soft ? kNumberOut + c.answers : stringOut, 0.001);
        b.idleUntil(b.machine.monotonic() + seconds(20));
        b.command("ATH0");
        EXPECT_EQ(b.modem().pagerDisplays, std::vector<std::string>{c.shown});
    }
}

TEST(DialModel, ThePagerHangsUpAtItsMomentAndTheModemSaysNoCarrierUnasked) {
    {
        SCOPED_TRACE("after answering");
        sim::DialModel m = model(Kind::classic);
        m.hangUp = HangUp::afterAnswer;
        m.hangUpAfter = seconds(1);
        Bench b(m);
        ASSERT_EQ(b.command("ATDT5551234;").first, Reply::ok);
        // Unasked: the wait began before it and nothing was sent.
        const auto cr = b.modem().lineEndTimes()[0];
        EXPECT_EQ(b.program.replies.awaitReply(), Reply::noCarrier);
        EXPECT_EQ(b.machine.monotonic(), cr + seconds(kNumberOut + 1.5 + 1));
        EXPECT_FALSE(b.modem().heldTo.has_value());
        ASSERT_EQ(b.modem().callEnds.size(), 1u);
        // On hook, the code is a dial of its own: a stranger's number.
        b.command("ATDT1115559876#;");
        ASSERT_EQ(b.modem().dialedNumbers.size(), 1u);
        EXPECT_EQ(b.modem().dialedNumbers[0].number, "1115559876#");
        EXPECT_TRUE(b.modem().pagerDisplays.empty());
    }
    {
        SCOPED_TRACE("after the end code");
        sim::DialModel m = model(Kind::soft);
        m.hangUp = HangUp::afterEndCode;
        m.hangUpAfter = seconds(0.5);
        Bench b(m);
        ASSERT_EQ(b.command("ATDT5551234;").first, Reply::ok);
        ASSERT_EQ(b.command("ATDT1115559876#;").first, Reply::ok);
        // The end code's tone, then half a second.
        const Micros codeEnd = b.machine.monotonic();
        EXPECT_EQ(b.program.replies.awaitReply(), Reply::noCarrier);
        EXPECT_EQ(b.machine.monotonic(), codeEnd - seconds(0.1) + seconds(0.5));
        EXPECT_EQ(b.modem().pagerDisplays, std::vector<std::string>{"1115559876#"});
    }
}

TEST(DialModel, ABusyLineOrNoDialToneHoldsNoCall) {
    struct Case {
        sim::DialModel::Line line;
        Reply reply;
        double after;  // the reply's time after the carriage return
    };
    const Case cases[] = {
        {sim::DialModel::Line::busy, Reply::busy, kNumberOut + 1},
        {sim::DialModel::Line::noDialtone, Reply::noDialtone, 2},
    };
    for (const Case& c : cases) {
        sim::DialModel m = model(Kind::classic);
        m.line = c.line;
        Bench b(m);
        b.program.link.sendCommand("ATDT5551234;");
        const Micros cr = b.modem().lineEndTimes().back();
        b.idleUntil(cr + seconds(c.after) - 1000);
        EXPECT_EQ(b.program.rt.serial.bytesWaiting(), 0);
        b.idleUntil(cr + seconds(c.after));
        EXPECT_GT(b.program.rt.serial.bytesWaiting(), 0);
        EXPECT_EQ(b.program.replies.awaitReply(), c.reply);
        EXPECT_FALSE(b.modem().heldTo.has_value());
        ASSERT_EQ(b.modem().failedDials.size(), 1u);
        EXPECT_EQ(b.modem().failedDials[0].number, "5551234");
    }
}

TEST(DialModel, TheCommaLastsWhatS8SaysAndAResetPutsItBack) {
    Bench b(model(Kind::classic));
    b.command("ATS8=3");
    const auto [reply, after] = b.command("ATDT5551234,,1115559876#;");
    EXPECT_EQ(reply, Reply::ok);
    EXPECT_NEAR(after, kNumberOut + 2 * 3 + 11 * 0.2, 0.001);
    b.command("ATZ");
    EXPECT_NEAR(b.command("ATDT5551234,,1115559876#;").second, kNumberOut + 2 * 2 + 11 * 0.2,
                0.001);
}

}  // namespace
}  // namespace talvex::testing
