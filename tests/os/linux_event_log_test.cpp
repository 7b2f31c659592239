// The event log file: appended to, never truncated, whole lines from two
// runs writing at once.
#include "os/linux_event_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace talvex {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LinuxEventLog, TwoRunsAppendWholeLinesToWhatWasThere) {
    char dir[] = "/tmp/talvex-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/talvex.log";
    std::ofstream(path) << "earlier line\n";

    std::string why;
    auto first = LinuxEventLog::open(path, why);
    auto second = LinuxEventLog::open(path, why);
    ASSERT_TRUE(first && second) << why;
    for (int i = 0; i < 3; ++i) {
        first->write({"call", {{"number", std::to_string(i)}}});
        second->write({"command", {{"text", "ATZ S0=0"}}});
    }
    first.reset();
    second.reset();

    std::istringstream lines(readAll(path));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "earlier line");
    for (int i = 0; i < 3; ++i) {
        std::getline(lines, line);
        EXPECT_TRUE(line.ends_with(" call number=" + std::to_string(i))) << line;
        std::getline(lines, line);
        EXPECT_TRUE(line.ends_with(" command text=\"ATZ S0=0\"")) << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;

    EXPECT_EQ(LinuxEventLog::open(std::string(dir) + "/no/such/folder.log", why), nullptr);
    EXPECT_EQ(why, std::string(dir) + "/no/such/folder.log: No such file or directory");
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace talvex
