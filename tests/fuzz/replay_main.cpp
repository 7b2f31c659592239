// Replays a corpus through a fuzz target's entry point without libFuzzer:
// every file of each folder given (or the file itself), in name order, as
// one input. Built with the project's own compiler under the sanitizers, so
// what a fuzzing run found and kept is checked by every test run. A crash,
// a sanitizer's report or a broken invariant names the input it came from.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The sanitizers' hooks exist only in a build with them (g++ says so with
// __SANITIZE_ADDRESS__, clang with __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define TALVEX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVEX_SANITIZED 1
#endif
#endif
#if defined(TALVEX_SANITIZED) && defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define TALVEX_HAS_SANITIZER_HOOKS 1
#endif
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input being replayed, for the words said when it fails.
char current[4096] = "";

void sayCurrent() {
    if (current[0] == '\0') return;
    std::fputs("replay: failed on input ", stderr);
    std::fputs(current, stderr);
    std::fputs("\n", stderr);
}

void onAbort(int signal) {
    sayCurrent();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files of a folder, in name order; false when it cannot be read.
bool filesOf(const std::string& folder, std::vector<std::string>& files) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) {
        const std::string path = folder + "/" + entry->d_name;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
        return 2;
    }
    std::signal(SIGABRT, onAbort);
    std::signal(SIGSEGV, onAbort);
#ifdef TALVEX_HAS_SANITIZER_HOOKS
    __sanitizer_set_death_callback(sayCurrent);
#endif
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::string> files;
        if (!isFolder(argv[i])) {
            files.push_back(argv[i]);
        } else if (!filesOf(argv[i], files) || files.empty()) {
            // A corpus that went missing must not pass as replayed.
            std::fprintf(stderr, "replay: %s holds no inputs\n", argv[i]);
            return 1;
        }
        for (const std::string& file : files) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
                return 1;
            }
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
            std::snprintf(current, sizeof current, "%s", file.c_str());
            // libFuzzer never hands over a null pointer, not even for an empty input.
            static const std::uint8_t none = 0;
            const auto* data =
                bytes.empty() ? &none : reinterpret_cast<const std::uint8_t*>(bytes.data());
            LLVMFuzzerTestOneInput(data, bytes.size());
            ++replayed;
        }
    }
    current[0] = '\0';
    std::printf("replayed %zu inputs\n", replayed);
    return 0;
}
