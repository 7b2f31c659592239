// The simulator's end of the serial line: a pseudo-terminal master, a symlink
// to its slave for the program to open, and a watch that tells when the
// program opens the slave.
#pragma once

#include <string>
#include <string_view>

namespace modemsim {

class PtyLine {
public:
    explicit PtyLine(std::string linkPath) : link_(std::move(linkPath)) {}
    ~PtyLine() { close(); }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // A fresh pty in raw mode, with the link pointing at its slave. A fresh
    // one each time, so that nothing the last user left on the slave (its
    // termios, its exclusive-use flag) carries over.
    bool open(std::string& error);
    // Closes the master and removes the link if it still points at us.
    void close();

    bool isOpen() const { return master_ >= 0; }
    int fd() const { return master_; }
    int watchFd() const { return watch_; }
    const std::string& slavePath() const { return slave_; }

    enum class Read { data, nothing, closed };
    // Reads what the program wrote; closed once no process holds the slave.
    Read read(std::string& out);
    // Writes without blocking; returns how many bytes the pty took.
    std::size_t write(std::string_view bytes);
    // Drains the watch; true if the slave was opened since the last call.
    bool takeOpened();

private:
    bool placeLink(std::string& error);

    std::string link_;
    std::string slave_;
    int master_ = -1;
    int watch_ = -1;
};

}  // namespace modemsim
