#include "os/linux_terminal.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <stdexcept>
#include <string>

#include "os/linux_clock.h"
#include "os/linux_signals.h"
#include "os/linux_write.h"

namespace talvex {

namespace {

// The locale's character set, looked at once and then put back, so that the
// rest of the program keeps running in the "C" locale.
bool localeIsUtf8() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string before = current != nullptr ? current : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset != nullptr &&
               (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    }
    std::setlocale(LC_CTYPE, before.c_str());
    return utf8;
}

int setAttributes(int fd, int when, const termios& t) {
    int result;
    do {
        result = tcsetattr(fd, when, &t);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

LinuxTerminal::LinuxTerminal(int inFd, int outFd) : in_(inFd), out_(outFd), vt_(inFd) {
    if (!isatty(in_) || tcgetattr(in_, &saved_) != 0) {
        throw std::runtime_error(
            "standard input is not a terminal; TALVEX needs one of at "
            "least 80 x 25 characters");
    }
    utf8_ = localeIsUtf8();
    armEmergency();
    if (!enterRaw()) {
        const int error = errno;
        disarmTerminalRestore();
        restored_ = true;
        throw std::runtime_error(std::string("cannot set up the terminal: ") +
                                 std::strerror(error));
    }
}

LinuxTerminal::~LinuxTerminal() { restore(PromptPlace::belowFrame); }

bool LinuxTerminal::enterRaw() {
    if (restored_) return false;
    termios raw = saved_;
    cfmakeraw(&raw);
    // Non-blocking reads without touching the file's flags, which the shell
    // shares: only read after poll() says there is input.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    return setAttributes(in_, TCSANOW, raw) == 0;
}

std::string LinuxTerminal::restoreText(PromptPlace place) const {
    std::string text;
    if (kittyPushed_) text += "\x1b[<u";
    text += "\x1b[0m\x1b[?25h";
    if (place == PromptPlace::belowFrame && !frameShown_) place = PromptPlace::newLine;
    if (place == PromptPlace::belowFrame) text += "\x1b[23;1H\r\n";
    if (place == PromptPlace::newLine) text += "\r\n";
    return text;
}

void LinuxTerminal::frameShown() {
    if (frameShown_ || restored_) return;
    frameShown_ = true;
    armEmergency();
}

void LinuxTerminal::armEmergency() const {
    // A signal may come with the cursor anywhere; before any frame it is
    // still where the shell left it.
    const PromptPlace place = frameShown_ ? PromptPlace::belowFrame : PromptPlace::asIs;
    armTerminalRestore(in_, out_, saved_, restoreText(place), vt_.present());
}

void LinuxTerminal::write(std::string_view bytes) {
    if (outputGone_ || bytes.empty()) return;
    // Output left non-blocking by someone else: wait for room a few times.
    const int error = writeFully(out_, bytes.data(), bytes.size(), 5, 1000);
    if (error == EIO || error == EPIPE) outputGone_ = true;
}

bool LinuxTerminal::size(int& rows, int& cols) const {
    winsize ws{};
    if (ioctl(in_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    rows = ws.ws_row;
    cols = ws.ws_col;
    return true;
}

std::size_t LinuxTerminal::read(char* buffer, std::size_t max, short revents) {
    if (inputGone_) return 0;
    const ssize_t n = ::read(in_, buffer, max);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    // Nothing to read although poll() said there was, or EIO: hung up.
    if (n < 0 || (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) inputGone_ = true;
    return 0;
}

void takeTerminalReplies(std::string& input, bool& flagsReply, bool& attributesReply) {
    std::size_t from = 0;
    while (true) {
        const std::size_t start = input.find("\x1b[?", from);
        if (start == std::string::npos) return;
        std::size_t final = start + 3;
        while (final < input.size() &&
               ((input[final] >= '0' && input[final] <= '9') || input[final] == ';'))
            ++final;
        if (final == input.size()) return;  // unfinished: the rest is still coming
        if (input[final] == 'u') {
            flagsReply = true;
        } else if (input[final] == 'c') {
            attributesReply = true;
        } else {
            from = final;
            continue;
        }
        input.erase(start, final + 1 - start);
        from = start;
    }
}

std::string LinuxTerminal::enableKittyKeyboard(int timeoutMs) {
    // The flags query first, then the primary device attributes, which every
    // terminal answers: a flags reply before it means the protocol is there.
    write("\x1b[?u\x1b[c");
    std::string input;
    bool flagsReply = false;
    bool attributesReply = false;
    const Micros end = monotonicMicros() + Micros{timeoutMs} * 1000;
    while (!attributesReply && !inputGone_) {
        const Micros left = end - monotonicMicros();
        if (left <= 0) break;
        pollfd in{in_, POLLIN, 0};
        if (poll(&in, 1, static_cast<int>((left + 999) / 1000)) <= 0) continue;
        char buffer[256];
        input.append(buffer, read(buffer, sizeof buffer, in.revents));
        takeTerminalReplies(input, flagsReply, attributesReply);
    }
    if (flagsReply && attributesReply) {
        write("\x1b[>1u");
        kittyPushed_ = true;
        armEmergency();
    }
    return input;
}

void LinuxTerminal::restore(PromptPlace place) {
    if (restored_) return;
    restored_ = true;
    const std::string text = restoreText(place);
    write(text);
    vt_.tone(0);
    setAttributes(in_, TCSAFLUSH, saved_);
    disarmTerminalRestore();
}

}  // namespace talvex
