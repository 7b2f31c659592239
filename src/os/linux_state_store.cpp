#include "os/linux_state_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/linux_atomic_file.h"
#include "os/linux_read_file.h"

namespace talvex {
namespace {

// A state file is a handful of lines; anything larger is not one.
constexpr std::size_t stateFileMax = 64 * 1024;

}  // namespace

StateStore::StateStore(std::string path, Text text, Replace replace)
    : path_(std::move(path)),
      text_(std::move(text)),
      replace_(replace ? std::move(replace) : replaceFileAtomically) {}

std::string StateStore::check() const { return checkReplaceable(path_); }

std::optional<RunState> StateStore::takeUp() {
    note_.clear();
    removeLeftoverTemporaries(path_);
    // No file, or a link to none: the link is followed when the state is
    // saved, as the saved settings' is.
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
    std::string text, why;
    if (readRegularFile(path_, stateFileMax, text, why)) {
        if (auto state = text_.read(text, why)) return state;
    }
    const std::string kept = path_ + ".bad";
    if (std::rename(path_.c_str(), kept.c_str()) == 0)
        note_ = "the state file " + path_ + " could not be taken up (" + why + "): kept as " +
                kept + ", a fresh run began";
    else
        note_ = "the state file " + path_ + " could not be taken up (" + why + ") nor kept as " +
                kept + " (" + std::strerror(errno) + "), a fresh run began";
    return std::nullopt;
}

std::optional<LogEvent> StateStore::save(const RunState& state) {
    const std::string why = replace_(path_, text_.write(state));
    if (why.empty()) lastWhy_.clear();  // the episode is over
    if (why.empty() || why == lastWhy_) return std::nullopt;
    lastWhy_ = why;
    error_ = "cannot keep the state in " + path_ + ": " + why;
    return LogEvent{"state-not-saved", {{"file", path_}, {"cause", why}}};
}

}  // namespace talvex
