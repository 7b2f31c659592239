// The serial line: the port text, opening with its failures and DSR wait,
// the receive buffer's end-of-data, overflow and line-fault rules, the
// handshake on writing, and closing.
#include <functional>
#include <string>
#include <vector>

#include "services_fixture.h"

namespace talvex {
namespace {

using sim::seconds;
using test::errorOf;
using test::ServicesTest;

const char* const kPort1 = "COM1:2400,N,8,1,ASC";
// The line's time-outs may run up to one 55 ms clock tick over.
constexpr Micros kTickSlack = 55'000;

// Each received entry also holds the time it arrived. Only the values are kept here, for tests
// that compare content and order.
std::vector<std::uint8_t> bytesOf(const sim::SimModem& modem) {
    std::vector<std::uint8_t> v;
    for (const auto& b : modem.received) v.push_back(b.value);
    return v;
}

TEST(PortText, GoodTexts) {
    struct Case {
        const char* text;
        int port, baud;
    };
    // Blanks and tabs are ignored wherever they stand, even inside COM, and letters may be in
    // either case.
    const Case cases[] = {
        {"COM1:2400,N,8,1,ASC", 1, 2400},        {"COM2:300,N,8,1,ASC", 2, 300},
        {"com2:1200,n,8,1,asc", 2, 1200},        {" COM1 : 2400 , N , 8 , 1 , ASC ", 1, 2400},
        {"\tC O M 2:\t9600,N,8,1,AsC", 2, 9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Port and speed start as zero, so a parse that left them unset would fail the
        // comparisons.
        PortText p{};
        EXPECT_EQ(errorOf([&] { p = parsePortText(c.text); }), 0);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.baud, c.baud);
    }
    for (int baud : {75, 110, 150, 300, 600, 1200, 1800, 2400, 4800, 9600}) {
        SCOPED_TRACE(baud);
        std::string text = "COM1:" + std::to_string(baud) + ",N,8,1,ASC";
        EXPECT_EQ(parsePortText(text).baud, baud);
    }
}

TEST(PortText, BadTextsAndUnsupportedSpeedsAreError64) {
    // Each text breaks one rule. "24O0" has the letter O in place of a zero, "COM12400" lacks the
    // colon, and 1200000 starts with the digits of a valid speed but must not be cut down to it.
    const char* const bad[] = {
        "",
        "COM1",
        "COM3:2400,N,8,1,ASC",
        "COM0:2400,N,8,1,ASC",
        "COM:2400,N,8,1,ASC",
        "LPT1:2400,N,8,1,ASC",
        "COM1;2400,N,8,1,ASC",
        "COM12400,N,8,1,ASC",
        "COM1:2400,E,8,1,ASC",
        "COM1:2400,N,7,1,ASC",
        "COM1:2400,N,8,2,ASC",
        "COM1:2400,N,8,1,BIN",
        "COM1:2400,N,8,1",
        "COM1:2400,N,8,1,ASC,X",
        "COM1:24O0,N,8,1,ASC",
        "COM1:-2400,N,8,1,ASC",
        "COM1:,N,8,1,ASC",
        // unsupported speeds
        "COM1:2401,N,8,1,ASC",
        "COM1:19200,N,8,1,ASC",
        "COM1:0,N,8,1,ASC",
        "COM1:1200000,N,8,1,ASC",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorOf([&] { parsePortText(text); }), errBadFileName);
    }
}

using SerialLineTest = ServicesTest;

TEST_F(SerialLineTest, OpensWithDtrOnAtTheGivenSpeed) {
    // Port 2 is used so that a port number that was ignored would show up as port 1 being opened.
    rt.serial.openSerialLine("COM2:1200,N,8,1,ASC");
    EXPECT_TRUE(rt.serial.isOpen());
    EXPECT_TRUE(m.modem(2).open);
    EXPECT_TRUE(m.modem(2).dtr);
    EXPECT_FALSE(m.modem(1).open);
    EXPECT_EQ(m.baudOpened, 1200);
}

TEST_F(SerialLineTest, OpeningFailures) {
    // A bad text never reaches the port.
    EXPECT_EQ(errorOf([&] { rt.serial.openSerialLine("COM1:2401,N,8,1,ASC"); }), errBadFileName);
    EXPECT_EQ(m.modem(1).opens, 0);

    // A port that doesn't exist and one that is in use give the same error. Neither leaves the
    // line marked open, or the later good opening would fail as already open.
    m.removePort(2);
    EXPECT_EQ(errorOf([&] { rt.serial.openSerialLine("COM2:2400,N,8,1,ASC"); }),
              errDeviceUnavailable);
    m.modem(1).inUse = true;
    EXPECT_EQ(errorOf([&] { rt.serial.openSerialLine(kPort1); }), errDeviceUnavailable);
    EXPECT_FALSE(rt.serial.isOpen());

    m.modem(1).inUse = false;
    rt.serial.openSerialLine(kPort1);
    // The second opening is refused before it gets to the port: the count of openings stays 1, and
    // DTR stays on for the line in use.
    EXPECT_EQ(errorOf([&] { rt.serial.openSerialLine(kPort1); }), errFileAlreadyOpen);
    EXPECT_TRUE(rt.serial.isOpen());
    EXPECT_EQ(m.modem(1).opens, 1);
    EXPECT_TRUE(m.modem(1).dtr);
}

TEST_F(SerialLineTest, DsrOffFailsWithTimeoutAfterTenSecondsEachTime) {
    m.modem(1).dsr = false;
    // The second attempt shows that a failed one leaves nothing behind. If the port were still
    // held, the error would be another one or would come without the ten seconds.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        Micros t0 = m.now();
        EXPECT_EQ(errorOf([&] { rt.serial.openSerialLine(kPort1); }), errDeviceTimeout);
        EXPECT_GE(m.now() - t0, seconds(10));
        EXPECT_LE(m.now() - t0, seconds(10) + kTickSlack);
        EXPECT_FALSE(rt.serial.isOpen());
        EXPECT_FALSE(m.modem(1).open);
        EXPECT_FALSE(m.modem(1).dtr);
        // DTR is on during the wait and is dropped when it fails, so each attempt adds one drop.
        EXPECT_EQ(m.modem(1).dtrDrops.size(), static_cast<std::size_t>(attempt));
    }
}

TEST_F(SerialLineTest, OpenWaitEndsWhenDsrComesOnAndRunsNoHandler) {
    int escapes = 0;
    rt.traps.defineKeyTrap(0, 1);
    rt.traps.keyTrapOn();
    rt.traps.setKeyTrapHandler([&] { ++escapes; });
    m.modem(1).dsr = false;
    Micros t0 = m.now();
    m.modem(1).setLinesAt(t0 + seconds(3), true, true);
    m.press(t0 + seconds(1), sim::key('a'));
    // The Esc comes while the opening is still waiting for DSR. It is only noted then, because the
    // handler must not run in the middle of the opening.
    m.press(t0 + seconds(2), sim::escKey());

    rt.serial.openSerialLine(kPort1);
    // The wait ends the moment DSR comes on, not at the end of the ten seconds.
    EXPECT_EQ(m.now() - t0, seconds(3));
    EXPECT_EQ(escapes, 0);
    // The keys were collected meanwhile: the Esc by the trap, 'a' as usual.
    EXPECT_EQ(rt.console.readKeyNoWait(), "a");
    EXPECT_EQ(rt.console.readKeyNoWait(), "");
    // The noted Esc stays pending through the opening and the key reads, and its handler runs at
    // this check point.
    rt.checkPoint();
    EXPECT_EQ(escapes, 1);
}

TEST_F(SerialLineTest, NothingWaitingReadsNothingAtOnce) {
    rt.serial.openSerialLine(kPort1);
    Micros t0 = m.now();
    EXPECT_EQ(rt.serial.bytesWaiting(), 0);
    // A count of 0 is valid and returns at once, while a negative count is an error.
    EXPECT_EQ(rt.serial.readBytes(0), "");
    EXPECT_EQ(m.now(), t0);
    EXPECT_EQ(errorOf([&] { rt.serial.readBytes(-1); }), errIllegalFunctionCall);
}

TEST_F(SerialLineTest, ReceivedBytesWaitAndReadWaitsForMissingOnes) {
    rt.serial.openSerialLine(kPort1);
    m.modem(1).sendAt(m.now() + seconds(0.5), "\r\nOK\r\n");
    pass(seconds(1));
    EXPECT_EQ(rt.serial.bytesWaiting(), 6);
    EXPECT_EQ(rt.serial.readBytes(2), "\r\n");
    EXPECT_EQ(rt.serial.bytesWaiting(), 4);

    Micros t0 = m.now();
    m.modem(1).sendAt(t0 + seconds(2), "XY");
    // Four bytes are there and five are asked for, so the read waits two seconds for the X. It
    // takes no more than it was asked for, and the Y that came along stays for the next read.
    EXPECT_EQ(rt.serial.readBytes(5), "OK\r\nX");
    EXPECT_EQ(m.now() - t0, seconds(2));
    EXPECT_EQ(rt.serial.readBytes(1), "Y");
}

TEST_F(SerialLineTest, EndOfDataByteFailsTheReadAtThatByte) {
    rt.serial.openSerialLine(kPort1);
    // The literal is split because C and D are hex digits: written together, \x1aCD would be read
    // as one character code.
    m.modem(1).send(
        "AB\x1a"
        "CD");
    // Byte 26 counts as waiting like any other byte. It acts as the end of data only when a read
    // reaches it.
    ASSERT_EQ(rt.serial.bytesWaiting(), 5);
    EXPECT_EQ(errorOf([&] { rt.serial.readBytes(5); }), errInputPastEnd);
    // A and B went with the failed read, byte 26 was consumed, C and D stay.
    EXPECT_EQ(rt.serial.bytesWaiting(), 2);
    EXPECT_EQ(rt.serial.readBytes(2), "CD");
}

TEST_F(SerialLineTest, OverflowFailsTheNextReadBeforeAnyByteAndLosesTheExcess) {
    rt.serial.openSerialLine(kPort1);
    std::string sent;
    // The characters run from '0' to 'o' and then repeat, so none of them is byte 26, which would
    // end the read early.
    for (int i = 0; i < 600; ++i) sent += static_cast<char>('0' + i % 64);
    m.modem(1).send(sent.substr(0, 300));
    pass(seconds(0.1));
    m.modem(1).send(sent.substr(300));
    ASSERT_EQ(rt.serial.bytesWaiting(), 512);
    // The buffer holds 512 bytes, so the last 88 of the 600 are lost. The failed read takes
    // nothing and clears the overflow note, which is why the same read works the second time.
    EXPECT_EQ(errorOf([&] { rt.serial.readBytes(512); }), errCommBufferOverflow);
    EXPECT_EQ(rt.serial.bytesWaiting(), 512);
    EXPECT_EQ(rt.serial.readBytes(512), sent.substr(0, 512));
    EXPECT_EQ(rt.serial.bytesWaiting(), 0);
}

TEST_F(SerialLineTest, LineFaultIsError57AndTheByteIsKeptWithItsTopBitSet) {
    rt.serial.openSerialLine(kPort1);
    m.modem(1).send("AB");
    m.modem(1).send("C", true);
    m.modem(1).send("D");
    ASSERT_EQ(rt.serial.bytesWaiting(), 4);
    // The fault is reported before any byte is taken, even A and B, which came before it. Once it
    // is reported all four can be read, with C as 0x43 | 0x80 = 0xC3.
    EXPECT_EQ(errorOf([&] { rt.serial.readBytes(4); }), errDeviceIO);
    EXPECT_EQ(rt.serial.bytesWaiting(), 4);
    EXPECT_EQ(rt.serial.readBytes(4), std::string("AB") + static_cast<char>('C' | 0x80) + "D");
}

TEST_F(SerialLineTest, LineFaultClearsTheOverflowNoteToo) {
    rt.serial.openSerialLine(kPort1);
    m.modem(1).send(std::string(512, 'x'));
    m.modem(1).send("F", true);  // dropped: noted as fault and as overflow
    ASSERT_EQ(rt.serial.bytesWaiting(), 512);
    // Both notes are pending, but only the line fault is reported and both are cleared. Otherwise
    // the read below would fail with the overflow error.
    EXPECT_EQ(errorOf([&] { rt.serial.readBytes(1); }), errDeviceIO);
    EXPECT_EQ(rt.serial.readBytes(512), std::string(512, 'x'));
}

TEST_F(SerialLineTest, LineFaultArrivingDuringAReadFailsItBeforeThatByte) {
    rt.serial.openSerialLine(kPort1);
    m.modem(1).send("A");
    m.modem(1).sendAt(m.now() + seconds(1), "B", true);
    // A had already been taken when the fault came, so it is lost with the failed read. B is kept,
    // and the next read starts there with 0x42 | 0x80 = 0xC2.
    EXPECT_EQ(errorOf([&] { rt.serial.readBytes(3); }), errDeviceIO);
    EXPECT_EQ(rt.serial.readBytes(1), std::string(1, static_cast<char>('B' | 0x80)));
}

TEST(SerialWrite, BytesSentInTextMode) {
    struct Case {
        const char* name;
        std::string text;
        bool line;
        std::vector<std::uint8_t> sent;
    };
    // Tab stops are eight columns apart and the line keeps count of its column. After "AB" six
    // blanks are sent. After "ABC" and a backspace the column is that of "AB" again, so six once
    // more, and after a carriage return a full eight.
    const Case cases[] = {
        {"empty line is a carriage return alone", "", true, {13}},
        {"command then line end", "ATZ", true, {65, 84, 90, 13}},
        {"no line end", "ATZ", false, {65, 84, 90}},
        {"line feed after carriage return dropped", "A\r\nB", false, {65, 13, 66}},
        {"lone line feed sent", "A\nB", false, {65, 10, 66}},
        {"tab to the next stop", "AB\tC", false, {65, 66, 32, 32, 32, 32, 32, 32, 67}},
        {"tab on a stop is a full stop", "\t", false, {32, 32, 32, 32, 32, 32, 32, 32}},
        {"tab counts back after backspace",
         "ABC\b\t",
         false,
         {65, 66, 67, 8, 32, 32, 32, 32, 32, 32}},
        {"tab after carriage return",
         "ABC\r\t",
         false,
         {65, 66, 67, 13, 32, 32, 32, 32, 32, 32, 32, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimMachine m;
        Runtime rt(m);
        // The column count carries on from one write to the next, so each case gets a newly opened
        // line that starts at the first column.
        rt.serial.openSerialLine(kPort1);
        if (c.line)
            rt.serial.serialWriteLine(c.text);
        else
            rt.serial.serialWrite(c.text);
        EXPECT_EQ(bytesOf(m.modem(1)), c.sent);
    }
}

TEST_F(SerialLineTest, CtsOffFailsEachByteAfterOneSecondAndSendsNothing) {
    rt.serial.openSerialLine(kPort1);
    m.modem(1).cts = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Micros t0 = m.now();
        // The first byte times out and ends the whole write. T isn't tried, or the time would come
        // near two seconds. The second attempt waits its full second again.
        EXPECT_EQ(errorOf([&] { rt.serial.serialWrite("AT"); }), errDeviceTimeout);
        EXPECT_GE(m.now() - t0, seconds(1));
        EXPECT_LE(m.now() - t0, seconds(1) + kTickSlack);
    }
    EXPECT_TRUE(m.modem(1).received.empty());
    // CTS coming back within the second lets the byte go at that moment.
    m.modem(1).dsr = true;
    m.modem(1).cts = false;
    Micros t0 = m.now();
    m.modem(1).setLinesAt(t0 + seconds(0.6), true, true);
    rt.serial.serialWrite("A");
    ASSERT_EQ(m.modem(1).received.size(), 1u);
    EXPECT_EQ(m.modem(1).received[0].at, t0 + seconds(0.6));
}

TEST_F(SerialLineTest, ClosingSendsEndOfDataAfterTheQueuedBytesThenDropsDtr) {
    rt.console.openConsoleChannel();
    rt.serial.openSerialLine(kPort1);
    rt.serial.serialWrite("ATZ");
    // The empty line sends only the carriage return that ends "ATZ".
    rt.serial.serialWriteLine("");
    rt.closeAllChannels();
    EXPECT_EQ(bytesOf(m.modem(1)), (std::vector<std::uint8_t>{65, 84, 90, 13, 26}));
    ASSERT_EQ(m.modem(1).dtrDrops.size(), 1u);
    // DTR must not go off before the last byte has been sent, or byte 26 could be cut off.
    EXPECT_GE(m.modem(1).dtrDrops[0], m.modem(1).received.back().at);
    EXPECT_FALSE(m.modem(1).dtr);
    EXPECT_FALSE(m.modem(1).open);
    EXPECT_FALSE(rt.serial.isOpen());
    EXPECT_FALSE(rt.console.consoleChannelOpen());
    // Closing what is closed does nothing.
    rt.closeAllChannels();
    EXPECT_EQ(m.modem(1).received.size(), 5u);
    EXPECT_EQ(m.modem(1).dtrDrops.size(), 1u);
}

TEST_F(SerialLineTest, ClosingWithCtsOffFailsAndLeavesTheLineOpen) {
    rt.serial.openSerialLine(kPort1);
    m.modem(1).cts = false;
    // Closing has to send byte 26 first, and with CTS off that times out. The line then stays open
    // with DTR on, so the closing can be tried again.
    EXPECT_EQ(errorOf([&] { rt.closeAllChannels(); }), errDeviceTimeout);
    EXPECT_TRUE(rt.serial.isOpen());
    EXPECT_TRUE(m.modem(1).dtr);
    EXPECT_TRUE(m.modem(1).received.empty());
}

TEST_F(SerialLineTest, EndingTheProgramLetsGoOfALineThatCannotBeClosed) {
    rt.console.openConsoleChannel();
    rt.serial.openSerialLine(kPort1);
    m.modem(1).cts = false;
    // The end of the program can't wait for a line that refuses data. Here the port is released
    // and DTR dropped without byte 26 having been sent, and the timeout doesn't replace
    // ProgramEnd.
    EXPECT_THROW(rt.endProgram(), ProgramEnd);
    EXPECT_FALSE(rt.serial.isOpen());
    EXPECT_FALSE(m.modem(1).dtr);
    EXPECT_TRUE(m.modem(1).received.empty());
    EXPECT_FALSE(rt.console.consoleChannelOpen());
}

// A vanished device is let go of at once, and every read and write says
// the line is lost (not a step's error to retry) until it is opened again.
// On a port with modem lines DSR going off is the same loss.
TEST_F(SerialLineTest, AVanishedDeviceIsReleasedAtOnceAndTheLineIsLostUntilReopened) {
    struct Case {
        const char* name;
        // The loss is brought about by a function on the modem, so both kinds go through the same
        // steps.
        std::function<void(sim::SimModem&)> vanish;
    };
    const Case cases[] = {
        {"vanished", [](sim::SimModem& modem) { modem.vanished = true; }},
        {"DSR off", [](sim::SimModem& modem) { modem.dsr = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimModem& modem = m.modem(1);
        rt.serial.openSerialLine(kPort1);
        modem.send("OK");
        EXPECT_EQ(rt.serial.bytesWaiting(), 2);
        c.vanish(modem);
        // No read or write is needed to notice the loss; taking in arrivals is enough to release
        // the port.
        rt.takeInArrivals();
        EXPECT_FALSE(modem.open) << "released as soon as it is seen";
        EXPECT_TRUE(rt.serial.lost());
        EXPECT_EQ(rt.serial.devicePath(), "/dev/simS0");
        // This report throws for the first call only, while the reads and writes below throw each
        // time until the line is opened again.
        EXPECT_THROW(rt.serial.reportLoss(), LineLost);
        EXPECT_NO_THROW(rt.serial.reportLoss()) << "a wait reports the loss once";
        EXPECT_THROW(rt.serial.bytesWaiting(), LineLost);
        EXPECT_THROW(rt.serial.readBytes(1), LineLost);
        EXPECT_THROW(rt.serial.serialWrite("A"), LineLost);
        // Closing a lost line succeeds and sends nothing, not even byte 26, since the port has
        // already been let go.
        EXPECT_NO_THROW(rt.closeAllChannels());
        EXPECT_EQ(modem.received.size(), 0u);

        // Both states are put back, whichever of them the case changed, because the opening needs
        // the device and DSR.
        modem.vanished = false;
        modem.dsr = true;
        rt.serial.openSerialLine(kPort1);
        EXPECT_FALSE(rt.serial.lost());
        EXPECT_EQ(rt.serial.bytesWaiting(), 0) << "what had come before the loss is gone";
        rt.serial.serialWrite("A");
        EXPECT_EQ(modem.receivedText(), "A");
        rt.serial.release();
        // Both cases share one machine. The "A" just received must be removed, or the next round's
        // check that nothing was sent would fail.
        modem.received.clear();
    }
}

}  // namespace
}  // namespace talvex
