/*
 * Turns keystrokes or whole input lines into control command strings, and prints event text to
 * stdout when a summary is wanted and stdout is a terminal. The constructor picks the input mode
 * once from what stdin is, and readCommands switches input off for good at end of input or on a
 * read error. Terminal settings changed at construction are put back by the destructor.
 */
#include "console.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "control.h"

namespace modemsim {

Console::Console(bool summary) {
    summary_ = summary && isatty(STDOUT_FILENO) != 0;
    if (isatty(STDIN_FILENO) != 0) {
        // A job in the background must not touch the terminal: reading it or
        // changing its mode would stop the simulator (SIGTTIN, SIGTTOU).
        if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios t = saved_;
        // Without ICANON a key arrives at once instead of after Enter, and without ECHO it does
        // not show up among the summary lines.
        t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) restore_ = true;
        mode_ = Mode::keys;
        if (summary_) say(kKeyHelp);
    } else {
        mode_ = Mode::lines;
    }
}

Console::~Console() {
    if (restore_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void Console::say(std::string_view text) {
    if (!summary_) return;
    fwrite(text.data(), 1, text.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

std::vector<std::string> Console::readCommands(const Quirks& q, const FarEnd& farEnd) {
    std::vector<std::string> commands;
    char buf[512];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return commands;
    if (n <= 0) {
        mode_ = Mode::none;
        return commands;
    }
    if (mode_ == Mode::keys) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == 'h' || buf[i] == '?') {
                say(kKeyHelp);
                continue;
            }
            std::string c = commandForKey(buf[i], q, farEnd);
            if (!c.empty()) commands.push_back(c);
        }
        return commands;
    }
    // A read may end in the middle of a line, so the tail waits here: "ring\nfl" gives "ring" now
    // and keeps "fl" for the next read.
    pending_.append(buf, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = pending_.find('\n')) != std::string::npos;) {
        commands.push_back(pending_.substr(0, eol));
        pending_.erase(0, eol + 1);
    }
    return commands;
}

}  // namespace modemsim
