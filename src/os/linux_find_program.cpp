#include "os/linux_find_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os/linux_read_file.h"

namespace talvex {
namespace {

// A file that execve can run: a script (its first line "#!" and the
// interpreter) or an ELF binary. One that cannot be read cannot be looked
// at, and is left to execve: a binary may be executable and not readable.
bool isProgram(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return true;
    char head[4] = {};
    ssize_t n;
    do {
        n = ::read(fd, head, sizeof head);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) return true;
    const std::string_view first(head, static_cast<std::size_t>(n));
    return first.starts_with("#!") || first == std::string_view(
                                                   "\x7f"
                                                   "ELF",
                                                   4);
}

bool executableFile(const std::string& path, std::string& why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = path + ": is not a regular file (" + fileKind(st.st_mode) + ")";
        return false;
    }
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
        why = path + ": is not executable";
        return false;
    }
    return true;
}

// What execve would run as it stands: an executable file, and a program.
bool runnableFile(const std::string& path, std::string& why) {
    if (!executableFile(path, why)) return false;
    if (!isProgram(path)) {
        why = path + ": is not a program (no #! line and not an executable binary)";
        return false;
    }
    return true;
}

std::string searchPath() {
    if (const char* path = std::getenv("PATH"); path != nullptr && *path != '\0') return path;
    char fallback[256] = "/usr/local/bin:/usr/bin:/bin";
    if (const std::size_t n = ::confstr(_CS_PATH, nullptr, 0); n > 0 && n <= sizeof fallback)
        ::confstr(_CS_PATH, fallback, sizeof fallback);
    return fallback;
}

}  // namespace

std::string findNotifyProgram(const std::string& name, std::string& why) {
    if (name.find('/') != std::string::npos) {
        if (name[0] != '/') {
            why = name + ": must be an absolute path or a name found on PATH";
            return {};
        }
        return runnableFile(name, why) ? name : std::string();
    }
    if (name.empty()) {
        why = "no program named";
        return {};
    }
    // As execvp looks: each directory in turn, an empty one the current.
    const std::string path = searchPath();
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = path.find(':', from);
        const std::string dir =
            path.substr(from, colon == std::string::npos ? colon : colon - from);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        // The first executable one is what execvp would run: it must be a
        // program as well.
        std::string ignored;
        if (executableFile(candidate, ignored))
            return runnableFile(candidate, why) ? candidate : std::string();
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    why = name + ": not found on PATH";
    return {};
}

}  // namespace talvex
