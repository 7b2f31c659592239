/*
 * Probes descriptors 0 to 2 in ascending order, filling each gap before looking higher, and stops
 * at the first that cannot be filled.
 */
#include "os/linux_standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace talvex {

MissingDescriptors openMissingStandardDescriptors() {
    MissingDescriptors missing;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Recorded before the open, so a failed one is still reported; descriptor 1 alone gives 2.
        missing.closed |= 1u << fd;
        // The lowest free descriptor: this one, since those below it are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            missing.opened = false;
            return missing;
        }
        if (opened != fd) {
            ::close(opened);
            missing.opened = false;
            return missing;
        }
    }
    return missing;
}

}  // namespace talvex
