// The event log in the systemd journal (--log journal): each event one
// entry, sent as one datagram of the journal's native protocol to its
// socket, or, when it is too large for one datagram, as a sealed memfd
// passed in one, as the journal's own library sends it.
//
// A journal that is slow to read (a burst of entries, a journal busy with
// its files) fills its socket's queue; an entry then waits for room, up to
// waitLimit. A journal that takes nothing for that long is stuck: the
// entries after it are not waited for until one goes in at once again, so
// that a stuck journal holds up the watch once, for a second. An entry
// that cannot get there (no journal running, a journal stuck) is lost and
// counted as the log file counts its lost lines: a "log-gap lost=N" entry
// goes first once one gets there again, and the run's count is said at the
// exit.
#pragma once

#include <sys/socket.h>

#include <string>

#include "os/linux_event_sink.h"

namespace talvex {

class LinuxJournalLog final : public EventSink {
public:
    static constexpr const char* defaultSocket = "/run/systemd/journal/socket";
    // How long an entry may wait for room in the journal's socket.
    static constexpr Micros waitLimit = 1'000'000;

    // The socket is the journal's; a test gives one of its own, and may
    // give a wait of its own. Throws std::runtime_error when not even a
    // socket of this process's own can be made.
    explicit LinuxJournalLog(std::string socketPath = defaultSocket, Micros waitFor = waitLimit);
    ~LinuxJournalLog() override;
    LinuxJournalLog(const LinuxJournalLog&) = delete;
    LinuxJournalLog& operator=(const LinuxJournalLog&) = delete;

    void write(const LogEvent& event) override;
    // "the journal (/run/systemd/journal/socket) lost 3 lines: No such file
    // or directory", with the reason of the latest failure.
    std::string lossMessage() const override;
    long linesLost() const { return lost_; }

    // Whether an entry can be sent now, for --check: empty when it can,
    // otherwise why not. Sends nothing.
    std::string reachable() const;
    const std::string& socketPath() const { return path_; }

private:
    // Empty when the entry went out whole, otherwise the reason.
    std::string send(const std::string& datagram);
    // The entry in a sealed memfd, the datagram carrying only that.
    std::string sendThroughMemfd(const std::string& datagram, msghdr message);
    // One datagram: at once, or after a wait for room unless the journal
    // is stuck. 0 or the errno.
    int transmit(const msghdr& message);

    int fd_ = -1;
    std::string path_;
    Micros waitFor_;
    bool stuck_ = false;  // an entry waited waitFor_ in vain, and none went in since
    long lost_ = 0;       // in the whole run
    long unsaid_ = 0;     // lost since the latest gap entry sent
    std::string cause_;
};

}  // namespace talvex
