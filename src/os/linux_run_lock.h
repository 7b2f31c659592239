// The lock a watch holds on its state file while it runs, so that --status
// can say whether one runs on that file, which, and since when: FILE.lock
// beside the state file, with a POSIX record lock (fcntl F_SETLK) on it.
// The kernel lets that lock go when the process ends, however it ends
// (kill -9 included), and F_GETLK names the holder's PID without taking
// the lock, so a reader never gets in a starting watch's way. The file
// says the rest: when the run began and its alarm times.
#pragma once

#include <optional>
#include <string>

namespace talvex {

std::string runLockPath(const std::string& stateFile);

class RunLock {
public:
    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock of the state file for this process, begun at
    // `sinceUtc` (seconds since 1970 UTC). Empty when taken; otherwise why
    // not ("held by PID 1234", or the system's reason): the watch goes on
    // without it.
    std::string take(const std::string& stateFile, long long sinceUtc);
    // The run's alarm times ("07:30"), once its settings are accepted.
    void describe(const std::string& alarm1, const std::string& alarm2);

private:
    void write();

    int fd_ = -1;
    long long sinceUtc_ = 0;
    std::string alarm1_, alarm2_;
};

// The process that holds the lock of a state file, and what its lock file
// says (when it is that process's).
struct RunLockHolder {
    long pid = 0;
    std::optional<long long> sinceUtc;
    std::string alarm1, alarm2;
};
// None when no process holds it (or there is no lock file).
std::optional<RunLockHolder> runLockHolder(const std::string& stateFile);

}  // namespace talvex
