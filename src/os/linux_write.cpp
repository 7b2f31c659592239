/*
 * Pushes a buffer through write(), advancing past what each call took, and waits in poll() while
 * the descriptor has no room.
 */
#include "os/linux_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace talvex {

int writeFully(int fd, const void* data, std::size_t n, int maxStalls, int stallMs) {
    const char* bytes = static_cast<const char*>(data);
    int stalls = 0;
    while (n > 0) {
        const ssize_t written = ::write(fd, bytes, n);
        if (written > 0) {
            bytes += written;
            n -= static_cast<std::size_t>(written);
            // Progress resets the count, so maxStalls limits consecutive stalls and not the whole
            // transfer.
            stalls = 0;
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN && stalls < maxStalls) {
            ++stalls;
            pollfd room{fd, POLLOUT, 0};
            poll(&room, 1, stallMs);
        } else {
            // A write that returns 0 sets no errno, so it is reported as EAGAIN.
            return written < 0 ? errno : EAGAIN;
        }
    }
    return 0;
}

}  // namespace talvex
