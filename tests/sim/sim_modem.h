// A scripted Hayes modem on a simulated serial port: it records every byte
// the program sends with its virtual time, answers command lines, sends
// bytes (with line faults if asked) at given times, lets a test drop DSR
// or CTS, and can vanish and come back (a USB modem unplugged and plugged
// in again, the far end of a pseudo-terminal closed and opened anew).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "seam/platform.h"
#include "sim/sim_dialing.h"
#include "sim/sim_ringing.h"

namespace talvex::sim {

class SimMachine;

// A command line as the modem reads it: blanks dropped, letters upper case.
std::string normalizedLine(const std::string& raw);
// Where the dial command stands in the commands after "AT": not "&D" (what
// DTR means), nor a D inside an extended command ("+VCID=1", "#CID=1"),
// which runs to the line's end or a ';'. npos when there is none.
std::size_t dialCommandAt(const std::string& commands);

struct SentByte {
    Micros at;
    std::uint8_t value;
};

class SimModem {
public:
    explicit SimModem(SimMachine& machine) : machine_(machine) {}

    // --- what the program sent --------------------------------------------
    std::vector<SentByte> received;
    std::string receivedText() const;
    // The command lines received, each without its carriage return.
    std::vector<std::string> commandLines() const;
    // When the carriage return of each command line arrived.
    std::vector<Micros> lineEndTimes() const;

    // --- answering --------------------------------------------------------
    // Called with each command line; what it returns is sent after
    // replyDelay. The default answers "OK" to every line.
    std::function<std::optional<std::string>(const std::string&)> responder;
    Micros replyDelay = 50'000;
    void answerOk();
    void beSilent();

    // --- sending to the program -------------------------------------------
    void send(const std::string& bytes, bool fault = false);
    void sendAt(Micros t, const std::string& bytes, bool fault = false);
    // One RING result, for what is about a single RING; a call rings with
    // ringCall.
    void ring() { send("\r\nRING\r\n"); }
    void ringAt(Micros t) { sendAt(t, "\r\nRING\r\n"); }
    // A call ringing as a real line rings (sim_ringing.h) from `firstRing`;
    // returns the moment of its last RING.
    Micros ringCall(Micros firstRing, const RingingCall& call = {});
    // Two calls in a row: the second's first RING `gap` after the first's
    // last. Returns the moment of the second's last RING.
    Micros ringTwoCalls(Micros firstRing, const RingingCall& first, const RingingCall& second,
                        Micros gap);

    // --- the lines and the device -----------------------------------------
    bool dsr = true;
    bool cts = true;
    bool hasModemLines = true;  // false: a pty-like device, lines count as on
    bool dtr = false;
    bool open = false;
    bool inUse = false;  // held by another program
    std::string devicePath = "/dev/simS0";
    int opens = 0;
    int closes = 0;
    std::vector<Micros> dtrDrops;
    void setLinesAt(Micros t, bool dsrOn, bool ctsOn);

    // --- vanishing ----------------------------------------------------------
    // While vanished the open device reports itself gone, what the modem had
    // queued is lost, nothing more arrives, and the port opens as missing.
    bool vanished = false;
    void vanishAt(Micros t);
    void comeBackAt(Micros t);
    // DSR has been on since the latest opening: on a port with modem lines,
    // DSR going off after that means the modem went away.
    bool dsrSeen = false;
    bool deviceGone() const { return vanished || (hasModemLines && dsrSeen && !dsr); }
    // The machine's wait has returned for the loss of the open device; as
    // on Linux it does so once, and then no longer watches that device.
    bool goneSignalled = false;

    // --- the telephone line behind the modem -------------------------------
    // As a strict modem keeps it: a dial from on hook with ";" answered
    // "OK" places a call and holds it (any other reply, or none: no call); digits dialed on a held
    // call are touch tones to whoever it reaches, and only a call to the pager's number shows them.
    // A reset
    // ("Z", "&F"), a hang-up ("H"), DTR dropped and a loss end the call.
    std::string pagerNumber = "5551234";
    std::optional<std::string> heldTo;       // the number of the call held
    std::vector<std::string> pagerDisplays;  // what the pager showed
    struct Dialed {
        Micros at;
        std::string number;
    };
    std::vector<Dialed> dialedNumbers;  // calls to anyone but the pager
    std::vector<Dialed> failedDials;    // dials from on hook not answered "OK": no call
    std::vector<Micros> callEnds;       // when a held call was ended
    void endCall();
    // Dials that take the time a real line takes (sim_dialing.h); without
    // it every dial is answered at once.
    std::unique_ptr<SimDialing> dialing;
    void useDialModel(const DialModel& model) {
        dialing = std::make_unique<SimDialing>(*this, machine_, model);
    }

    // Device side, used by the program's device handle.
    std::deque<ReceivedByte> toProgram;
    void fromProgram(std::uint8_t b);
    Micros clockNow() const;

private:
    void onCommandLine(const std::string& line);
    // A dial from on hook holds its call only when its reply is "OK".
    void onReply(const std::optional<std::string>& reply);
    struct PendingDial {
        std::string number;
        std::string tones;
        bool holds;
    };
    std::optional<PendingDial> pendingDial_;

    SimMachine& machine_;
    std::string line_;
};

}  // namespace talvex::sim
