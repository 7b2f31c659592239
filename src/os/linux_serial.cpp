#include "os/linux_serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "os/linux_clock.h"
#include "os/linux_write.h"

namespace talvex {

namespace {

speed_t speedCode(int baud) {
    switch (baud) {
        case 75:
            return B75;
        case 110:
            return B110;
        case 150:
            return B150;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

// Raw 8N1 without flow control. PARMRK with INPCK (and IGNPAR, IGNBRK and
// BRKINT clear) makes the tty layer mark framing errors and breaks in the
// byte stream instead of passing or dropping them silently. VMIN 1 with a
// non-blocking descriptor: an empty device says EAGAIN, so a read of 0 means
// the device is gone. HUPCL drops DTR even if the program dies.
termios rawLine(const termios& original, speed_t speed) {
    termios t = original;
    cfmakeraw(&t);
    t.c_iflag &= ~(IGNPAR | IGNBRK | BRKINT | IXON | IXOFF | IXANY | ISTRIP);
    t.c_iflag |= PARMRK | INPCK;
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return t;
}

int closeKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

}  // namespace

std::string serialDevicePath(int port) {
    const char* variable = port == 1 ? "TALVEX_COM1" : port == 2 ? "TALVEX_COM2" : nullptr;
    if (variable == nullptr) return {};
    if (const char* set = std::getenv(variable); set != nullptr && *set != '\0') return set;
    return port == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
}

std::unique_ptr<LinuxSerialDevice> LinuxSerialDevice::open(const std::string& path, int baud,
                                                           OpenFailure& why,
                                                           const std::string& lockFolder) {
    why = OpenFailure{OpenFailure::missing, path, {}};
    const speed_t speed = speedCode(baud);
    if (path.empty()) {
        why.cause = "no device named for this port";
        return nullptr;
    }
    if (speed == B0) {
        why.problem = OpenFailure::other;
        why.cause = "speed not supported";
        return nullptr;
    }

    // The lock file first, as every program that uses them does: a port in
    // use is not even opened (on a real port an open raises DTR). On any
    // failure below, the lock goes with `lock`.
    SerialLockFile lock;
    if (lock.take(path, lockFolder, why.cause) == SerialLockFile::Outcome::heldByOther) {
        why.problem = OpenFailure::held;
        return nullptr;
    }

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why.cause = std::strerror(errno);
        // EBUSY: another program holds the device with TIOCEXCL.
        if (errno == EBUSY)
            why.problem = OpenFailure::inUse;
        else if (errno == EACCES || errno == EPERM)
            why.problem = OpenFailure::denied;
        else if (errno == ENOENT || errno == ENXIO || errno == ENODEV)
            why.problem = OpenFailure::missing;
        else
            why.problem = OpenFailure::other;
        return nullptr;
    }
    termios original{};
    if (tcgetattr(fd, &original) != 0) {  // not a terminal device at all
        why.problem = OpenFailure::notTerminal;
        why.cause = std::strerror(errno);
        closeKeepingErrno(fd);
        return nullptr;
    }
    // TIOCEXCL keeps out later opens by other users; flock also keeps out
    // root and anything that honours advisory locks (other instances,
    // ModemManager probing a fresh adapter).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        why.problem = errno == EWOULDBLOCK ? OpenFailure::held : OpenFailure::other;
        why.cause = errno == EWOULDBLOCK ? "in use by another program" : std::strerror(errno);
        closeKeepingErrno(fd);
        return nullptr;
    }
    ioctl(fd, TIOCEXCL);
    const termios raw = rawLine(original, speed);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        why.problem = OpenFailure::other;
        why.cause = std::strerror(errno);
        ioctl(fd, TIOCNXCL);
        closeKeepingErrno(fd);
        return nullptr;
    }
    tcflush(fd, TCIOFLUSH);  // nothing stale from before we had the line
    auto device = std::unique_ptr<LinuxSerialDevice>(
        new LinuxSerialDevice(fd, original, path, std::move(lock)));
    device->setDtrRts(true);
    // Counted before the lines are first read: the watch wakes for any
    // change after that read.
    const std::optional<LineChanges> changes = lineChanges(fd);
    device->line(TIOCM_DSR);  // learns whether there are modem lines to watch
    if (changes && device->hasModemLines_ && !device->gone_) {
        device->watch_ = LineWatch::start(fd, *changes);
        if (device->watch_) device->nextLineCheck_ = monotonicMicros() + lineCheckInterval;
    }
    return device;
}

LinuxSerialDevice::LinuxSerialDevice(int fd, const termios& original, std::string path,
                                     SerialLockFile lock)
    : fd_(fd), original_(original), path_(std::move(path)), lock_(std::move(lock)) {
    serial_icounter_struct counts{};
    if (ioctl(fd_, TIOCGICOUNT, &counts) == 0) {
        overruns_ = static_cast<long>(counts.overrun) + counts.buf_overrun;
    } else {
        countsOverruns_ = false;
    }
}

LinuxSerialDevice::~LinuxSerialDevice() {
    watch_.reset();  // its helper waits on the descriptor
    if (pollSet_) std::erase(pollSet_->devices, this);
    tcsetattr(fd_, TCSANOW, &original_);
    setDtrRts(false);
    ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
    ::close(fd_);
}

void LinuxSerialDevice::joinPollSet(std::shared_ptr<SerialPollSet> set) {
    if (pollSet_) std::erase(pollSet_->devices, this);
    pollSet_ = std::move(set);
    if (pollSet_) pollSet_->devices.push_back(this);
}

int LinuxSerialDevice::pollFd() const { return gone_ || queue_.size() >= queueLimit ? -1 : fd_; }

void LinuxSerialDevice::markGone() {
    gone_ = true;
    queue_.clear();
}

void LinuxSerialDevice::pump(short revents) {
    bool readAnything = false;
    while (!gone_ && queue_.size() < queueLimit) {
        std::uint8_t raw[512];
        const std::size_t room = std::min(sizeof raw, queueLimit - queue_.size());
        const ssize_t n = ::read(fd_, raw, room);
        if (n > 0) {
            ReceivedByte unpacked[sizeof raw];
            const std::size_t got =
                unpackParmrk(parmrk_, raw, static_cast<std::size_t>(n), unpacked);
            queue_.insert(queue_.end(), unpacked, unpacked + got);
            readAnything = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            // A vanished USB adapter or a closed pseudo-terminal: EOF or EIO
            // for ever. Polling it again would only spin.
            markGone();
        } else if (!readAnything && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            markGone();
        }
        break;
    }
    if (readAnything) noteOverruns();
}

// Overruns are not marked in the byte stream; the driver only counts them.
// A rise in the count marks the last byte taken in since the last look.
void LinuxSerialDevice::noteOverruns() {
    if (countsOverruns_) {
        serial_icounter_struct counts{};
        if (ioctl(fd_, TIOCGICOUNT, &counts) != 0) {
            countsOverruns_ = false;
        } else {
            const long total = static_cast<long>(counts.overrun) + counts.buf_overrun;
            if (total != overruns_) overrunPending_ = true;
            overruns_ = total;
        }
    }
    if (overrunPending_ && !queue_.empty()) {
        queue_.back().fault = true;
        overrunPending_ = false;
    }
}

std::size_t LinuxSerialDevice::receive(ReceivedByte* out, std::size_t max) {
    pump(0);
    const std::size_t n = std::min(max, queue_.size());
    std::copy_n(queue_.begin(), n, out);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

bool LinuxSerialDevice::line(int bit) {
    bool on = false;
    if (!gone_ && !hasModemLines_) {
        on = true;
    } else if (!gone_) {
        int status = 0;
        if (ioctl(fd_, TIOCMGET, &status) == 0) {
            on = (status & bit) != 0;
            if ((status & TIOCM_DSR) != 0) {
                dsrSeen_ = true;
            } else if (dsrSeen_) {
                // The modem was ready and is no longer: switched off or
                // unplugged with its cable.
                markGone();
                on = false;
            }
        } else if (errno == EIO || errno == ENXIO || errno == ENODEV) {
            markGone();  // the adapter itself is gone
        } else {
            // Pseudo-terminals (ENOTTY) and some USB adapters have no modem
            // lines.
            hasModemLines_ = false;
            on = true;
        }
    }
    lastLineOff_ = !on;
    return on;
}

void LinuxSerialDevice::checkLines(Micros monotonicNow) {
    if (!gone_ && watch_ && watch_->take()) {
        if (watch_->ended()) {
            // The device cannot be waited on (or has hung up): from now on
            // its lines are read once a second, the first time now.
            watch_.reset();
            nextLineCheck_ = monotonicNow;
        } else {
            line(TIOCM_DSR);
            nextLineCheck_ = monotonicNow + lineCheckInterval;
        }
    }
    if (monotonicNow < lineCheckDue()) return;
    // Watched lines are read once more after a change, then left to the
    // watch; otherwise they are read once a second.
    nextLineCheck_ = watch_ ? kForever : monotonicNow + lineCheckInterval;
    line(TIOCM_DSR);
}

bool LinuxSerialDevice::dsr() { return line(TIOCM_DSR); }
bool LinuxSerialDevice::cts() { return line(TIOCM_CTS); }

void LinuxSerialDevice::transmit(const std::uint8_t* bytes, std::size_t n) {
    // The kernel's queue holds kilobytes and callers hand over a few bytes at
    // a time, so a full queue is rare; wait for it briefly, then give up.
    if (gone_) return;
    const int error = writeFully(fd_, bytes, n, 10, 100);
    if (error == EIO || error == ENXIO || error == ENODEV) markGone();
}

bool LinuxSerialDevice::transmitDone() {
    if (gone_) return true;
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0) return true;
    return queued == 0;
}

void LinuxSerialDevice::setDtrRts(bool on) {
    if (gone_) return;
    const int bits = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);  // fails harmlessly on ptys
}

}  // namespace talvex
