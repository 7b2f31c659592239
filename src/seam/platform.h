// The one seam to the outside world. Everything above it (console model,
// serial line rules, clock, traps, the program) is written once and runs on
// either implementation: the Linux backend or the simulated machine of the
// tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "seam/frame.h"

namespace talvex {

// Microseconds. On the local wall clock (now()): since 1970-01-01 00:00
// local time, so that the time of day and the date follow by plain
// arithmetic. On the monotonic clock (monotonic()): from an arbitrary
// origin, never stepped.
using Micros = std::int64_t;
constexpr Micros kForever = INT64_MAX;

// Key state byte as the keyboard reports it at the moment of a key press.
enum KeyState : std::uint8_t {
    keyRightShift = 0x01,
    keyLeftShift = 0x02,
    keyCtrl = 0x04,
    keyAlt = 0x08,
    keyNumLock = 0x20,
    keyCapsLock = 0x40,
    keyCursorBlock = 0x80,
};

struct KeyPress {
    std::string text;        // one character, or code 0 followed by the scan code
    std::uint8_t state = 0;  // KeyState bits
    std::uint8_t scan = 0;   // PC scan code of the key (Esc is 1)
    friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// One byte taken from the serial device, with the line fault (overrun,
// framing error or break) it arrived with, if any.
struct ReceivedByte {
    std::uint8_t value = 0;
    bool fault = false;
};

// An open serial device. Nothing here blocks.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    // Moves up to max received bytes into out; returns how many.
    virtual std::size_t receive(ReceivedByte* out, std::size_t max) = 0;
    // Modem status inputs. A device without modem control lines reports on.
    virtual bool dsr() = 0;
    virtual bool cts() = 0;
    // Hands bytes to the device's transmit queue.
    virtual void transmit(const std::uint8_t* bytes, std::size_t n) = 0;
    // True once every transmitted byte has left the device.
    virtual bool transmitDone() = 0;
    // DTR and RTS together.
    virtual void setDtrRts(bool on) = 0;
    // The device has vanished: hung up, failing with EIO, or (on a port with
    // modem lines) DSR gone off. It stays gone; the program lets go of it
    // and opens the port again.
    virtual bool gone() = 0;
    // The device node it was opened at, for the log and for messages.
    virtual std::string devicePath() const = 0;
};

// Why an opening failed. All of them are "Device unavailable" to the
// program; the cause is for the log and the message at exit.
struct OpenFailure {
    // inUse: the system says busy (another program opened it for itself);
    // held: another program holds its lock (a lock file or flock), and the
    // cause says so in words of its own ("locked by PID 123 (minicom)").
    enum Problem { missing, inUse, held, denied, notTerminal, other };
    Problem problem = missing;
    std::string device;  // the path that was tried, empty when none
    std::string cause;   // the system's reason, as strerror() words it
};

// An opening of a serial port: the device, or (when it is empty) why not.
struct OpenResult {
    std::unique_ptr<SerialDevice> device;
    OpenFailure failure;
};

// One line of the event log: a word naming the event and its fields.
struct LogEvent {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
};

class Platform {
public:
    virtual ~Platform() = default;

    // --- time -------------------------------------------------------------
    // The local wall clock: only for what the screen shows and compares
    // (date, time of day, the call log, the alarms). It may step.
    virtual Micros now() = 0;
    // The monotonic clock: every interval is measured on it.
    virtual Micros monotonic() = 0;

    // Blocks until the deadline on the monotonic clock, or earlier when a
    // key press, received serial bytes, a change of the modem lines that the
    // device can report, a vanished device, a step of the wall clock or a
    // request to end arrives. May return early for no reason; callers loop.
    virtual void wait(Micros deadline) = 0;

    // --- keyboard ---------------------------------------------------------
    // The oldest key press not yet taken, if any. Never blocks.
    virtual std::optional<KeyPress> takeKey() = 0;

    // --- screen -----------------------------------------------------------
    // Shows the frame. Implementations draw only what changed.
    virtual void present(const Frame& frame) = 0;
    virtual void bell() = 0;

    // --- speaker ----------------------------------------------------------
    virtual void startTone(int hertz) = 0;
    virtual void stopTone() = 0;

    // --- serial line ------------------------------------------------------
    // Opens port 1 or 2 raw, 8N1 at the speed, for exclusive use, with DTR
    // and RTS on: the device, or why not.
    virtual OpenResult openSerial(int port, int baud) = 0;

    // --- event log --------------------------------------------------------
    // Records one event, stamped with the local time, where a log was asked
    // for; nothing otherwise. Never fails the program.
    virtual void logEvent(const LogEvent& event) = 0;

    // --- process ----------------------------------------------------------
    // 0, or the signal (SIGTERM, SIGHUP, SIGQUIT) that asked the program to
    // end. The program then unwinds, closes the line and restores the screen.
    virtual int endRequested() = 0;

    // --- supervisor -------------------------------------------------------
    // How the run stands, for whoever started the program and asked to be
    // told (on Linux a service manager, through NOTIFY_SOCKET): one line for
    // a person to read, given whenever it changes, and whether the watch
    // has begun; the first report with `watching` says that the program is
    // up. Nothing where no one asked.
    virtual void reportStatus(const std::string& status, bool watching) {
        (void)status;
        (void)watching;
    }
    // The program has begun to end (Esc, a signal, an error), told to the
    // same one; more than once is as once.
    virtual void reportEnding() {}
};

}  // namespace talvex
