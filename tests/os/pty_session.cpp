#include "os/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace talvex::testing {

namespace {

int reportWrite = -1;
constexpr int hangGuardSeconds = 30;
constexpr int readGuardMs = 10'000;

}  // namespace

PtySession::PtySession(int rows, int cols, std::function<int()> body) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    // The child waits until the test has read the fresh terminal's
    // settings, so that "before" is before the body changed them.
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        close(report[0]);
        close(report[1]);
        return;
    }
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    // The child gets a copy of every stdio buffer: whatever the test binary
    // has not written yet (much of it, when its output goes to a pipe or a
    // file) would also come out on the child's terminal when the child
    // leaves through exit().
    std::fflush(nullptr);
    child_ = forkpty(&master_, nullptr, nullptr, &size);
    if (child_ == 0) {
        close(report[0]);
        close(go[1]);
        char byte = 0;
        while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        close(go[0]);
        reportWrite = report[1];
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        alarm(hangGuardSeconds);
        _exit(body());
    }
    close(report[1]);
    reportRead_ = report[0];
    close(go[0]);
    if (master_ >= 0) tcgetattr(master_, &initial_);
    const char byte = 1;
    while (write(go[1], &byte, 1) < 0 && errno == EINTR) {
    }
    close(go[1]);
}

PtySession::~PtySession() {
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (reportRead_ >= 0) close(reportRead_);
}

bool PtySession::readSome(int timeoutMs) {
    if (master_ < 0) return false;
    pollfd in{master_, POLLIN, 0};
    if (poll(&in, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO: the child has closed the terminal
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool PtySession::expect(const std::string& needle) {
    for (;;) {
        const std::size_t at = output_.find(needle, seen_);
        if (at != std::string::npos) {
            seen_ = at + needle.size();
            return true;
        }
        if (!readSome(readGuardMs)) return false;
    }
}

bool PtySession::answerKeyboardQuery(bool kitty) {
    if (!expect("\x1b[?u\x1b[c")) return false;
    type(kitty ? "\x1b[?0u\x1b[?62;22c" : "\x1b[?64;1;2;6;22c");
    return true;
}

void PtySession::type(const std::string& bytes) {
    if (master_ < 0) return;
    [[maybe_unused]] ssize_t n = write(master_, bytes.data(), bytes.size());
}

void PtySession::resize(int rows, int cols) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH
}

void PtySession::signal(int sig) {
    // Never kill(-1, ...): with no child (not started, or already reaped)
    // that would signal every process there is.
    if (child_ > 0) kill(child_, sig);
}

termios PtySession::settings() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
}

void PtySession::hangUp() {
    close(master_);
    master_ = -1;
}

int PtySession::finish() {
    while (readSome(readGuardMs)) {
    }
    int status = -1;
    if (child_ > 0 && waitpid(child_, &status, 0) == child_) child_ = -1;
    char buffer[4096];
    ssize_t n;
    while ((n = read(reportRead_, buffer, sizeof buffer)) > 0)
        report_.append(buffer, static_cast<std::size_t>(n));
    return status;
}

void PtySession::reportLine(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = write(reportWrite, text.data(), text.size());
}

}  // namespace talvex::testing
