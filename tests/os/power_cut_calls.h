// A power cut in the middle of a file's replacement, on the real file
// system: the replacement's calls are made as usual and counted, and the
// one numbered `cutAt` is cut (a write half made) by throwing PowerCut.
// What the disk holds then is worked out as a file system may leave it:
// a file's data only as of its last sync (a file written since may be
// torn), a folder's names either as of its last sync or as they are now.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "os/linux_atomic_file.h"

namespace talvex::testing {

struct PowerCut {};

class PowerCutCalls : public FileCalls {
public:
    // What a name of the folder may hold after the cut: its text, a file
    // torn, or nothing (nullopt: no such name).
    static constexpr const char* torn = "<torn: written since its last sync>";

    // The folder's regular files as on the disk, before the replacement.
    PowerCutCalls(std::string folder, int cutAt) : folder_(std::move(folder)), cutAt_(cutAt) {
        names_ = namesNow();
        for (const auto& [name, inode] : names_) data_[inode] = contentOf(folder_ + "/" + name);
    }
    ~PowerCutCalls() override {
        for (int fd : open_) ::close(fd);
    }

    int calls() const { return made_; }

    // Every text the name may hold after a cut now.
    std::vector<std::optional<std::string>> afterCut(const std::string& name) const {
        return {heldBy(names_, name), heldBy(namesNow(), name)};
    }
    // What it holds for sure: by the names as last synced.
    std::optional<std::string> synced(const std::string& name) const {
        return heldBy(names_, name);
    }

    int makeTemporary(char* pattern) override {
        step();
        return opened(FileCalls::makeTemporary(pattern));
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        dirty_.insert(inodeOf(fd));
        if (++made_ == cutAt_) {
            FileCalls::write(fd, data, size / 2);
            throw PowerCut{};
        }
        return FileCalls::write(fd, data, size);
    }
    int sync(int fd) override {
        step();
        const int done = FileCalls::sync(fd);
        struct stat st {};
        if (done != 0 || ::fstat(fd, &st) != 0) return done;
        if (S_ISDIR(st.st_mode)) {
            names_ = namesNow();
        } else {
            data_[st.st_ino] = contentOf("/proc/self/fd/" + std::to_string(fd));
            dirty_.erase(st.st_ino);
        }
        return done;
    }
    int close(int fd) override {
        step();
        open_.erase(fd);
        return FileCalls::close(fd);
    }
    int rename(const char* from, const char* to) override {
        step();
        return FileCalls::rename(from, to);
    }
    int unlink(const char* path) override {
        step();
        return FileCalls::unlink(path);
    }
    int openFolder(const char* path) override {
        step();
        return opened(FileCalls::openFolder(path));
    }

private:
    void step() {
        if (++made_ == cutAt_) throw PowerCut{};
    }
    int opened(int fd) {
        if (fd >= 0) open_.insert(fd);
        return fd;
    }
    static ino_t inodeOf(int fd) {
        struct stat st {};
        ::fstat(fd, &st);
        return st.st_ino;
    }
    static std::string contentOf(const std::string& path) {
        std::string text;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return text;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
        return text;
    }
    std::map<std::string, ino_t> namesNow() const {
        std::map<std::string, ino_t> names;
        DIR* dir = ::opendir(folder_.c_str());
        if (dir == nullptr) return names;
        while (const dirent* entry = ::readdir(dir)) {
            struct stat st {};
            const std::string path = folder_ + "/" + entry->d_name;
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names[entry->d_name] = st.st_ino;
        }
        ::closedir(dir);
        return names;
    }
    std::optional<std::string> heldBy(const std::map<std::string, ino_t>& names,
                                      const std::string& name) const {
        const auto found = names.find(name);
        if (found == names.end()) return std::nullopt;
        if (dirty_.count(found->second) != 0) return torn;
        // A file never synced and never written is empty.
        const auto data = data_.find(found->second);
        return data == data_.end() ? std::string() : data->second;
    }

    std::string folder_;
    int cutAt_;
    int made_ = 0;
    std::map<std::string, ino_t> names_;  // the folder's names as last synced
    std::map<ino_t, std::string> data_;   // each file's data as last synced
    std::set<ino_t> dirty_;               // files written since their last sync
    std::set<int> open_;
};

}  // namespace talvex::testing
