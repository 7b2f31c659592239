#include "os/linux_event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "app/log_line.h"
#include "os/linux_read_file.h"

namespace talvex {

namespace {

// What a log may be: a file, or something that takes lines and passes them
// on (a FIFO, a terminal, /dev/null). A disk, a socket, /dev/mem are not.
bool takesLogLines(int fd, const struct stat& st) {
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) return true;
    if (!S_ISCHR(st.st_mode)) return false;
    struct stat null{};
    return ::isatty(fd) == 1 ||
           (::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == st.st_rdev);
}

std::string notALog(const struct stat& st) {
    return "is not a regular file, a FIFO or a terminal (" + fileKind(st.st_mode) + ")";
}

}  // namespace

std::unique_ptr<LinuxEventLog> LinuxEventLog::open(const std::string& path, std::string& why) {
    auto refuse = [&](const std::string& reason) {
        why = path + ": " + reason;
        return nullptr;
    };
    // A block device or a socket is refused unopened.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode)))
        return refuse(notALog(st));
    // O_NONBLOCK: a FIFO that nothing reads fails with ENXIO at once instead
    // of waiting for a reader. O_NOCTTY: a terminal does not become the
    // program's controlling terminal.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0640);
    if (fd < 0) {
        const int error = errno;
        if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            return refuse("is a FIFO with no reader");
        return refuse(std::strerror(error));
    }
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(std::strerror(error));
    }
    if (!takesLogLines(fd, st)) {
        ::close(fd);
        return refuse(notALog(st));
    }
    // A file's writes wait for the disk as they always did; a FIFO or a
    // terminal that does not take a line at once loses that line rather
    // than stopping the program.
    if (S_ISREG(st.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            const int error = errno;
            ::close(fd);
            return refuse(std::strerror(error));
        }
    }
    return std::unique_ptr<LinuxEventLog>(new LinuxEventLog(fd));
}

LinuxEventLog::~LinuxEventLog() { ::close(fd_); }

void LinuxEventLog::write(const LogEvent& event) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const LocalStamp stamp{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min,         local.tm_sec,     local.tm_gmtoff};
    const std::string line = logLine(stamp, event);
    // One write: with O_APPEND the line lands whole at the end of the file.
    // A signal before anything was written is the only reason to try again.
    ssize_t n;
    do {
        n = ::write(fd_, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

}  // namespace talvex
