// The lock files that serial programs and modem gettys share: LCK..<name>
// in /run/lock, named after the device node, holding the owner's PID as ten
// ASCII characters right-aligned and a newline. flock(2) and TIOCEXCL keep
// out the programs that honour those; a lock file keeps out the ones that
// look for one instead.
#pragma once

#include <string>

namespace talvex {

// Where the system keeps them.
inline constexpr const char* serialLockFolder = "/run/lock";

// "LCK..ttyUSB0": the lock's name for the device node that devicePath
// resolves to (/dev/serial/by-id/... is the ttyUSB0 it links to,
// /dev/pts/3 is "3"). Empty when the path resolves to no device node.
std::string lockFileName(const std::string& devicePath);

// At the end of the process, once every device it opened is closed: the
// lock file at lockPath removed if it names this process. It
// cannot be live then; one that was in place when the device was opened
// (an earlier process of the same PID left it) is gone with the program.
void removeLockOfThisProcess(const std::string& lockPath);

// The lock file of one device, held from take() to release() or the end.
class SerialLockFile {
public:
    enum class Outcome {
        taken,        // made, atomically
        heldByOther,  // a live process holds it: the device is in use
        notUsed,      // none taken: the folder is missing or not writable,
                      // the path is no device node, the lock cannot be made,
                      // or another opening of this process holds it
    };

    // A lock file that holds no PID (empty, blanks, not a number of a
    // process) is taken for a live program's this long after its last
    // change: some programs make the file first and write their PID after.
    static constexpr long long pidlessWait = 60'000'000;  // microseconds

    SerialLockFile() = default;
    ~SerialLockFile() { release(); }
    SerialLockFile(SerialLockFile&& other) noexcept : path_(std::move(other.path_)) {
        other.path_.clear();
    }
    SerialLockFile& operator=(SerialLockFile&& other) noexcept;
    SerialLockFile(const SerialLockFile&) = delete;
    SerialLockFile& operator=(const SerialLockFile&) = delete;

    // Takes the lock of devicePath in folder. A stale lock (its process
    // gone) is removed first. heldByOther sets heldBy to who holds it:
    // "locked by PID 1234 (minicom)", the name as /proc shows it, left out
    // where it does not.
    Outcome take(const std::string& devicePath, const std::string& folder, std::string& heldBy);
    // Removes the lock file if this process holds it. Idempotent.
    void release();

    bool held() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;  // the lock file, while held
};

}  // namespace talvex
