// Closed standard descriptors given /dev/null before anything is opened.
#include "os/linux_standard_fds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talvex {
namespace {

bool isDevNull(int fd) {
    struct stat st {
    }, null{};
    return ::fstat(fd, &st) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// In a child: close `closed` (bits 0 to 2), open the missing ones, and say
// by the exit status whether they were told as closed, 0 to 2 are then
// open, each closed one on
// /dev/null (input read-only), the open ones untouched, and the next file
// opened above them.
int runWithClosed(unsigned closed) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int keptIn = ::dup(STDIN_FILENO);
        struct stat before[3]{};
        for (int fd = 0; fd < 3; ++fd) ::fstat(fd, &before[fd]);
        for (int fd = 0; fd < 3; ++fd)
            if ((closed & (1u << fd)) != 0) ::close(fd);
        const MissingDescriptors missing = openMissingStandardDescriptors();
        if (!missing.opened) ::_exit(10);
        if (missing.closed != closed) ::_exit(24);
        for (int fd = 0; fd < 3; ++fd) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) ::_exit(11 + fd);
            if ((closed & (1u << fd)) != 0) {
                if (!isDevNull(fd)) ::_exit(14 + fd);
                const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
                if (mode != (fd == 0 ? O_RDONLY : O_WRONLY)) ::_exit(17 + fd);
            } else if (st.st_ino != before[fd].st_ino || st.st_dev != before[fd].st_dev) {
                ::_exit(20 + fd);
            }
        }
        const int next = ::open("/dev/null", O_RDONLY);
        ::close(keptIn);
        ::_exit(next > STDERR_FILENO ? 0 : 23);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardDescriptors, EachClosedOneGetsDevNullAndTheOthersStayAsTheyAre) {
    for (unsigned closed = 0; closed < 8; ++closed)
        EXPECT_EQ(runWithClosed(closed), 0) << "closed mask " << closed;
}

}  // namespace
}  // namespace talvex
