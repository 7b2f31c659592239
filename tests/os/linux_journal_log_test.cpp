// The journal as the event log, against a datagram socket of the test's
// own: one entry a datagram, nothing waited for, entries that could not be
// sent counted and marked by a gap entry once one goes out again.
#include "os/linux_journal_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace talvex {
namespace {

using testing::ScratchDir;

// The journal's end: a datagram socket bound at a path.
class FakeJournal {
public:
    explicit FakeJournal(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
    }
    ~FakeJournal() { ::close(fd_); }
    // The entries sent so far, each datagram whole.
    std::vector<std::string> entries() {
        std::vector<std::string> got;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0) return got;
            got.emplace_back(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
};

std::string messageOf(const std::string& entry) {
    const auto end = entry.find('\n');
    return entry.starts_with("MESSAGE=") ? entry.substr(8, end - 8) : "";
}

TEST(LinuxJournalLog, EachEventIsOneEntryOfTheNativeProtocol) {
    ScratchDir dir;
    FakeJournal journal(dir / "socket");
    LinuxJournalLog log(dir / "socket");
    EXPECT_EQ(log.reachable(), "");
    log.write({"call", {{"number", "1"}}});
    log.write(
        {"device-error", {{"number", "68"}, {"device", "/dev/ttyS0"}, {"cause", "No such file"}}});
    const std::vector<std::string> entries = journal.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0],
              "MESSAGE=call number=1\nPRIORITY=6\nSYSLOG_IDENTIFIER=talvex\nTALVEX_EVENT=call\n"
              "TALVEX_NUMBER=1\n");
    EXPECT_EQ(messageOf(entries[1]),
              "device-error number=68 device=/dev/ttyS0 cause=\"No such file\"");
    EXPECT_NE(entries[1].find("\nPRIORITY=4\n"), std::string::npos);
    EXPECT_EQ(log.lossMessage(), "");
}

// No journal at the socket's path (none running, or not yet): the entries
// are lost and counted; once it is there a gap entry says how many.
TEST(LinuxJournalLog, AJournalThatCannotBeReachedCountsTheLostLines) {
    ScratchDir dir;
    LinuxJournalLog log(dir / "socket");
    EXPECT_EQ(log.reachable(), "No such file or directory");
    log.write({"start", {{"version", "D1.0"}}});
    log.write({"call", {{"number", "1"}}});
    EXPECT_EQ(log.linesLost(), 2);
    EXPECT_EQ(log.lossMessage(),
              "the journal (" + (dir / "socket") + ") lost 2 lines: No such file or directory");

    FakeJournal journal(dir / "socket");
    log.write({"call", {{"number", "2"}}});
    log.write({"call", {{"number", "3"}}});
    const std::vector<std::string> entries = journal.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(messageOf(entries[0]), "log-gap lost=2");
    EXPECT_NE(entries[0].find("\nPRIORITY=4\n"), std::string::npos);
    EXPECT_EQ(messageOf(entries[1]), "call number=2");
    EXPECT_EQ(messageOf(entries[2]), "call number=3");
    EXPECT_EQ(log.linesLost(), 2) << "the run's count stays for the exit";
}

// A journal that does not read (stuck, or slower than the program) fills
// its socket: the entries beyond are lost at once, never waited for.
TEST(LinuxJournalLog, AFullSocketLosesEntriesWithoutWaiting) {
    ScratchDir dir;
    FakeJournal journal(dir / "socket");
    const std::string path = dir / "socket";
    const auto lost = testing::withinTime<long>([path] {
        LinuxJournalLog log(path);
        for (int i = 0; i < 2000; ++i)
            log.write({"notify-output", {{"line", std::string(900, 'x')}}});
        return log.linesLost();
    });
    ASSERT_TRUE(lost.has_value()) << "a write waited for the journal";
    EXPECT_GT(*lost, 0);
    const auto taken = journal.entries().size();
    EXPECT_EQ(static_cast<long>(taken) + *lost, 2000);
}

}  // namespace
}  // namespace talvex
