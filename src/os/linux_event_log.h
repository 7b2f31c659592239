// The event log file: opened for appending only, one write(2) per line, so
// the lines of two runs never interleave and a killed program loses at most
// the line it was writing.
#pragma once

#include <memory>
#include <string>

#include "seam/platform.h"

namespace talvex {

class LinuxEventLog {
public:
    // Null with why set ("settings.log: Permission denied") when the file
    // cannot be opened for appending, without waiting: a FIFO that nothing
    // reads is refused ("log.fifo: is a FIFO with no reader"), and so is
    // anything but a regular file, a FIFO, a terminal or /dev/null ("is not
    // a regular file, a FIFO or a terminal (a block device)").
    static std::unique_ptr<LinuxEventLog> open(const std::string& path, std::string& why);
    ~LinuxEventLog();
    LinuxEventLog(const LinuxEventLog&) = delete;
    LinuxEventLog& operator=(const LinuxEventLog&) = delete;

    // Stamps the event with the local time and appends its line. A failed
    // write is dropped: the log never stops the program.
    void write(const LogEvent& event);

private:
    explicit LinuxEventLog(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace talvex
