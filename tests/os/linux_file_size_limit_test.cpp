// A file-size limit (ulimit -f) reached by the event log: the write fails
// and the line is counted as lost, as on a full disk, instead of the
// program being killed by SIGXFSZ in the middle of a watch.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "os/linux_event_log.h"
#include "os/linux_signals.h"

namespace talvex {
namespace {

TEST(FileSizeLimit, ALogPastTheLimitLosesLinesButTheProgramLivesOn) {
    const std::string dir =
        std::filesystem::temp_directory_path() / ("talvex-fsize-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/talvex.log";
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SignalWatch signals;
        rlimit small{200, 200};
        setrlimit(RLIMIT_FSIZE, &small);
        std::string why;
        auto log = LinuxEventLog::open(path, why);
        if (!log) _exit(3);
        for (int i = 0; i < 20; ++i) log->write({"call", {{"number", std::to_string(i)}}});
        _exit(log->linesLost() > 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the log did not open, 4: no line counted as lost";
}

}  // namespace
}  // namespace talvex
