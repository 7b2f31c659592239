#include "os/linux_atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

#include "os/linux_read_file.h"

namespace talvex {
namespace {

// Links followed before the kernel's own limit would say so.
constexpr int kMaxLinks = 40;
// What a temporary file's name adds to the target's, before mkostemp's six
// characters: no name a user gives a file of their own.
constexpr std::string_view kTemporaryTag = ".talvex-new-";
constexpr std::size_t kTemporaryRandom = 6;

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where the path leads: the file a rename must replace, with what it is.
struct Target {
    std::string path;     // the path itself, or the last link's target
    bool exists = false;  // st holds what it is
    struct stat st {};
    std::string error;  // the system's reason the way could not be followed
};

Target follow(const std::string& path) {
    Target t;
    t.path = path;
    if (path.empty()) {
        t.error = std::strerror(ENOENT);
        return t;
    }
    for (int links = 0;; ++links) {
        if (::lstat(t.path.c_str(), &t.st) != 0) {
            // Absent: made there, unless "name/" names a folder, which a
            // file cannot be. Any other failure (a folder on the way that
            // is a file) is said as it is.
            const int error = errno;
            if (error != ENOENT)
                t.error = std::strerror(error);
            else if (t.path.back() == '/')
                t.error = std::strerror(EISDIR);
            return t;
        }
        if (!S_ISLNK(t.st.st_mode)) {
            t.exists = true;
            return t;
        }
        if (links == kMaxLinks) {
            t.error = std::strerror(ELOOP);
            return t;
        }
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = ::readlink(t.path.c_str(), buffer.data(), buffer.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
            t.error = std::strerror(n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG);
            return t;
        }
        const std::string link(buffer.data(), static_cast<std::size_t>(n));
        // A relative link is read from the folder that holds it.
        if (link.front() == '/' || t.path.find('/') == std::string::npos) {
            t.path = link;
        } else {
            const std::string folder = folderOf(t.path);
            t.path = (folder == "/" ? "" : folder) + "/" + link;
        }
    }
}

// Why the target cannot be replaced by a regular file, empty when it can.
std::string targetProblem(const std::string& path, const Target& t) {
    if (!t.error.empty()) return t.error;
    if (t.exists && !S_ISREG(t.st.st_mode)) {
        const std::string reason = "is not a regular file (" + fileKind(t.st.st_mode) + ")";
        return t.path == path ? reason : t.path + ": " + reason;
    }
    return {};
}

bool inGroups(gid_t gid) {
    if (gid == ::getegid()) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

// Whether a new file of this user's in the folder can be given the old
// file's owner and group: the group it gets by itself (the folder's, when
// the folder is set-group-ID), or by fchown one of the user's groups.
bool canGiveOwner(const struct stat& st, const std::string& folder) {
    const uid_t uid = ::geteuid();
    if (uid == 0) return true;
    if (st.st_uid != uid) return false;
    struct stat f {};
    const bool folderGroup =
        ::stat(folder.c_str(), &f) == 0 && (f.st_mode & S_ISGID) != 0 && f.st_gid == st.st_gid;
    return folderGroup || inGroups(st.st_gid);
}

// The whole text written; 0, or the system's error.
int writeAll(FileCalls& calls, int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = calls.write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::string ownerText(const struct stat& st) {
    return "uid " + std::to_string(st.st_uid) + ", gid " + std::to_string(st.st_gid);
}

}  // namespace

std::string checkReplaceable(const std::string& path) {
    const Target t = follow(path);
    if (std::string problem = targetProblem(path, t); !problem.empty()) return problem;
    // The temporary file is made there and renamed there.
    const std::string folder = folderOf(t.path);
    if (t.exists && !canGiveOwner(t.st, folder))
        return "its owner (" + ownerText(t.st) + ") cannot be kept";
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return folder + ": " + std::strerror(errno);
    return {};
}

int FileCalls::makeTemporary(char* pattern) { return ::mkostemp(pattern, O_CLOEXEC); }
ssize_t FileCalls::write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}
int FileCalls::sync(int fd) { return ::fsync(fd); }
int FileCalls::close(int fd) { return ::close(fd); }
int FileCalls::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileCalls::unlink(const char* path) { return ::unlink(path); }
int FileCalls::openFolder(const char* path) {
    return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string replaceFileAtomically(const std::string& path, const std::string& text) {
    FileCalls system;
    return replaceFileAtomicallyThrough(system, path, text);
}

std::string replaceFileAtomicallyThrough(FileCalls& calls, const std::string& path,
                                         const std::string& text) {
    // The way is followed anew: it may have changed since the start.
    const Target target = follow(path);
    if (std::string problem = targetProblem(path, target); !problem.empty()) return problem;

    std::string pattern = target.path + std::string(kTemporaryTag) + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = calls.makeTemporary(name.data());
    if (fd < 0) return std::strerror(errno);
    const std::string temporary = name.data();

    int error = writeAll(calls, fd, text);
    if (target.exists) {
        // The old file's owner, then its mode: a change of owner clears the
        // set-user-ID and set-group-ID bits that the mode may give back.
        struct stat made {};
        if (error == 0 && ::fstat(fd, &made) != 0) error = errno;
        if (error == 0 && (made.st_uid != target.st.st_uid || made.st_gid != target.st.st_gid) &&
            ::fchown(fd, target.st.st_uid, target.st.st_gid) != 0)
            error = errno;
        if (error == 0 && ::fchmod(fd, target.st.st_mode & 07777) != 0) error = errno;
    } else {
        // The mode a plain creation would give, rather than mkostemp's 0600.
        const mode_t mask = umask(0);
        umask(mask);
        if (error == 0 && ::fchmod(fd, 0666 & ~mask) != 0) error = errno;
    }
    // The text is on the disk before its name can be: a cut after the
    // rename must not find the name on a file not yet written.
    if (error == 0 && calls.sync(fd) != 0) error = errno;
    if (calls.close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && calls.rename(temporary.c_str(), target.path.c_str()) != 0) error = errno;
    if (error != 0) {
        calls.unlink(temporary.c_str());
        return std::strerror(error);
    }
    // The rename itself is on the disk once the folder is.
    const int folder = calls.openFolder(folderOf(target.path).c_str());
    if (folder >= 0) {
        calls.sync(folder);
        calls.close(folder);
    }
    return {};
}

void removeLeftoverTemporaries(const std::string& path) {
    const Target target = follow(path);
    if (!target.error.empty()) return;
    const std::string folder = folderOf(target.path);
    const auto slash = target.path.rfind('/');
    const std::string prefix =
        (slash == std::string::npos ? target.path : target.path.substr(slash + 1)) +
        std::string(kTemporaryTag);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const auto isRandom = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + kTemporaryRandom || !name.starts_with(prefix)) continue;
        const std::string_view random = name.substr(prefix.size());
        if (!std::all_of(random.begin(), random.end(), isRandom)) continue;
        // Only a regular file of this user's (or of anyone, for root) that
        // is no link: another's is not ours to remove.
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || (st.st_uid != ::geteuid() && ::geteuid() != 0))
            continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace talvex
