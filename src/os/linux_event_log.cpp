#include "os/linux_event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "app/log_line.h"

namespace talvex {

std::unique_ptr<LinuxEventLog> LinuxEventLog::open(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return nullptr;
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
