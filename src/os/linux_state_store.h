// The state file of --state on the disk: taken up at the start, replaced
// whole after every change of the run's state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "seam/platform.h"
#include "shared/run_state.h"

namespace talvex {

class StateStore {
public:
    // The state as the file's text and back (stateFileText, parseStateText
    // of the program's outside): the text is not the backend's business.
    struct Text {
        std::function<std::string(const RunState&)> write;
        // The state, or nothing with `why` set.
        std::function<std::optional<RunState>(std::string_view text, std::string& why)> read;
    };
    // How the file is replaced: replaceFileAtomically, or a stand-in in a
    // test. Empty on success, otherwise the reason.
    using Replace = std::function<std::string(const std::string& path, const std::string& text)>;

    StateStore(std::string path, Text text, Replace replace = nullptr);

    const std::string& path() const { return path_; }

    // Empty when the file can be kept, otherwise why not (see
    // checkReplaceable): said at start, before the terminal is touched.
    std::string check() const;

    // The state an earlier run left, taken up when it reads back whole. A
    // symbolic link is followed: one whose target is missing is a fresh run
    // whose state goes to the target. A file that does not read back (empty,
    // cut short, changed by hand, not a state file) is no reason to stay
    // down for an unattended program: it is kept as FILE.bad and a fresh run
    // begins, with note() saying so. No file yet: a fresh run, silently.
    // A temporary file that a save left (the program killed between its
    // write and its rename) is removed first.
    std::optional<RunState> takeUp();
    // Why the file was not taken up; empty when it was, or when there was
    // none.
    const std::string& note() const { return note_; }

    // Replaces the file with the state, at `now` on the monotonic clock.
    // The first failure of each episode of failures (the first after the
    // start or after a save that worked, or one with another reason than
    // the one before) is returned as the event to log
    // ("state-not-saved file= cause="), and so is the save that ends an
    // episode ("state-saved-again file= failed=", the saves that failed in
    // it); nothing otherwise.
    std::optional<LogEvent> save(const RunState& state, Micros now);
    // A state that could not be written is tried again, from the
    // program's wakeups: the first time a second after the failure, then
    // after twice as long as the time before, up to retryAtMost. An idle
    // watch wakes once a minute, so the tries cost it no wakeup of its
    // own; a busy one (a countdown, a wakeup a second) does not try at
    // each. Each try is a save of that state, with what save() returns.
    static constexpr Micros retryFirst = 1'000'000;
    static constexpr Micros retryAtMost = 60'000'000;
    // When the next try is due: kForever while every state is written.
    Micros retryDue() const { return unsaved_ ? retryAt_ : kForever; }
    // The try, when it is due at `now` (or at once with `now` kForever:
    // the last try as the program ends).
    std::optional<LogEvent> retry(Micros now);
    // Whether the latest state is not on the disk.
    bool unsaved() const { return unsaved_.has_value(); }
    // What the exit says while the latest state is not on the disk (the
    // latest failure); empty once it is.
    std::string error() const { return unsaved_ ? error_ : std::string(); }

private:
    std::string path_;
    Text text_;
    Replace replace_;
    std::string note_;
    std::string lastWhy_;  // of the failure episode under way, empty when none
    std::string error_;
    std::optional<RunState> unsaved_;  // the latest state, when it is not written
    int failed_ = 0;                   // saves that failed in the episode under way
    Micros retryAt_ = kForever;
    Micros retryAfter_ = retryFirst;
};

}  // namespace talvex
