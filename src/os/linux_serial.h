// A serial device node (/dev/ttyS0, a USB adapter, or a pseudo-terminal in
// the tests) opened raw for the modem line. Only raw device access: the line
// rules (buffer size, handshake time-outs, text mode) live above the seam.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "os/linux_line_watch.h"
#include "os/linux_lock_file.h"
#include "os/linux_parmrk.h"
#include "seam/platform.h"

namespace talvex {

class LinuxSerialDevice;

// The devices open right now, so that the platform's wait can poll them.
struct SerialPollSet {
    std::vector<LinuxSerialDevice*> devices;
};

// Device path of port 1 or 2: TALVEX_COM1 / TALVEX_COM2 when set, otherwise
// /dev/ttyS0 / /dev/ttyS1. Empty for any other port.
std::string serialDevicePath(int port);

class LinuxSerialDevice final : public SerialDevice {
public:
    // Opens path for exclusive use, raw 8N1 at baud with line faults marked,
    // DTR and RTS on. Null with why set when it cannot. Where lockFolder is
    // writable the device's lock file is taken there first (a live one of
    // another process: in use) and held until the device is closed.
    static std::unique_ptr<LinuxSerialDevice> open(
        const std::string& path, int baud, OpenFailure& why,
        const std::string& lockFolder = serialLockFolder);
    ~LinuxSerialDevice() override;
    LinuxSerialDevice(const LinuxSerialDevice&) = delete;
    LinuxSerialDevice& operator=(const LinuxSerialDevice&) = delete;

    std::size_t receive(ReceivedByte* out, std::size_t max) override;
    bool dsr() override;
    bool cts() override;
    void transmit(const std::uint8_t* bytes, std::size_t n) override;
    bool transmitDone() override;
    void setDtrRts(bool on) override;

    // --- for the platform's wait ------------------------------------------
    // Registers with (and on destruction leaves) the set that wait() polls.
    void joinPollSet(std::shared_ptr<SerialPollSet> set);
    // The descriptor to poll for input, or -1 when the device is gone or its
    // own queue is full (nothing to wait for until it is drained).
    int pollFd() const;
    // Takes in what the device has; revents is what poll() reported.
    void pump(short revents);
    // A port with modem lines tells nothing through its descriptor when its
    // modem goes away. Where the driver can wait for a change of the lines
    // (TIOCMIWAIT), a helper thread does, and lineWatchFd() is readable when
    // they changed; otherwise the status is read once a second. Either way
    // checkLines(), called after every poll, reads the lines when they
    // changed or when lineCheckDue() (monotonic) has come: once a second
    // without the watch; with it, once a second after the opening and after
    // each change (for a change that came just before the helper's wait),
    // and then never; for a device without lines, such as a pseudo-terminal
    // whose loss poll() reports, never.
    int lineWatchFd() const { return gone_ || !watch_ ? -1 : watch_->fd(); }
    Micros lineCheckDue() const { return gone_ || !hasModemLines_ ? kForever : nextLineCheck_; }
    void checkLines(Micros monotonicNow);
    // True while a caller is waiting for DSR or CTS on a device whose lines
    // can change without anything to wake the poll: the last read found one
    // off, and they are not watched.
    bool awaitingLines() const { return !gone_ && hasModemLines_ && !watch_ && lastLineOff_; }
    // The lines are watched by the helper thread (not read once a second).
    bool watchingLines() const { return watch_ != nullptr; }
    static constexpr Micros lineCheckInterval = 1'000'000;
    bool gone() override { return gone_; }
    std::string devicePath() const override { return path_; }

private:
    LinuxSerialDevice(int fd, const termios& original, std::string path, SerialLockFile lock);
    bool line(int bit);
    void markGone();
    void noteOverruns();

    static constexpr std::size_t queueLimit = 4096;

    int fd_;
    termios original_;
    std::string path_;
    bool gone_ = false;
    bool hasModemLines_ = true;
    bool lastLineOff_ = false;
    bool dsrSeen_ = false;      // DSR has been on: its going off is the modem gone
    Micros nextLineCheck_ = 0;  // with the watch: the next one after a change
    bool countsOverruns_ = true;
    bool overrunPending_ = false;
    long overruns_ = 0;
    ParmrkState parmrk_;
    std::deque<ReceivedByte> queue_;
    std::shared_ptr<SerialPollSet> pollSet_;
    SerialLockFile lock_;  // removed once the descriptor is closed
    std::unique_ptr<LineWatch> watch_;
};

}  // namespace talvex
