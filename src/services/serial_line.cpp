/*
 * Opens the modem line from a port text, queues received bytes and sends text one byte at a time
 * under a handshake. Bytes come in through takeIn, which the program runs whenever it takes in
 * arrivals, not through the readers. takeIn only notes line faults, overflow and a vanished
 * device; readBytes turns the first two into errors, and throwIfLost turns the last into LineLost.
 * Since takeIn can let go of the device during a wait, code here checks for a loss again after
 * waiting, before it touches device_.
 */
#include "services/serial_line.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "services/errors.h"
#include "services/waits.h"

namespace talvex {
namespace {

// Empty fields are kept, so "2400,,8" gives three and an empty text gives one; the caller's count
// of five relies on this.
std::vector<std::string> splitFields(const std::string& s) {
    std::vector<std::string> fields(1);
    for (char c : s) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

bool allDigits(const std::string& s) {
    // The limit of five digits keeps std::stoi from overflowing.
    return !s.empty() && s.size() <= 5 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

PortText parsePortText(std::string_view text) {
    std::string t;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    auto colon = t.find(':');
    if (colon == std::string::npos) throw DeviceError{errBadFileName};
    std::string device = t.substr(0, colon);
    auto fields = splitFields(t.substr(colon + 1));
    if (device != "COM1" && device != "COM2") throw DeviceError{errBadFileName};
    if (fields.size() != 5 || !allDigits(fields[0]) || fields[1] != "N" || fields[2] != "8" ||
        fields[3] != "1" || fields[4] != "ASC")
        throw DeviceError{errBadFileName};
    static constexpr int speeds[] = {75, 110, 150, 300, 600, 1200, 1800, 2400, 4800, 9600};
    int baud = std::stoi(fields[0]);
    if (std::find(std::begin(speeds), std::end(speeds), baud) == std::end(speeds))
        throw DeviceError{errBadFileName};
    // The device name is known to be COM1 or COM2 here, so its fourth character gives 1 or 2.
    return {device[3] - '0', baud};
}

void SerialLine::openSerialLine(std::string_view portText, Micros dsrWait) {
    PortText p = parsePortText(portText);
    if (device_) throw DeviceError{errFileAlreadyOpen};
    port_ = p.port;
    OpenResult opened = platform_.openSerial(p.port, p.baud);
    device_ = std::move(opened.device);
    if (!device_) {
        // Copied before the failure is moved from on the next line.
        devicePath_ = opened.failure.device;
        openFailure_ = std::move(opened.failure);
        throw DeviceError{errDeviceUnavailable};
    }
    devicePath_ = device_->devicePath();
    openFailure_.reset();
    ++openings_;
    // A line lost before stays lost until this opening has succeeded.
    const Loss before = loss_;
    buffer_.clear();
    overflowNoted_ = faultNoted_ = false;
    column_ = 1;
    afterCarriageReturn_ = false;
    // DSR must come on in time; keys typed meanwhile are collected as usual
    // but no trap handler runs here.
    Micros deadline = platform_.monotonic() + dsrWait;
    for (;;) {
        waits_.takeInArrivals();
        if (!device_) {
            // Gone again before it was ever ready: a failed opening.
            loss_ = before == Loss::none ? Loss::none : Loss::reported;
            throw DeviceError{errDeviceTimeout};
        }
        // DSR is tested before the deadline, so a signal that comes on during the last wait still
        // counts.
        if (device_->dsr()) {
            loss_ = Loss::none;
            platform_.logEvent(
                {"line-opened", {{"device", devicePath_}, {"speed", std::to_string(p.baud)}}});
            return;
        }
        if (platform_.monotonic() >= deadline) {
            release();
            throw DeviceError{errDeviceTimeout};
        }
        waits_.sleepUntil(deadline);
    }
}

DeviceFault SerialLine::faultBehind(int errorNumber) const {
    DeviceFault fault{errorNumber, port_, std::nullopt, devicePath_,
                      std::string(errorCause(errorNumber))};
    if (errorNumber == errDeviceUnavailable && openFailure_) {
        fault.openProblem = openFailure_->problem;
        // The opening's own cause replaces the general phrase only if it has one.
        if (!openFailure_->cause.empty()) fault.cause = openFailure_->cause;
    }
    return fault;
}

void SerialLine::release() {
    // Makes a second call harmless, for instance after close or a loss. loss_ is left alone;
    // takeIn sets it after calling here.
    if (!device_) return;
    device_->setDtrRts(false);
    device_.reset();
    buffer_.clear();
}

void SerialLine::throwIfLost() {
    if (loss_ == Loss::none) return;
    // The state stays at reported, so reads and writes go on throwing while reportLoss keeps
    // quiet.
    loss_ = Loss::reported;
    throw LineLost{};
}

void SerialLine::reportLoss() {
    if (loss_ == Loss::unreported && reportingLoss_) throwIfLost();
}

void SerialLine::takeIn() {
    if (!device_) return;
    if (device_->gone()) {
        // Let go of it at once: its descriptor would only report the hang-up
        // again, and a replugged adapter gets its name back only once every
        // holder has closed it.
        release();
        loss_ = Loss::unreported;
        return;
    }
    ReceivedByte chunk[256];
    for (;;) {
        std::size_t n = device_->receive(chunk, std::size(chunk));
        std::string arrived;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t value = chunk[i].value;
            if (chunk[i].fault) {
                faultNoted_ = true;
                // Marks the faulty byte: 0x41 is stored as 0xC1. A faulty 26 becomes 154 and so
                // does not count as end of file in readBytes.
                value |= 0x80;
            }
            // When the buffer is full the new byte is dropped and the older ones stay; the tap
            // still sees it.
            if (buffer_.size() >= receiveCapacity)
                overflowNoted_ = true;
            else
                buffer_.push_back(value);
            arrived += static_cast<char>(value);
        }
        if (arrivalTap && n > 0) arrivalTap(arrived);
        // A full chunk may mean that more is waiting, so only a short one ends the loop.
        if (n < std::size(chunk)) return;
    }
}

std::int32_t SerialLine::bytesWaiting() {
    waits_.takeInArrivals();
    throwIfLost();
    return static_cast<std::int32_t>(buffer_.size());
}

std::string SerialLine::readBytes(int count) {
    if (count < 0) throw DeviceError{errIllegalFunctionCall};
    throwIfLost();
    if (!device_) throw DeviceError{errIllegalFunctionCall};
    std::string got;
    while (static_cast<int>(got.size()) < count) {
        throwIfLost();
        if (faultNoted_) {
            // Notes are cleared before the throw, so that a repeated read can get past them. A
            // line fault clears the overflow note too, and the two are reported as one error.
            faultNoted_ = overflowNoted_ = false;
            throw DeviceError{errDeviceIO};
        }
        if (overflowNoted_) {
            overflowNoted_ = false;
            throw DeviceError{errCommBufferOverflow};
        }
        if (buffer_.empty()) {
            // No limit and no trap handler here; the program only asks for
            // bytes that have already arrived.
            waits_.sleepUntil(kForever);
            waits_.takeInArrivals();
            continue;
        }
        std::uint8_t b = buffer_.front();
        // Taken out before the test for 26, so the next read starts with the byte after it.
        buffer_.pop_front();
        if (b == 26) throw DeviceError{errInputPastEnd};
        got += static_cast<char>(b);
    }
    return got;
}

void SerialLine::awaitHandshake() {
    // Each byte gets a fresh time limit, since writeByte comes here every time.
    Micros deadline = platform_.monotonic() + handshakeWait;
    for (;;) {
        waits_.takeInArrivals();
        // Has to come before device_ is used: a loss noticed while taking in arrivals leaves the
        // pointer null.
        throwIfLost();
        if (device_->cts() && device_->dsr()) return;
        if (platform_.monotonic() >= deadline) throw DeviceError{errDeviceTimeout};
        waits_.sleepUntil(deadline);
    }
}

void SerialLine::writeByte(std::uint8_t b) {
    awaitHandshake();
    device_->transmit(&b, 1);
}

void SerialLine::serialWrite(std::string_view text) {
    throwIfLost();
    if (!device_) throw DeviceError{errIllegalFunctionCall};
    for (char c : text) {
        auto b = static_cast<std::uint8_t>(c);
        // Text mode: a tab goes out as blanks up to the next tab stop, and
        // a line feed right after a carriage return is not sent.
        if (b == 9) {
            // From column 3 six blanks go out and column_ ends at 9; from column 1 it is eight.
            do {
                writeByte(' ');
                ++column_;
            } while ((column_ - 1) % 8 != 0);
            afterCarriageReturn_ = false;
            continue;
        }
        // Clearing the flag means that only one feed is swallowed: CR LF LF sends CR LF. The flag
        // outlives the call, so a feed that opens the next text is dropped as well.
        if (b == 10 && afterCarriageReturn_) {
            afterCarriageReturn_ = false;
            continue;
        }
        writeByte(b);
        afterCarriageReturn_ = b == 13;
        if (b == 13)
            column_ = 1;
        else if (b == 8)
            column_ = std::max(1, column_ - 1);
        else if (b >= 32)
            ++column_;
    }
}

void SerialLine::serialWriteLine(std::string_view text) {
    serialWrite(text);
    serialWrite("\r");
}

void SerialLine::close() {
    if (!device_) return;
    try {
        // A handshake timeout is not caught here: it leaves with the device still held, and
        // Runtime::endProgram then calls release.
        writeByte(26);
    } catch (const LineLost&) {
        return;  // it vanished: there is nothing left to close
    }
    // Wait for the output to drain, giving up once the handshake has been
    // off for its time limit.
    Micros offSince = -1;
    for (;;) {
        waits_.takeInArrivals();
        if (!device_) return;  // it vanished meanwhile: nothing left to close
        if (device_->transmitDone()) break;
        Micros now = platform_.monotonic();
        if (device_->cts() && device_->dsr())
            offSince = -1;
        else if (offSince < 0)
            offSince = now;
        else if (now - offSince >= handshakeWait)
            break;
        // Looks again at least every 10 ms, whether or not anything arrives.
        waits_.sleepUntil(now + 10'000);
    }
    Micros pauseEnd = platform_.monotonic() + closePause;
    while (platform_.monotonic() < pauseEnd) waits_.sleepUntil(pauseEnd);
    release();
}

}  // namespace talvex
