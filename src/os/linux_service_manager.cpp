#include "os/linux_service_manager.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "text/printable.h"

namespace talvex {

std::unique_ptr<ServiceNotifier> ServiceNotifier::fromEnvironment() {
    const char* address = std::getenv("NOTIFY_SOCKET");
    if (address == nullptr || *address == '\0') return nullptr;
    return std::make_unique<ServiceNotifier>(address);
}

ServiceNotifier::ServiceNotifier(std::string address) : address_(std::move(address)) {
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

void ServiceNotifier::flush(Micros now, bool keepAlive) {
    const bool keepAliveDue = !keptAlive_ || now - lastKeepAlive_ >= keepAliveEvery;
    keepAlive = keepAlive && keepAliveDue;
    if (!readyOwed_ && !statusOwed_ && !keepAlive) return;
    if (!unusable_.empty()) {
        fail(unusable_);
        return;
    }

    std::string message;
    if (readyOwed_) message += "READY=1\n";
    // One line: a device's name with a line feed in it must not make one
    // of its own.
    if (statusOwed_) message += "STATUS=" + printableText(*statusOwed_) + "\n";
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
}

void ServiceNotifier::fail(const std::string& cause) {
    if (failed_) return;
    failed_ = true;
    if (onFailure) onFailure(cause);
}

}  // namespace talvex
