// The lock a watch holds on its state file: another process sees who holds
// it and since when, a second taker is told the holder's PID, and the lock
// goes with the process however it ends (kill -9 included).
#include "os/linux_run_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scratch_dir.h"

namespace talvex::testing {
namespace {

// A process that takes the lock (begun at 1798000000 UTC), says its alarm
// times, tells the test through a pipe, and waits to be killed.
pid_t holderProcess(const std::string& state) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        RunLock lock;
        const bool taken = lock.take(state, 1798000000).empty();
        if (taken) lock.describe("07:30", "19:00");
        const char said = taken ? 'y' : 'n';
        if (::write(ready[1], &said, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    const bool told = ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
    return told ? pid : -1;
}

TEST(RunLock, NamesItsHolderToOtherProcessesUntilTheHolderEnds) {
    ScratchDir dir;
    const std::string state = dir / "tty8.state";
    EXPECT_FALSE(runLockHolder(state)) << "no lock file yet";

    const pid_t holder = holderProcess(state);
    ASSERT_GT(holder, 0);
    const auto seen = runLockHolder(state);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->pid, holder);
    EXPECT_EQ(seen->sinceUtc, 1798000000);
    EXPECT_EQ(seen->alarm1, "07:30");
    EXPECT_EQ(seen->alarm2, "19:00");

    // A second watch on the same file is told who has it, and takes nothing.
    RunLock second;
    EXPECT_EQ(second.take(state, 1798000100), "held by PID " + std::to_string(holder));

    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_FALSE(runLockHolder(state)) << "the lock went with its holder";
    // The lock file stays; what it says is not taken for a holder.
    EXPECT_EQ(::access(runLockPath(state).c_str(), F_OK), 0);
    EXPECT_EQ(second.take(state, 1798000200), "");
}

}  // namespace
}  // namespace talvex::testing
