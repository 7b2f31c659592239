#include "os/linux_journal_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "text/journal_entry.h"

namespace talvex {
namespace {

bool addressOf(const std::string& path, sockaddr_un& address, socklen_t& length) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

}  // namespace

LinuxJournalLog::LinuxJournalLog(std::string socketPath) : path_(std::move(socketPath)) {
    // Non-blocking: a journal that does not take an entry at once loses it
    // rather than holding up the watch.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error(std::string("cannot make a socket for the journal: ") +
                                 std::strerror(errno));
}

LinuxJournalLog::~LinuxJournalLog() { ::close(fd_); }

std::string LinuxJournalLog::send(const std::string& datagram) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!addressOf(path_, address, length)) return std::strerror(ENAMETOOLONG);
    // Each datagram is addressed anew, so that a journal started again
    // after the program is reached again.
    for (;;) {
        const ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&address), length);
        if (n >= 0) return static_cast<std::size_t>(n) == datagram.size() ? "" : "cut short";
        if (errno != EINTR) return std::strerror(errno);
    }
}

void LinuxJournalLog::write(const LogEvent& event) {
    if (unsaid_ > 0) {
        const std::string why =
            send(journalDatagram({"log-gap", {{"lost", std::to_string(unsaid_)}}}));
        if (!why.empty()) {
            ++unsaid_;
            ++lost_;
            cause_ = why;
            return;
        }
        unsaid_ = 0;
    }
    const std::string why = send(journalDatagram(event));
    if (why.empty()) return;
    ++unsaid_;
    ++lost_;
    cause_ = why;
}

std::string LinuxJournalLog::lossMessage() const {
    if (lost_ == 0) return "";
    return "the journal (" + path_ + ") lost " + std::to_string(lost_) +
           (lost_ == 1 ? " line: " : " lines: ") + cause_;
}

std::string LinuxJournalLog::reachable() const {
    sockaddr_un address;
    socklen_t length = 0;
    if (!addressOf(path_, address, length)) return std::strerror(ENAMETOOLONG);
    // A socket of its own, connected for the check and closed again: the
    // one that sends stays unconnected.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    const int error = errno;
    ::close(fd);
    return result == 0 ? "" : std::strerror(error);
}

}  // namespace talvex
