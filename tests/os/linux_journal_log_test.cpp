// The journal as the event log, against a datagram socket of the test's
// own: one entry a datagram (a large one in a sealed memfd), a full socket
// waited for within a bound, entries that could not be sent counted and
// marked by a gap entry once one goes out again.
#include "os/linux_journal_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "text/journal_entry.h"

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
    int fd() const { return fd_; }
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

// A journal slower than a burst of entries (a notify program's hundred
// lines at once): its queue of ten fills, and each entry waits for room.
// Nothing is lost, and the order holds.
TEST(LinuxJournalLog, ABurstIntoAJournalThatReadsSlowlyLosesNothing) {
    ScratchDir dir;
    FakeJournal journal(dir / "socket");
    constexpr int burst = 150;
    std::vector<std::string> got;
    std::atomic<bool> written{false};
    std::thread reader([&] {
        // One entry each two milliseconds, until the burst is in and read.
        char buffer[65536];
        for (;;) {
            pollfd in{journal.fd(), POLLIN, 0};
            if (::poll(&in, 1, 2) == 0) {
                if (written) return;
                continue;
            }
            const ssize_t n = ::recv(journal.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) got.emplace_back(buffer, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the journal's pace
        }
    });
    LinuxJournalLog log(dir / "socket");
    for (int i = 0; i < burst; ++i)
        log.write({"notify-output", {{"line", std::to_string(i)}, {"event", "call"}}});
    written = true;
    reader.join();
    EXPECT_EQ(log.linesLost(), 0) << log.lossMessage();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(burst));
    for (int i = 0; i < burst; ++i)
        EXPECT_EQ(messageOf(got[i]), "notify-output line=" + std::to_string(i) + " event=call");
}

// A journal that does not read at all is stuck: the first entry that
// finds its queue full waits the bound, the ones after it are lost at
// once, until one goes in again without waiting; a gap entry then says
// how many were lost.
TEST(LinuxJournalLog, AStuckJournalHoldsUpTheWatchOnceAndTheLossIsCounted) {
    ScratchDir dir;
    FakeJournal journal(dir / "socket");
    const std::string path = dir / "socket";
    constexpr Micros bound = 100'000;
    auto log = std::make_shared<LinuxJournalLog>(path, bound);
    // Two thousand entries, each of which waited the bound, would take 200 s.
    const auto lost = testing::withinTime<long>([log] {
        for (int i = 0; i < 2000; ++i)
            log->write({"notify-output", {{"line", std::string(900, 'x')}}});
        return log->linesLost();
    });
    ASSERT_TRUE(lost.has_value()) << "each entry waited for a stuck journal";
    EXPECT_GT(*lost, 0);
    EXPECT_EQ(static_cast<long>(journal.entries().size()) + *lost, 2000);
    EXPECT_EQ(log->lossMessage(), "the journal (" + path + ") lost " + std::to_string(*lost) +
                                      " lines: its socket stayed full for 100 ms");

    log->write({"call", {{"number", "1"}}});
    const std::vector<std::string> entries = journal.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(messageOf(entries[0]), "log-gap lost=" + std::to_string(*lost));
    EXPECT_EQ(messageOf(entries[1]), "call number=1");
}

// An entry larger than a datagram can be goes as the journal's own library
// sends it: an empty datagram with one sealed memfd that holds the entry.
TEST(LinuxJournalLog, AnEntryTooLargeForADatagramGoesInASealedMemfd) {
    ScratchDir dir;
    FakeJournal journal(dir / "socket");
    LinuxJournalLog log(dir / "socket");
    const LogEvent large{"notify-output", {{"line", std::string(300'000, 'y')}, {"event", "call"}}};
    log.write(large);
    log.write({"call", {{"number", "2"}}});
    EXPECT_EQ(log.linesLost(), 0) << log.lossMessage();

    char payload[16];
    iovec item{payload, sizeof payload};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &item;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(journal.fd(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    ASSERT_EQ(n, 0) << "the datagram carries no entry of its own";
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    ASSERT_NE(rights, nullptr);
    ASSERT_EQ(rights->cmsg_type, SCM_RIGHTS);
    int memfd = -1;
    std::memcpy(&memfd, CMSG_DATA(rights), sizeof memfd);
    EXPECT_EQ(::fcntl(memfd, F_GET_SEALS),
              F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    std::string entry;
    char buffer[65536];
    ssize_t got;
    while ((got = ::pread(memfd, buffer, sizeof buffer, static_cast<off_t>(entry.size()))) > 0)
        entry.append(buffer, static_cast<std::size_t>(got));
    ::close(memfd);
    EXPECT_EQ(entry, journalDatagram(large));

    const std::vector<std::string> rest = journal.entries();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(messageOf(rest[0]), "call number=2");
}

}  // namespace
}  // namespace talvex
