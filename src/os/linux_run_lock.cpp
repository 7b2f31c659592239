/*
 * Marks a state file as in use by a running process, through a write lock on a companion file and
 * one line of text inside it. The lock alone decides whether there is a holder and which PID it
 * has; the text only adds the start time and alarm times. take() must succeed before describe()
 * has any effect on the file, and both rewrite the whole line through write(). runLockHolder() is
 * the reading side and believes the text only where it agrees with the lock.
 */
#include "os/linux_run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/linux_write.h"

namespace talvex {
namespace {

constexpr const char* kMark = "talvex-run";

flock wholeFile(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 reaches to the end of the file however it grows, so even an empty file can be
    // locked.
    lock.l_len = 0;
    return lock;
}

}  // namespace

std::string runLockPath(const std::string& stateFile) { return stateFile + ".lock"; }

RunLock::~RunLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::string RunLock::take(const std::string& stateFile, long long sinceUtc) {
    const std::string path = runLockPath(stateFile);
    // No O_TRUNC: until the lock is taken, the text may belong to another run.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::strerror(errno);
    flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        const int error = errno;
        flock held = wholeFile(F_WRLCK);
        // The holder may have ended since F_SETLK failed; then the saved error is given instead.
        const bool named = ::fcntl(fd, F_GETLK, &held) == 0 && held.l_type != F_UNLCK;
        ::close(fd);
        if (named) return "held by PID " + std::to_string(held.l_pid);
        return std::strerror(error);
    }
    fd_ = fd;
    sinceUtc_ = sinceUtc;
    write();
    return {};
}

void RunLock::describe(const std::string& alarm1, const std::string& alarm2) {
    alarm1_ = alarm1;
    alarm2_ = alarm2;
    write();
}

// Rewritten in place: a reader that reads it half-written finds a line
// that does not end, and takes only the PID the lock names.
void RunLock::write() {
    if (fd_ < 0) return;
    std::string text =
        std::string(kMark) + " " + std::to_string(::getpid()) + " " + std::to_string(sinceUtc_);
    if (!alarm1_.empty()) text += " " + alarm1_ + " " + alarm2_;
    text += "\n";
    // The offset still stands after the previous line; without the seek, the new text would follow
    // a gap of zero bytes.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return;
    writeFully(fd_, text.data(), text.size(), 0, 0);
}

// For use from another process: F_GETLK does not report the caller's own locks, and closing the
// descriptor would drop them.
std::optional<RunLockHolder> runLockHolder(const std::string& stateFile) {
    const int fd = ::open(runLockPath(stateFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    // F_GETLK asks whether a write lock could be taken, and names the
    // holder of the lock that keeps it from being taken; it takes nothing.
    flock held = wholeFile(F_WRLCK);
    const bool locked = ::fcntl(fd, F_GETLK, &held) == 0 && held.l_type != F_UNLCK;
    char buffer[128] = {};
    const ssize_t got = locked ? ::pread(fd, buffer, sizeof buffer - 1, 0) : 0;
    ::close(fd);
    if (!locked) return std::nullopt;
    RunLockHolder holder;
    holder.pid = held.l_pid;
    char mark[16] = {}, alarm1[8] = {}, alarm2[8] = {};
    long pid = 0;
    long long since = 0;
    const std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (!text.ends_with("\n")) return holder;
    const int fields =
        std::sscanf(text.c_str(), "%15s %ld %lld %7s %7s", mark, &pid, &since, alarm1, alarm2);
    // A new holder may not have written yet: if PID 1234 has the lock but the line says 900, only
    // 1234 is returned.
    if (fields < 3 || std::string(mark) != kMark || pid != holder.pid) return holder;
    holder.sinceUtc = since;
    if (fields == 5) {
        holder.alarm1 = alarm1;
        holder.alarm2 = alarm2;
    }
    return holder;
}

}  // namespace talvex
