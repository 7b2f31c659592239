#include "os/linux_read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace talvex {
namespace {

std::string sizeText(std::size_t bytes) {
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

bool fail(std::string& why, std::string reason) {
    why = std::move(reason);
    return false;
}

}  // namespace

std::string fileKind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "of an unknown kind";
}

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text,
                     std::string& why) {
    text.clear();
    // Looked at before it is opened: opening a device can do things of its
    // own (a serial port raises its modem lines).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(why, std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return fail(why, "is not a regular file (" + fileKind(st.st_mode) + ")");
    if (static_cast<std::size_t>(st.st_size) > maxBytes)
        return fail(why, "is larger than " + sizeText(maxBytes));

    // O_NONBLOCK: if the name has become a FIFO since, the open does not
    // wait for a writer; fstat then tells what was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(why, std::strerror(errno));
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(why, std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(why, "is not a regular file (" + fileKind(st.st_mode) + ")");
    }

    // One byte past the limit tells a file that grew, or that gave a size
    // it does not keep to, from one that is whole.
    std::vector<char> buffer(maxBytes + 1);
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return fail(why, std::strerror(error));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > maxBytes) return fail(why, "is larger than " + sizeText(maxBytes));
    text.assign(buffer.data(), got);
    return true;
}

std::optional<long long> fileChangedAtUtc(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<long long>(st.st_mtim.tv_sec);
}

}  // namespace talvex
