#include "os/linux_state_store.h"

#include <sys/stat.h>

#include <algorithm>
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

std::optional<LogEvent> StateStore::save(const RunState& state, Micros now) {
    const std::string why = replace_(path_, text_.write(state));
    if (why.empty()) {
        unsaved_.reset();
        retryAt_ = kForever;
        retryAfter_ = retryFirst;
        if (lastWhy_.empty()) return std::nullopt;
        // The episode is over.
        lastWhy_.clear();
        const int failed = failed_;
        failed_ = 0;
        return LogEvent{"state-saved-again", {{"file", path_}, {"failed", std::to_string(failed)}}};
    }
    if (!unsaved_ || &*unsaved_ != &state) unsaved_ = state;
    ++failed_;
    // The next try after the back-off, which a new state's failed save
    // does not make shorter.
    if (now != kForever) {
        retryAt_ = now + retryAfter_;
        retryAfter_ = std::min(retryAfter_ * 2, retryAtMost);
    }
    error_ = "cannot keep the state in " + path_ + ": " + why;
    if (why == lastWhy_) return std::nullopt;
    lastWhy_ = why;
    return LogEvent{"state-not-saved", {{"file", path_}, {"cause", why}}};
}

std::optional<LogEvent> StateStore::retry(Micros now) {
    if (!unsaved_ || (now != kForever && now < retryAt_)) return std::nullopt;
    return save(*unsaved_, now);
}

}  // namespace talvex
