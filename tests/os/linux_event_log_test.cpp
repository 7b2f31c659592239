// The event log file: appended to, never truncated, whole lines from two
// runs writing at once; a FIFO or a terminal that takes lines, and nothing
// that would make the open wait or the lines go where no log belongs.
#include "os/linux_event_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "scratch_dir.h"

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

using testing::ScratchDir;
using testing::withinTime;

// The log at path, or null with why; the open must not wait.
std::unique_ptr<LinuxEventLog> openWithin(const std::string& path, std::string& why) {
    auto got = withinTime<std::pair<LinuxEventLog*, std::string>>([path] {
        std::string why;
        return std::make_pair(LinuxEventLog::open(path, why).release(), why);
    });
    if (!got) {
        ADD_FAILURE() << path << ": the open did not return";
        return nullptr;
    }
    why = got->second;
    return std::unique_ptr<LinuxEventLog>(got->first);
}

TEST(LinuxEventLog, AFifoOrATerminalTakesTheLinesWhenSomethingReadsThem) {
    ScratchDir dir;
    const std::string fifo = dir.fifo("log.fifo");
    std::string why;
    EXPECT_EQ(openWithin(fifo, why), nullptr);
    EXPECT_EQ(why, fifo + ": is a FIFO with no reader");

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto log = openWithin(fifo, why);
    ASSERT_NE(log, nullptr) << why;
    log->write({"call", {{"number", "1"}}});
    char line[200];
    const ssize_t n = ::read(reader, line, sizeof line);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(std::string(line, n).ends_with(" call number=1\n")) << std::string(line, n);
    ::close(reader);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    EXPECT_NE(openWithin(ptsname(master), why), nullptr) << why;
    ::close(master);
    EXPECT_NE(openWithin("/dev/null", why), nullptr) << why;
}

TEST(LinuxEventLog, RefusesWhatIsNeitherAFileNorAFifoNorATerminal) {
    ScratchDir dir;
    struct Case {
        std::string path;
        std::string why;
    };
    std::vector<Case> cases = {
        {dir.socket("log.socket"), "is not a regular file, a FIFO or a terminal (a socket)"},
        {"/dev/zero", "is not a regular file, a FIFO or a terminal (a character device)"},
        {dir.link("to-zero", "/dev/zero"),
         "is not a regular file, a FIFO or a terminal (a character device)"},
    };
    // A node of the first loop device: never opened, so never written to.
    if (auto disk = dir.device("disk", S_IFBLK, 7, 0))
        cases.push_back({*disk, "is not a regular file, a FIFO or a terminal (a block device)"});
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(openWithin(c.path, why), nullptr) << c.path;
        EXPECT_EQ(why, c.path + ": " + c.why);
    }
}

}  // namespace
}  // namespace talvex
