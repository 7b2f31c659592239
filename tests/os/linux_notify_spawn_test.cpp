// The leader of a notify program's run, started from a thread of the
// watcher: the kernel tells it when that thread ends, though the watcher
// lives on, and the run must not be ended for that.
#include "os/linux_notify_spawn.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "scratch_dir.h"

namespace talvex {
namespace {

using testing::ScratchDir;

TEST(NotifySpawn, TheEndOfTheThreadThatStartedARunIsNotTheWatchersEnd) {
    ScratchDir dir;
    const std::string go = dir / "go";
    // Runs until the test lets it end, then ends with a status of its own.
    const std::string body = "while [ ! -e '" + go + "' ]; do sleep 0.01; done; exit 7";
    const char* argv[] = {"sh", "-c", body.c_str(), nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
    NotifySpawn spawn{.path = "/bin/sh",
                      .argv = const_cast<char* const*>(argv),
                      .envp = const_cast<char* const*>(envp),
                      .killAfter = 200'000};
    pid_t leader = -1;
    int error = -1;
    long starter = 0;
    std::thread([&] {
        starter = ::syscall(SYS_gettid);
        error = spawnNotifyProgram(spawn, leader);
    }).join();
    ASSERT_EQ(error, 0);
    // The thread is gone from /proc only once the kernel has told its
    // children (the leader) of its end.
    const std::string task = "/proc/self/task/" + std::to_string(starter);
    ASSERT_TRUE(testing::withinTime<bool>([task] {
                    while (::access(task.c_str(), F_OK) == 0) ::usleep(1000);
                    return true;
                }).value_or(false))
        << "the thread never ended";
    std::ofstream(go).put('\n');
    int status = 0;
    ASSERT_EQ(::waitpid(leader, &status, 0), leader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7)
        << "the run was ended as if the watcher were gone: " << status;
}

}  // namespace
}  // namespace talvex
