// The serial line to the modem, channel 2: opening from a port text, the
// 512-byte receive buffer that fills in the background, reads and writes
// with their handshake and error rules, and closing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "seam/platform.h"
#include "shared/device_fault.h"

namespace talvex {

class Waits;

struct PortText {
    int port = 0;  // 1 or 2
    int baud = 0;
};

// "COM1:2400,N,8,1,ASC": blanks and tabs ignored, any case. Error 64 when
// the text has another form or names an unsupported speed.
PortText parsePortText(std::string_view text);

class SerialLine {
public:
    static constexpr std::size_t receiveCapacity = 512;
    static constexpr Micros openWait = 10'000'000;      // DSR must come on
    static constexpr Micros handshakeWait = 1'000'000;  // CTS and DSR, per byte
    static constexpr Micros closePause = 50'000;

    SerialLine(Platform& platform, Waits& waits) : platform_(platform), waits_(waits) {}

    // dsrWait: how long DSR may take to come on; a line taken up again after
    // a loss waits less, so that the attempts come once a second.
    void openSerialLine(std::string_view portText, Micros dsrWait = openWait);
    std::int32_t bytesWaiting();
    std::string readBytes(int count);
    void serialWrite(std::string_view text);
    void serialWriteLine(std::string_view text);
    // Sends byte 26, waits for the output to drain, drops DTR and RTS.
    void close();
    bool isOpen() const { return device_ != nullptr; }

    // The device vanished while the line was open: it has been let go of,
    // and every read and write throws LineLost until the line is opened
    // again.
    bool lost() const { return loss_ != Loss::none; }
    // Where the device was opened, or last tried: the open one's, the lost
    // one's, or the path a failed opening tried.
    const std::string& devicePath() const { return devicePath_; }
    // Throws LineLost once for a loss that nothing has reported yet; waits
    // that touch no device call it, so that the loss is seen at once.
    void reportLoss();
    // From here on waits keep quiet about a loss: the program is ending.
    void stopReportingLoss() { reportingLoss_ = false; }
    // How often the line has been opened.
    long openings() const { return openings_; }
    // Sees every byte as it arrives, before anything reads it (with the
    // top bit set on a byte that came with a line fault).
    std::function<void(std::string_view)> arrivalTap;
    // Bytes already taken in and not yet read (no new take-in).
    std::size_t buffered() const { return buffer_.size(); }

    // Moves what the device has received into the buffer, noting overflow
    // and line faults. Called whenever the program takes in arrivals.
    void takeIn();

    // The device and cause behind an error of this line: the last failed
    // opening for error 68, otherwise the last device with a plain phrase.
    DeviceFault faultBehind(int errorNumber) const;

private:
    void writeByte(std::uint8_t b);

public:
    // Lets go of the device at once: DTR and RTS off, buffers dropped.
    void release();

private:
    void awaitHandshake();
    void throwIfLost();

    Platform& platform_;
    Waits& waits_;
    std::unique_ptr<SerialDevice> device_;
    int port_ = 0;
    std::string devicePath_;  // of the last device opened or tried
    std::optional<OpenFailure> openFailure_;
    std::deque<std::uint8_t> buffer_;
    bool overflowNoted_ = false;
    bool faultNoted_ = false;
    int column_ = 1;  // for tab expansion in text mode
    bool afterCarriageReturn_ = false;
    // A vanished device: none, or let go of and not yet reported by a
    // LineLost, or reported (every use of the line throws LineLost until it
    // is opened again). What the program makes of it is the LineKeeper's
    // LineState.
    enum class Loss { none, unreported, reported };
    Loss loss_ = Loss::none;
    bool reportingLoss_ = true;
    long openings_ = 0;
};

}  // namespace talvex
