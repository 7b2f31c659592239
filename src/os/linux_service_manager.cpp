#include "os/linux_service_manager.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "text/printable.h"

namespace talvex {

namespace {

// A whole number of decimal digits and nothing else; nullopt otherwise.
std::optional<unsigned long long> decimal(const char* text) {
    if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

}  // namespace

std::unique_ptr<ServiceNotifier> ServiceNotifier::fromEnvironment() {
    const char* address = std::getenv("NOTIFY_SOCKET");
    if (address == nullptr || *address == '\0') return nullptr;
    return std::make_unique<ServiceNotifier>(
        address, watchdogOf(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid()));
}

Micros ServiceNotifier::watchdogOf(const char* usec, const char* watchdogPid, long pid) {
    const auto interval = decimal(usec);
    if (!interval || *interval == 0 || *interval > static_cast<unsigned long long>(kForever / 2))
        return 0;
    // Set for another process (a parent that passed its environment on):
    // not this one's to keep alive.
    if (watchdogPid != nullptr) {
        const auto owner = decimal(watchdogPid);
        if (!owner || *owner != static_cast<unsigned long long>(pid)) return 0;
    }
    return static_cast<Micros>(*interval);
}

ServiceNotifier::ServiceNotifier(std::string address, Micros watchdog)
    : address_(std::move(address)), watchdog_(watchdog) {
    socketAddress_.sun_family = AF_UNIX;
    const std::size_t room = sizeof socketAddress_.sun_path;
    const std::size_t base = offsetof(sockaddr_un, sun_path);
    if (address_[0] == '@') {
        // Abstract: a NUL, then the name, which is not NUL-terminated.
        const std::size_t n = address_.size() - 1;
        if (n == 0 || n >= room) {
            unusable_ = "not a socket address";
            return;
        }
        std::memcpy(socketAddress_.sun_path + 1, address_.data() + 1, n);
        socketAddressLength_ = static_cast<socklen_t>(base + 1 + n);
    } else if (address_[0] == '/') {
        if (address_.size() >= room) {
            unusable_ = "the path is too long for a socket";
            return;
        }
        std::memcpy(socketAddress_.sun_path, address_.c_str(), address_.size() + 1);
        socketAddressLength_ = static_cast<socklen_t>(base + address_.size() + 1);
    } else {
        unusable_ = "neither an absolute path nor an abstract socket name";
        return;
    }
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) unusable_ = std::strerror(errno);
}

ServiceNotifier::~ServiceNotifier() {
    if (fd_ >= 0) close(fd_);
}

void ServiceNotifier::status(const std::string& text, bool watching, Micros now) {
    if (watching && !ready_) readyOwed_ = true;
    // A line not sent yet that is back to the one shown is owed no more.
    statusOwed_.reset();
    if (text != sentStatus_) statusOwed_ = text;
    flush(now, false);
}

void ServiceNotifier::alive(Micros now) { flush(now, true); }

void ServiceNotifier::stopping(Micros now) {
    if (stoppingSent_) return;
    stoppingOwed_ = true;
    flush(now, false);
}

Micros ServiceNotifier::keepAliveInterval() const {
    return watchdog_ > 0 ? std::min(keepAliveEvery, watchdog_ / 2) : keepAliveEvery;
}

Micros ServiceNotifier::wakeBy(Micros wake) const {
    // Once the program has begun to end, the manager waits for its end
    // with a time-out of its own.
    // Nor is there anything to keep alive where nothing can be sent.
    if (watchdog_ == 0 || stoppingSent_ || !unusable_.empty()) return wake;
    // The first keep-alive goes with the first wakeup.
    if (!keptAlive_) return std::min<Micros>(wake, 0);
    const Micros half = watchdog_ / 2;
    const Micros owed = lastKeepAlive_ + half;
    // A wakeup a little after the moment carries the keep-alive: still
    // well within the interval (at most five eighths of it).
    if (wake <= owed + half / 4) return wake;
    return owed;
}

void ServiceNotifier::flush(Micros now, bool keepAlive) {
    const bool keepAliveDue = !keptAlive_ || now - lastKeepAlive_ >= keepAliveInterval();
    keepAlive = keepAlive && keepAliveDue && !stoppingSent_;
    if (!readyOwed_ && !statusOwed_ && !keepAlive && !stoppingOwed_) return;
    if (!unusable_.empty()) {
        fail(unusable_);
        return;
    }

    std::string message;
    if (readyOwed_) message += "READY=1\n";
    // One line: a device's name with a line feed in it must not make one
    // of its own.
    if (statusOwed_) message += "STATUS=" + printableText(*statusOwed_) + "\n";
    if (stoppingOwed_) message += "STOPPING=1\n";
    if (keepAlive) {
        keptAlive_ = true;
        lastKeepAlive_ = now;
        if (ready_ || readyOwed_)
            message += "WATCHDOG=1\n";
        else
            message += "EXTEND_TIMEOUT_USEC=" + std::to_string(startUpExtension) + "\n";
    }
    ssize_t sent;
    do {
        sent = sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                      reinterpret_cast<const sockaddr*>(&socketAddress_), socketAddressLength_);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        // A full socket takes it later; whatever is owed goes with the next
        // datagram, and the next keep-alive is due as if this one went.
        if (errno != EAGAIN && errno != EWOULDBLOCK) fail(std::strerror(errno));
        return;
    }
    if (readyOwed_) ready_ = true;
    readyOwed_ = false;
    if (statusOwed_) sentStatus_ = *statusOwed_;
    statusOwed_.reset();
    if (stoppingOwed_) stoppingSent_ = true;
    stoppingOwed_ = false;
}

void ServiceNotifier::fail(const std::string& cause) {
    if (failed_) return;
    failed_ = true;
    if (onFailure) onFailure(cause);
}

}  // namespace talvex
