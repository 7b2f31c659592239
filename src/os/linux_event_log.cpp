#include "os/linux_event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "os/linux_read_file.h"
#include "text/log_line.h"

namespace talvex {

namespace {

// What a log may be: a file, or something that takes lines and passes them
// on (a FIFO, a terminal, /dev/null). A disk, a socket, /dev/mem are not.
bool takesLogLines(int fd, const struct stat& st) {
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) return true;
    if (!S_ISCHR(st.st_mode)) return false;
    struct stat null {};
    return ::isatty(fd) == 1 ||
           (::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == st.st_rdev);
}

std::string notALog(const struct stat& st) {
    return "is not a regular file, a FIFO or a terminal (" + fileKind(st.st_mode) + ")";
}

// The descriptor of the log at path, opened for appending; -1 with why
// set (without the path) when it cannot be or is not what a log may be.
// At the start, and whenever the path names another file than the open one.
int openLog(const std::string& path, std::string& why) {
    auto refuse = [&](const std::string& reason) {
        why = reason;
        return -1;
    };
    // A block device or a socket is refused unopened.
    struct stat st {};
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
    return fd;
}

LocalStamp localStampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,  local.tm_hour,
            local.tm_min,         local.tm_sec,     local.tm_gmtoff};
}

}  // namespace

std::unique_ptr<LinuxEventLog> LinuxEventLog::open(const std::string& path, std::string& why,
                                                   WriteCall writeCall) {
    const int fd = openLog(path, why);
    if (fd < 0) {
        why = path + ": " + why;
        return nullptr;
    }
    return std::unique_ptr<LinuxEventLog>(new LinuxEventLog(fd, path, std::move(writeCall)));
}

LinuxEventLog::~LinuxEventLog() { ::close(fd_); }

bool LinuxEventLog::followPath(std::string& why) {
    struct stat open {
    }, named{};
    if (::fstat(fd_, &open) == 0 && ::stat(path_.c_str(), &named) == 0 &&
        open.st_dev == named.st_dev && open.st_ino == named.st_ino)
        return true;
    const int fd = openLog(path_, why);
    if (fd < 0) return false;
    ::close(fd_);
    fd_ = fd;
    return true;
}

std::size_t LinuxEventLog::writeAll(const std::string& text, std::string& why) {
    // One write: with O_APPEND the line lands whole at the end of the file.
    // A signal before anything was written is the only reason to try again;
    // after a short write (a disk that filled up meanwhile) the rest is
    // tried once more, which says why it does not fit.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = writeCall_(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "nothing was written";
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void LinuxEventLog::write(const LogEvent& event) {
    const LocalStamp stamp = localStampNow();
    std::string text = brokenLine_ ? "\n" : "";
    if (unsaid_ > 0) text += logLine(stamp, {"log-gap", {{"lost", std::to_string(unsaid_)}}});
    const std::size_t gapEnd = text.size();
    text += logLine(stamp, event);

    std::string why;
    const std::size_t done = followPath(why) ? writeAll(text, why) : 0;
    if (done == text.size()) {
        unsaid_ = 0;
        brokenLine_ = false;
        return;
    }
    if (done > 0) brokenLine_ = text[done - 1] != '\n';
    if (done >= gapEnd) unsaid_ = 0;  // the gap line is in, only this line is not
    ++unsaid_;
    ++lost_;
    cause_ = why;
}

std::string LinuxEventLog::lossMessage() const {
    if (lost_ == 0) return "";
    return "the log " + path_ + " lost " + std::to_string(lost_) +
           (lost_ == 1 ? " line: " : " lines: ") + cause_;
}

}  // namespace talvex
