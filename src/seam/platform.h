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

#include "seam/frame.h"

namespace talvex {

// Microseconds on the local wall clock since 1970-01-01 00:00 local time, so
// that the time of day and the date follow by plain arithmetic.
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
};

// Why an opening failed; both are "Device unavailable" to the program.
enum class OpenFailure { missing, inUse };

class Platform {
public:
    virtual ~Platform() = default;

    // --- time -------------------------------------------------------------
    virtual Micros now() = 0;

    // Blocks until the deadline, or earlier when a key press, received serial
    // bytes, a change of the modem lines that the device can report, or a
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
    // and RTS on. On failure returns null and sets why.
    virtual std::unique_ptr<SerialDevice> openSerial(int port, int baud, OpenFailure& why) = 0;

    // --- process ----------------------------------------------------------
    // 0, or the signal (SIGTERM, SIGHUP, SIGQUIT) that asked the program to
    // end. The program then unwinds, closes the line and restores the screen.
    virtual int endRequested() = 0;
};

}  // namespace talvex
