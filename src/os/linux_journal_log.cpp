/*
 * Sends each event to the journal's socket as a datagram and keeps count of those that do not get
 * there. An entry goes from write() through send() to transmit(); one the socket refuses as too
 * large takes a second trip through transmit() as a descriptor. Failures travel back as text,
 * empty meaning success, and write() turns them into the counts and cause that lossMessage()
 * reports. The counts and stuck_ carry over between entries without a lock, so calls must not
 * overlap.
 */
#include "os/linux_journal_log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "os/linux_clock.h"
#include "text/journal_entry.h"

namespace talvex {
namespace {

// False when the path is empty or leaves no room for its closing NUL. The length counts that NUL:
// the 27 characters of the default socket give 2 + 27 + 1 = 30.
bool addressOf(const std::string& path, sockaddr_un& address, socklen_t& length) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// The seals the journal asks of a memfd it is handed: nothing can change
// what it reads.
constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

}  // namespace

LinuxJournalLog::LinuxJournalLog(std::string socketPath, Micros waitFor)
    : path_(std::move(socketPath)), waitFor_(waitFor) {
    // Blocking, so that a send can wait for room (bounded by SO_SNDTIMEO);
    // the first try of each entry does not wait (MSG_DONTWAIT).
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error(std::string("cannot make a socket for the journal: ") +
                                 std::strerror(errno));
}

LinuxJournalLog::~LinuxJournalLog() { ::close(fd_); }

int LinuxJournalLog::transmit(const msghdr& message) {
    const auto once = [&](int flags) {
        ssize_t n;
        do {
            // An interrupted try that does not wait is simply repeated. A waiting one hands EINTR
            // back, so that the loop below can shorten the timeout before it waits again.
            n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | flags);
        } while (n < 0 && errno == EINTR && (flags & MSG_DONTWAIT) != 0);
        return n < 0 ? errno : 0;
    };
    int error = once(MSG_DONTWAIT);
    if (error == 0) stuck_ = false;
    // Only a full queue is worth waiting for; other errors return at once and leave stuck_ as it
    // was.
    if (error != EAGAIN || stuck_) return error;
    // The journal's queue is full: wait for room, up to the limit, however
    // often a signal cuts the wait.
    const Micros until = monotonicMicros() + waitFor_;
    for (;;) {
        const Micros left = until - monotonicMicros();
        // Must come before the timeout is set: a zero SO_SNDTIMEO means no limit, and the send
        // could block forever.
        if (left <= 0) break;
        timeval timeout{static_cast<time_t>(left / 1'000'000),
                        static_cast<suseconds_t>(left % 1'000'000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        error = once(0);
        if (error != EINTR) break;
    }
    // EINTR gets here when a signal cut the wait just as the time ran out; it counts as a full
    // queue too.
    if (error == EAGAIN || error == EINTR) {
        stuck_ = true;
        return EAGAIN;
    }
    return error;
}

std::string LinuxJournalLog::send(const std::string& datagram) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!addressOf(path_, address, length)) return std::strerror(ENAMETOOLONG);
    // Each datagram is addressed anew, so that a journal started again
    // after the program is reached again.
    iovec item{const_cast<char*>(datagram.data()), datagram.size()};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = length;
    message.msg_iov = &item;
    message.msg_iovlen = 1;
    const int error = transmit(message);
    if (error == EMSGSIZE) return sendThroughMemfd(datagram, message);
    if (error == EAGAIN)
        return "its socket stayed full for " + std::to_string(waitFor_ / 1000) + " ms";
    return error == 0 ? "" : std::strerror(error);
}

std::string LinuxJournalLog::sendThroughMemfd(const std::string& datagram, msghdr message) {
    const int memfd = ::memfd_create("talvex-journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memfd < 0)
        return std::string("too large for a datagram, and no memfd: ") + std::strerror(errno);
    std::size_t done = 0;
    // A write may take only part of the entry. One that takes nothing is treated as EIO, or the
    // loop would never end.
    while (done < datagram.size()) {
        const ssize_t n = ::write(memfd, datagram.data() + done, datagram.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(memfd);
            return std::string("too large for a datagram, and its memfd: ") + std::strerror(error);
        }
        done += static_cast<std::size_t>(n);
    }
    // Sealed only after the last write, since F_SEAL_WRITE refuses any later one.
    if (::fcntl(memfd, F_ADD_SEALS, kSeals) != 0) {
        const int error = errno;
        ::close(memfd);
        return std::string("too large for a datagram, and its memfd: ") + std::strerror(error);
    }
    // No payload: the journal reads the entry from the descriptor.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_iov = nullptr;
    message.msg_iovlen = 0;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &memfd, sizeof(int));
    // Once sent, the queued message holds its own reference to the memfd, so closing ours does not
    // take the entry from the journal.
    const int error = transmit(message);
    ::close(memfd);
    if (error == EAGAIN)
        return "its socket stayed full for " + std::to_string(waitFor_ / 1000) + " ms";
    return error == 0 ? "" : std::strerror(error);
}

void LinuxJournalLog::write(const LogEvent& event) {
    // The gap entry must get through before the event is tried, otherwise the event is lost as
    // well. After 3 losses, a gap entry sent with lost=3 resets unsaid_ to 0; if the event then
    // fails, unsaid_ is 1 and lost_ is 4.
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
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    return result == 0 ? "" : std::strerror(error);
}

}  // namespace talvex
