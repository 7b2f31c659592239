// The event log in the systemd journal (--log journal): each event one
// entry, sent as one datagram of the journal's native protocol to its
// socket. Nothing waits: a journal that cannot be reached (none running, a
// full socket) loses the entry, which is counted as the log file counts its
// lost lines: a "log-gap lost=N" entry goes first once one gets there
// again, and the run's count is said at the exit.
#pragma once

#include <string>

#include "os/linux_event_sink.h"

namespace talvex {

class LinuxJournalLog final : public EventSink {
public:
    static constexpr const char* defaultSocket = "/run/systemd/journal/socket";

    // The socket is the journal's; a test gives one of its own. Throws
    // std::runtime_error when not even a socket of this process's own can
    // be made.
    explicit LinuxJournalLog(std::string socketPath = defaultSocket);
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
    // Empty when the datagram went out whole, otherwise the reason.
    std::string send(const std::string& datagram);

    int fd_ = -1;
    std::string path_;
    long lost_ = 0;    // in the whole run
    long unsaid_ = 0;  // lost since the latest gap entry sent
    std::string cause_;
};

}  // namespace talvex
