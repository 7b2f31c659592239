// What the tests of the file checks share: a scratch folder with the kinds
// of file a command line may name (FIFOs, sockets, links, device nodes), a
// call run as an unprivileged user, and a call that must not hang.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace talvex::testing {

class ScratchDir {
public:
    ScratchDir() {
        char name[] = "/tmp/talvex-files-XXXXXX";
        if (mkdtemp(name) != nullptr) path_ = name;
        // Open to the unprivileged user some tests run as.
        ::chmod(path_.c_str(), 0755);
    }
    ~ScratchDir() {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
            if (entry.is_directory(ignored)) ::chmod(entry.path().c_str(), 0755);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(*this / name, std::ios::binary) << text;
        return *this / name;
    }
    std::string fifo(const std::string& name) const {
        EXPECT_EQ(::mkfifo((*this / name).c_str(), 0644), 0) << std::strerror(errno);
        return *this / name;
    }
    std::string folder(const std::string& name, mode_t mode = 0755) const {
        EXPECT_EQ(::mkdir((*this / name).c_str(), mode), 0) << std::strerror(errno);
        ::chmod((*this / name).c_str(), mode);
        return *this / name;
    }
    std::string link(const std::string& name, const std::string& target) const {
        EXPECT_EQ(::symlink(target.c_str(), (*this / name).c_str()), 0) << std::strerror(errno);
        return *this / name;
    }
    // A socket's node, left behind by a socket bound to it and closed.
    std::string socket(const std::string& name) const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string where = *this / name;
        std::strncpy(address.sun_path, where.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        ::close(fd);
        return where;
    }
    // A device node of its own (a copy of /dev/null, say) where the system
    // allows it (root outside a restricted container); nullopt otherwise.
    std::optional<std::string> device(const std::string& name, mode_t kind, int major,
                                      int minor) const {
        if (::mknod((*this / name).c_str(), kind | 0666, makedev(major, minor)) != 0)
            return std::nullopt;
        return *this / name;
    }

private:
    std::string path_;
};

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

inline struct stat lstatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

// The user the unprivileged calls run as when the tests run as root.
constexpr uid_t kNobody = 65534;

// fn's text, worked out by a user without privileges: in a child process
// as nobody when the tests run as root, here otherwise.
inline std::string asUnprivileged(const std::function<std::string()>& fn) {
    if (::geteuid() != 0) return fn();
    int pipe[2];
    if (::pipe(pipe) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string text = "setuid failed";
        if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)
            text = fn();
        const ssize_t ignored = ::write(pipe[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// fn's result, or nullopt when it has not returned within the time: a call
// that blocks for ever fails the test instead of holding up the run. The
// time is far beyond what a call that does not wait takes on a busy machine.
template <typename T>
std::optional<T> withinTime(std::function<T()> fn,
                            std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    std::thread([promise, fn = std::move(fn)] { promise->set_value(fn()); }).detach();
    if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return result.get();
}

}  // namespace talvex::testing
