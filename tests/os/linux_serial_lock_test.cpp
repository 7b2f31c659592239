// Serial lock files (LCK..name with the holder's PID), in a lock folder of
// the test's own, for a pseudo-terminal standing in for the port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "os/linux_lock_file.h"
#include "os/linux_serial.h"
#include "os/pty_pair.h"
#include "os/scratch_dir.h"

namespace talvex {
namespace {

using testing::readAll;
using testing::ScratchDir;

std::string lockText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// A process that stays alive, named `name` in /proc, until it is ended.
class OtherProcess {
public:
    explicit OtherProcess(const char* name) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_NAME, name);
            const ssize_t ignored = write(ready[1], "x", 1);
            (void)ignored;
            for (;;) pause();
        }
        char c;
        close(ready[1]);
        const ssize_t got = read(ready[0], &c, 1);  // named by now
        (void)got;
        close(ready[0]);
    }
    ~OtherProcess() { end(); }
    // Ends and reaps it: its PID names no process any more.
    void end() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -pid_;
    }
    pid_t pid() const { return pid_ < 0 ? -pid_ : pid_; }

private:
    pid_t pid_ = 0;
};

class LockedPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        master = pty.master();
        path = pty.path();
        folder = dir.folder("lock", 0755);
        lock = folder + "/LCK.." + path.substr(path.rfind('/') + 1);
    }

    std::unique_ptr<LinuxSerialDevice> open(OpenFailure& why) {
        return LinuxSerialDevice::open(path, 2400, why, folder);
    }
    // What the folder holds besides the lock: no temporary file is left.
    std::vector<std::string> others() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path() != lock) names.push_back(entry.path().filename());
        return names;
    }

    ScratchDir dir;
    PtyPair pty;
    int master = -1;
    std::string path, folder, lock;
};

TEST(SerialLockName, IsTheFileNameOfTheDeviceNodeThePathResolvesTo) {
    ScratchDir dir;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    const std::string pts = ptsname(master);
    const std::string number = pts.substr(pts.rfind('/') + 1);
    // A stable name links to a link to the node, as /dev/serial/by-id/ does.
    const std::string byId = dir.link("usb-Modem-if00-port0", dir.link("ttyUSB", pts));
    struct Case {
        std::string path;
        std::string name;
    };
    const Case cases[] = {
        {pts, "LCK.." + number},       {byId, "LCK.." + number}, {"/dev/null", "LCK..null"},
        {dir.write("plain", "x"), ""}, {dir / "missing", ""},    {dir.path(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(lockFileName(c.path), c.name) << c.path;
    close(master);
}

TEST_F(LockedPort, IsMadeWithThePidWhileThePortIsOpenAndRemovedAtClose) {
    OpenFailure why;
    auto device = open(why);
    ASSERT_NE(device, nullptr) << why.cause;
    EXPECT_EQ(readAll(lock), lockText(getpid()));
    EXPECT_EQ(testing::lstatOf(lock).st_mode & 07777, 0644u) << "readable by every program";
    EXPECT_TRUE(others().empty()) << others().front();
    device.reset();
    EXPECT_FALSE(std::filesystem::exists(lock));
    EXPECT_TRUE(others().empty());
}

TEST_F(LockedPort, AFailedOpeningLeavesNoLock) {
    OpenFailure why;
    EXPECT_EQ(LinuxSerialDevice::open(path, 2401, why, folder), nullptr) << "speed refused";
    EXPECT_EQ(LinuxSerialDevice::open("/dev/null", 2400, why, folder), nullptr);
    EXPECT_EQ(why.problem, OpenFailure::notTerminal);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(LockedPort, ALiveLockOfAnotherProcessIsThePortInUseAndAStaleOneIsRemoved) {
    OtherProcess other("minicom");
    const std::string theirs = lockText(other.pid());
    dir.write("lock/" + lock.substr(lock.rfind('/') + 1), theirs);

    OpenFailure why;
    EXPECT_EQ(open(why), nullptr);
    EXPECT_EQ(why.problem, OpenFailure::held);
    EXPECT_EQ(why.device, path);
    EXPECT_EQ(why.cause, "locked by PID " + std::to_string(other.pid()) + " (minicom)");
    EXPECT_EQ(readAll(lock), theirs) << "another's lock is left alone";
    EXPECT_TRUE(others().empty());

    other.end();  // the holder died without removing it
    auto device = open(why);
    ASSERT_NE(device, nullptr) << why.cause;
    EXPECT_EQ(readAll(lock), lockText(getpid()));
}

// The time of the lock file's last change moved back by `seconds`.
void age(const std::string& path, int seconds) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[0].tv_sec -= seconds;
    times[1].tv_sec -= seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Lock files that hold no PID: empty, blanks, anything but a number of a
// process. Some programs make the file first and write their PID into it
// afterwards, so one that does not name its holder yet may be a live
// program's.
const std::string kWithoutAPid[] = {"",    "      ",   "not a pid\n",
                                    "0\n", "   -12\n", "99999999999\n"};

// A lock file that names a process that has ended is stale at once, and
// so is one without a PID that has not changed for a minute.
TEST_F(LockedPort, LocksNamingNoLiveProcessAreTakenOver) {
    OtherProcess gone("gone");
    gone.end();
    const std::string name = "lock/" + lock.substr(lock.rfind('/') + 1);
    // (the content, how many seconds ago it last changed)
    std::vector<std::pair<std::string, int>> cases = {{lockText(gone.pid()), 0},
                                                      {std::to_string(gone.pid()) + "\n", 0}};
    for (const std::string& content : kWithoutAPid)
        cases.emplace_back(content, SerialLockFile::pidlessWait / 1'000'000 + 1);
    for (const auto& [content, changed] : cases) {
        SCOPED_TRACE("lock holding '" + content + "'");
        dir.write(name, content);
        age(lock, changed);
        OpenFailure why;
        auto device = open(why);
        ASSERT_NE(device, nullptr) << why.cause;
        EXPECT_EQ(readAll(lock), lockText(getpid()));
        device.reset();
        EXPECT_FALSE(std::filesystem::exists(lock));
    }
}

// One without a PID that has changed within the minute is left alone: the
// port is in use, and tried again as any port in use is.
TEST_F(LockedPort, ALockWithoutAPidIsAnotherProgramsForAMinuteAfterItsLastChange) {
    const std::string name = "lock/" + lock.substr(lock.rfind('/') + 1);
    for (const std::string& content : kWithoutAPid) {
        SCOPED_TRACE("lock holding '" + content + "'");
        dir.write(name, content);
        age(lock, SerialLockFile::pidlessWait / 1'000'000 - 5);
        OpenFailure why;
        EXPECT_EQ(open(why), nullptr);
        EXPECT_EQ(why.problem, OpenFailure::held);
        EXPECT_EQ(why.cause, "locked by another program (its lock file holds no PID yet)");
        EXPECT_EQ(readAll(lock), content) << "left alone";
        EXPECT_TRUE(others().empty());
    }
}

// One that cannot be read (another user's, mode 0600) may be a live
// program's, and is never removed.
TEST_F(LockedPort, ALockThatCannotBeReadIsNeverRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a lock of another user's";
    ::chmod(folder.c_str(), 01777);
    const std::string mine = dir.write("lock/" + lock.substr(lock.rfind('/') + 1), lockText(1));
    ::chmod(mine.c_str(), 0600);
    age(mine, 3600);
    const std::string pts = path, where = folder;
    const std::string outcome = testing::asUnprivileged([pts, where] {
        SerialLockFile lock;
        std::string heldBy;
        const auto taken = lock.take(pts, where, heldBy);
        return std::string(taken == SerialLockFile::Outcome::heldByOther ? "held: "
                                                                         : "not held: ") +
               heldBy;
    });
    EXPECT_EQ(outcome, "held: locked by another program");
    EXPECT_EQ(readAll(mine), lockText(1));
}

// Two openings of one device in this process: the second is refused by the
// device's exclusive use, and leaves the first one's lock in place.
TEST_F(LockedPort, ASecondOpeningInThisProcessLeavesTheFirstOnesLock) {
    OpenFailure why;
    auto first = open(why);
    ASSERT_NE(first, nullptr) << why.cause;
    EXPECT_EQ(open(why), nullptr);
    EXPECT_EQ(why.problem, OpenFailure::held);
    EXPECT_EQ(readAll(lock), lockText(getpid()));
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(lock));
}

// The lock is removed only while it is still this process's: one that
// another program has put in its place stays.
TEST_F(LockedPort, ALockReplacedMeanwhileIsNotRemoved) {
    OtherProcess other("cu");
    SerialLockFile held;
    std::string heldBy;
    ASSERT_EQ(held.take(path, folder, heldBy), SerialLockFile::Outcome::taken);
    ASSERT_EQ(std::filesystem::remove(lock), true);
    dir.write("lock/" + lock.substr(lock.rfind('/') + 1), lockText(other.pid()));
    held.release();
    EXPECT_EQ(readAll(lock), lockText(other.pid()));
}

// At the end: a lock naming this process goes (an earlier process of the
// same PID left it, and the opening found it in place); another's stays.
TEST_F(LockedPort, AtTheEndALockNamingThisProcessIsRemovedAndAnothersKept) {
    const std::string name = "lock/" + lock.substr(lock.rfind('/') + 1);
    dir.write(name, lockText(getpid()));
    OpenFailure why;
    auto device = open(why);
    ASSERT_NE(device, nullptr) << why.cause;
    device.reset();
    EXPECT_EQ(readAll(lock), lockText(getpid())) << "not made by this opening: left";
    removeLockOfThisProcess(lock);
    EXPECT_FALSE(std::filesystem::exists(lock));

    OtherProcess other("cu");
    dir.write(name, lockText(other.pid()));
    removeLockOfThisProcess(lock);
    EXPECT_EQ(readAll(lock), lockText(other.pid()));
}

// Without a folder to write in, the port is used without a lock file (and
// whatever is in an unwritable folder is not looked at).
TEST_F(LockedPort, WithoutAWritableFolderThePortIsUsedWithoutALock) {
    OpenFailure why;
    auto device = LinuxSerialDevice::open(path, 2400, why, dir / "no-such-folder");
    EXPECT_NE(device, nullptr) << why.cause;
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
    device.reset();

    OtherProcess other("minicom");
    dir.write("lock/" + lock.substr(lock.rfind('/') + 1), lockText(other.pid()));
    ::chmod(folder.c_str(), 0555);
    const std::string pts = path, readOnly = folder, writable = dir.folder("open", 0777);
    const std::string outcome = testing::asUnprivileged([pts, readOnly, writable] {
        std::string said;
        for (const std::string& where : {readOnly, writable}) {
            SerialLockFile lock;
            std::string heldBy;
            const auto taken = lock.take(pts, where, heldBy);
            said += std::string(taken == SerialLockFile::Outcome::notUsed ? "not used" : "used") +
                    (lock.held() ? " held" : "") + heldBy + "; ";
        }
        return said;
    });
    EXPECT_EQ(outcome, "not used; used held; ") << "the same user can lock in a writable folder";
}

}  // namespace
}  // namespace talvex
