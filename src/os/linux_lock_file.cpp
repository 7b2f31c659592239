#include "os/linux_lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "os/linux_write.h"

namespace talvex {

namespace {

// What a lock file found in place says.
struct Holder {
    bool present = false;   // there is a file at the lock's name
    bool readable = false;  // and its content could be read
    pid_t pid = 0;          // the PID it names, 0 when it names none
    dev_t dev = 0;          // which file it was, so that removing a stale
    ino_t ino = 0;          // lock never removes a newer one
    bool regular = false;   // a file, not a folder or a link
    timespec changed{};     // its last change
};

// A lock file holding no PID that changed this recently may be a live
// program's that has not written its PID yet.
bool recentlyChanged(const Holder& h) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long micros = (static_cast<long long>(now.tv_sec) - h.changed.tv_sec) * 1'000'000 +
                             (now.tv_nsec - h.changed.tv_nsec) / 1000;
    // A change in the future (the clock set back) counts as recent too.
    return micros < SerialLockFile::pidlessWait && micros > -SerialLockFile::pidlessWait;
}

pid_t parsePid(const char* text) {
    const char* p = text;
    while (*p == ' ') ++p;
    long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && pid <= 0x7fffffff) pid = pid * 10 + (*p++ - '0');
    if (p == digits || pid <= 0 || pid > 0x7fffffff) return 0;
    while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
    return *p == '\0' ? static_cast<pid_t>(pid) : 0;
}

Holder holderOf(const std::string& lock) {
    Holder h;
    struct stat st {};
    if (::lstat(lock.c_str(), &st) != 0) return h;
    h.present = true;
    h.dev = st.st_dev;
    h.ino = st.st_ino;
    h.regular = S_ISREG(st.st_mode);
    h.changed = st.st_mtim;
    if (!S_ISREG(st.st_mode)) {
        h.readable = true;  // no lock of any program: names no process
        return h;
    }
    const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return h;
    struct stat opened {};
    char text[64];
    const ssize_t n = ::fstat(fd, &opened) == 0 ? ::read(fd, text, sizeof text - 1) : -1;
    ::close(fd);
    if (n < 0 || opened.st_ino != h.ino || opened.st_dev != h.dev) return h;
    text[n] = '\0';
    h.readable = true;
    h.pid = parsePid(text);
    return h;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string describeHolder(pid_t pid) {
    std::string said = "locked by PID " + std::to_string(pid);
    const std::string commPath = "/proc/" + std::to_string(pid) + "/comm";
    if (FILE* f = std::fopen(commPath.c_str(), "re")) {
        char name[64] = {};
        if (std::fgets(name, sizeof name, f) != nullptr) {
            std::string comm = name;
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            if (!comm.empty()) said += " (" + comm + ")";
        }
        std::fclose(f);
    }
    return said;
}

// The lock's content: PID in ten characters, right-aligned, and a newline.
std::string lockText() {
    char text[32];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    return text;
}

// A file of this process's lock text under a temporary name in folder;
// empty when the folder is missing or not writable.
std::string writeTemporary(const std::string& folder) {
    std::string pattern = folder + "/LTMP.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return {};
    const std::string text = lockText();
    // Readable by every program that checks the lock, whatever the umask.
    bool ok = ::fchmod(fd, 0644) == 0;
    ok = writeFully(fd, text.data(), text.size(), 0, 0) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(name.data());
        return {};
    }
    return name.data();
}

}  // namespace

std::string lockFileName(const std::string& devicePath) {
    char* resolved = ::realpath(devicePath.c_str(), nullptr);
    if (resolved == nullptr) return {};
    const std::string node = resolved;
    std::free(resolved);
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
    const std::string name = node.substr(node.rfind('/') + 1);
    return name.empty() ? std::string() : "LCK.." + name;
}

SerialLockFile& SerialLockFile::operator=(SerialLockFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

SerialLockFile::Outcome SerialLockFile::take(const std::string& devicePath,
                                             const std::string& folder, std::string& heldBy) {
    release();
    heldBy.clear();
    const std::string name = lockFileName(devicePath);
    if (name.empty()) return Outcome::notUsed;
    const std::string lock = folder + "/" + name;
    // Made whole under another name, then linked into place: the lock is
    // there with its PID or not at all, and link() fails if another
    // program's lock came first.
    const std::string temporary = writeTemporary(folder);
    if (temporary.empty()) return Outcome::notUsed;

    // Each round either decides or found the lock gone (or stale and
    // removed it); another program racing for the same lock may take it
    // in between, so the rounds are few, not one.
    Outcome outcome = Outcome::heldByOther;
    heldBy = "locked by another program";
    for (int round = 0; round < 4; ++round) {
        if (::link(temporary.c_str(), lock.c_str()) == 0) {
            path_ = lock;
            outcome = Outcome::taken;
            break;
        }
        if (errno != EEXIST) {  // a file system without hard links, say
            outcome = Outcome::notUsed;
            break;
        }
        const Holder holder = holderOf(lock);
        if (!holder.present) continue;  // removed meanwhile
        if (!holder.readable) break;    // someone's, but whose cannot be told
        if (holder.pid == ::getpid()) {
            // Made by another opening of this process, which removes it:
            // the device's own exclusive use tells whether it is free.
            outcome = Outcome::notUsed;
            break;
        }
        if (holder.pid > 0 && alive(holder.pid)) {
            heldBy = describeHolder(holder.pid);
            break;
        }
        if (holder.pid == 0 && holder.regular && recentlyChanged(holder)) {
            heldBy = "locked by another program (its lock file holds no PID yet)";
            break;
        }
        // Stale: its process is gone, or it names none.
        struct stat now {};
        if (::lstat(lock.c_str(), &now) == 0 && now.st_dev == holder.dev &&
            now.st_ino == holder.ino && ::unlink(lock.c_str()) != 0 && errno != ENOENT) {
            // Not ours to remove (another user's, in a sticky folder).
            outcome = Outcome::notUsed;
            break;
        }
    }
    ::unlink(temporary.c_str());
    if (outcome != Outcome::heldByOther) heldBy.clear();
    return outcome;
}

void removeLockOfThisProcess(const std::string& lockPath) {
    const Holder holder = holderOf(lockPath);
    if (holder.present && holder.regular && holder.pid == ::getpid()) ::unlink(lockPath.c_str());
}

void SerialLockFile::release() {
    if (path_.empty()) return;
    const Holder holder = holderOf(path_);
    if (holder.present && holder.pid == ::getpid()) ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace talvex
