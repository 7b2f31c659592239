// The event log file: appended to, never truncated, whole lines from two
// runs writing at once; a FIFO or a terminal that takes lines, and nothing
// that would make the open wait or the lines go where no log belongs; lines
// that could not be written counted and said, and a file moved away,
// deleted or truncated followed.
#include "os/linux_event_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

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

// The lines of a file without their time stamps ("call number=1"); a line
// without one (what a failed write left) as it is.
std::vector<std::string> events(const std::string& path) {
    std::vector<std::string> got;
    std::istringstream lines(readAll(path));
    std::string line;
    while (std::getline(lines, line)) {
        const bool stamped =
            line.size() > 26 && line[4] == '-' && line[10] == 'T' && line[25] == ' ';
        got.push_back(stamped ? line.substr(26) : line);
    }
    return got;
}

using Lines = std::vector<std::string>;

int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

LogEvent call(int number) { return {"call", {{"number", std::to_string(number)}}}; }

TEST(LinuxEventLog, NothingLostSaysNothing) {
    ScratchDir folder;
    std::string why;
    auto log = LinuxEventLog::open(folder / "talvex.log", why);
    ASSERT_TRUE(log) << why;
    log->write(call(1));
    EXPECT_EQ(log->linesLost(), 0);
    EXPECT_EQ(log->lossMessage(), "");
}

// Every write to /dev/full fails as a full disk's does. The log's own file
// is opened as usual, and its lines go to /dev/full instead.
TEST(LinuxEventLog, EveryLineToAFullDeviceIsCountedAsLost) {
    ScratchDir folder;
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    std::string why;
    auto log = LinuxEventLog::open(
        folder / "talvex.log", why,
        [full](int, const void* data, std::size_t size) { return ::write(full, data, size); });
    ASSERT_TRUE(log) << why;
    log->write(call(1));
    EXPECT_EQ(log->lossMessage(),
              "the log " + folder / "talvex.log" + " lost 1 line: No space left on device");
    log->write(call(2));
    log->write({"exit", {{"status", "0"}, {"why", "esc"}}});
    EXPECT_EQ(log->linesLost(), 3);
    EXPECT_EQ(log->lossMessage(),
              "the log " + folder / "talvex.log" + " lost 3 lines: No space left on device");
    EXPECT_EQ(readAll(folder / "talvex.log"), "");
    ::close(full);
}

// A disk with this many bytes of room left; writes past it fail as a full
// disk's do, after writing what fits.
struct Disk {
    long room = -1;  // no limit
    LinuxEventLog::WriteCall writer() {
        return [this](int fd, const void* data, std::size_t size) -> ssize_t {
            if (room == 0 && size > 0) {
                errno = ENOSPC;
                return -1;
            }
            if (room > 0) size = std::min(size, static_cast<std::size_t>(room));
            const ssize_t n = ::write(fd, data, size);
            if (n > 0 && room > 0) room -= n;
            return n;
        };
    }
};

TEST(LinuxEventLog, OnceWritingWorksAgainTheGapIsWrittenFirstAndTheExitCountsEveryLostLine) {
    ScratchDir folder;
    const std::string path = folder / "talvex.log";
    Disk disk;
    std::string why;
    auto log = LinuxEventLog::open(path, why, disk.writer());
    ASSERT_TRUE(log) << why;

    log->write(call(1));
    disk.room = 0;
    log->write(call(2));
    log->write(call(3));
    EXPECT_EQ(events(path), (Lines{"call number=1"}));
    disk.room = -1;
    log->write(call(4));
    log->write(call(5));
    EXPECT_EQ(events(path),
              (Lines{"call number=1", "log-gap lost=2", "call number=4", "call number=5"}));

    // Room for a piece of a line only: the piece stays, the line is lost,
    // and what is written next starts a line of its own.
    disk.room = 10;
    log->write(call(6));
    disk.room = -1;
    log->write(call(7));
    const Lines after = events(path);
    ASSERT_EQ(after.size(), 7u);
    EXPECT_EQ(after[4].size(), 10u) << after[4];
    EXPECT_EQ(Lines(after.begin() + 5, after.end()), (Lines{"log-gap lost=1", "call number=7"}));

    EXPECT_EQ(log->linesLost(), 3);
    EXPECT_EQ(log->lossMessage(), "the log " + path + " lost 3 lines: No space left on device");
}

TEST(LinuxEventLog, AGapLineThatFailsToGoInIsCountedOnce) {
    ScratchDir folder;
    const std::string path = folder / "talvex.log";
    Disk disk;
    std::string why;
    auto log = LinuxEventLog::open(path, why, disk.writer());
    ASSERT_TRUE(log) << why;
    disk.room = 0;
    log->write(call(1));
    log->write(call(2));
    // The gap line goes in whole, the line after it does not.
    const long gapLine = 26 + std::string("log-gap lost=2\n").size();
    disk.room = gapLine + 5;
    log->write(call(3));
    disk.room = -1;
    log->write(call(4));

    const Lines got = events(path);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "log-gap lost=2");
    EXPECT_EQ(got[1].size(), 5u) << got[1];
    EXPECT_EQ(Lines(got.begin() + 2, got.end()), (Lines{"log-gap lost=1", "call number=4"}));
    EXPECT_EQ(log->linesLost(), 3);
}

struct Rotation {
    const char* what;
    std::function<void(const std::string& path)> act;
    Lines atPath;       // after one line before and two after
    Lines movedAway;    // what path.1 holds then, if anything
    bool madeByTheLog;  // the file at the path, as the log opens it
};

void PrintTo(const Rotation& r, std::ostream* os) { *os << r.what; }

class LogRotated : public ::testing::TestWithParam<Rotation> {};

TEST_P(LogRotated, TheNextLineGoesToTheFileThePathNamesNow) {
    const Rotation& r = GetParam();
    ScratchDir folder;
    const std::string path = folder / "talvex.log";
    std::string why;
    auto log = LinuxEventLog::open(path, why);
    ASSERT_TRUE(log) << why;
    log->write(call(1));
    const int descriptors = openDescriptors();

    r.act(path);
    log->write(call(2));
    log->write(call(3));

    EXPECT_EQ(events(path), r.atPath);
    EXPECT_EQ(events(path + ".1"), r.movedAway);
    EXPECT_EQ(openDescriptors(), descriptors) << "the file let go of is closed";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    if (r.madeByTheLog) {
        EXPECT_EQ(st.st_mode & 0777, 0640 & ~mask) << "made as at the start";
    }
    EXPECT_EQ(log->linesLost(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LogRotated,
    ::testing::Values(Rotation{"RenamedAndMadeAnew",
                               [](const std::string& p) {
                                   ASSERT_EQ(rename(p.c_str(), (p + ".1").c_str()), 0);
                                   std::ofstream(p) << "made by the rotation\n";
                               },
                               {"made by the rotation", "call number=2", "call number=3"},
                               {"call number=1"},
                               false},
                      Rotation{"RenamedOnly",
                               [](const std::string& p) {
                                   ASSERT_EQ(rename(p.c_str(), (p + ".1").c_str()), 0);
                               },
                               {"call number=2", "call number=3"},
                               {"call number=1"},
                               true},
                      Rotation{"Deleted",
                               [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); },
                               {"call number=2", "call number=3"},
                               {},
                               true},
                      // Copied, then cut to nothing in place: with O_APPEND the next line
                      // lands at the new end, not after a hole where the old lines were.
                      Rotation{"CopiedAndTruncated",
                               [](const std::string& p) {
                                   std::ofstream(p + ".1") << readAll(p);
                                   ASSERT_EQ(truncate(p.c_str(), 0), 0);
                               },
                               {"call number=2", "call number=3"},
                               {"call number=1"},
                               true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(LinuxEventLog, AFolderThatIsGoneLosesTheLinesUntilItIsBack) {
    ScratchDir folder;
    const std::string dir = folder.folder("logs");
    const std::string path = dir + "/talvex.log";
    std::string why;
    auto log = LinuxEventLog::open(path, why);
    ASSERT_TRUE(log) << why;
    log->write(call(1));
    std::filesystem::remove_all(dir);
    log->write(call(2));
    EXPECT_EQ(log->lossMessage(), "the log " + path + " lost 1 line: No such file or directory");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    log->write(call(3));
    EXPECT_EQ(events(path), (Lines{"log-gap lost=1", "call number=3"}));
    EXPECT_EQ(log->lossMessage(), "the log " + path + " lost 1 line: No such file or directory")
        << "said at the exit although writing worked again";
}

// The path opened anew is held to what the start allows, and not waited on.
TEST(LinuxEventLog, APathThatNowNamesAFifoWithNoReaderLosesTheLineWithoutWaiting) {
    ScratchDir folder;
    const std::string path = folder / "talvex.log";
    std::string why;
    auto log = LinuxEventLog::open(path, why);
    ASSERT_TRUE(log) << why;
    ASSERT_EQ(unlink(path.c_str()), 0);
    folder.fifo("talvex.log");
    const auto said = withinTime<std::string>([&log] {
        log->write(call(1));
        return log->lossMessage();
    });
    ASSERT_TRUE(said) << "the write waited for a reader";
    EXPECT_EQ(*said, "the log " + path + " lost 1 line: is a FIFO with no reader");
}

}  // namespace
}  // namespace talvex
