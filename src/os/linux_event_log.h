// The event log file: opened for appending only, one write(2) per line, so
// the lines of two runs never interleave and a killed program loses at most
// the line it was writing.
//
// A line that cannot be written (a full disk, a folder that is gone) is
// counted; once writing works again a "log-gap lost=N" line goes first, and
// the run's count is said at the exit. Before each line the path is looked
// at: when it no longer names the open file (moved away or deleted, as a
// log rotation does), the path is opened anew and the line goes there.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "os/linux_event_sink.h"
#include "seam/platform.h"

namespace talvex {

class LinuxEventLog final : public EventSink {
public:
    // How a line reaches the file: write(2), or a stand-in in a test.
    using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

    // Null with why set ("settings.log: Permission denied") when the file
    // cannot be opened for appending, without waiting: a FIFO that nothing
    // reads is refused ("log.fifo: is a FIFO with no reader"), and so is
    // anything but a regular file, a FIFO, a terminal or /dev/null ("is not
    // a regular file, a FIFO or a terminal (a block device)").
    static std::unique_ptr<LinuxEventLog> open(const std::string& path, std::string& why,
                                               WriteCall writeCall = ::write);
    ~LinuxEventLog() override;
    LinuxEventLog(const LinuxEventLog&) = delete;
    LinuxEventLog& operator=(const LinuxEventLog&) = delete;

    // Stamps the event with the local time and appends its line. A failed
    // write is counted, never retried: the log never stops the program.
    void write(const LogEvent& event) override;

    // The lines of this run that did not reach the file.
    long linesLost() const { return lost_; }
    // "the log talvex.log lost 3 lines: No space left on device", with the
    // reason of the latest failure; empty when no line was lost.
    std::string lossMessage() const override;

private:
    LinuxEventLog(int fd, std::string path, WriteCall writeCall)
        : fd_(fd), path_(std::move(path)), writeCall_(std::move(writeCall)) {}
    // The descriptor of the file the path names now, opened anew when it is
    // another file than the open one; false with why set when the path
    // cannot be opened (or names what a log may not be).
    bool followPath(std::string& why);
    // How much of text went in; why set when not all of it did.
    std::size_t writeAll(const std::string& text, std::string& why);

    int fd_;
    std::string path_;
    WriteCall writeCall_;
    long lost_ = 0;            // in the whole run
    long unsaid_ = 0;          // lost since the latest gap line written
    bool brokenLine_ = false;  // a failed write left a piece of a line
    std::string cause_;        // of the latest failure
};

}  // namespace talvex
