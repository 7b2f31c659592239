/*
 * Runs the simulator's side of a pseudo-terminal. open() sets up the master, its watch and the
 * link in that order, so the path is published last, when what lies behind it is ready; close()
 * undoes all three and is also open()'s way out after a failed link. Reads and writes do not
 * block, and the caller polls fd() and watchFd() to know when to call read() and takeOpened().
 */
#include "pty_line.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace modemsim {

bool PtyLine::open(std::string& error) {
    close();
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + strerror(errno);
        if (m >= 0) ::close(m);
        return false;
    }
    char name[PATH_MAX];
    if (ptsname_r(m, name, sizeof name) != 0) {
        error = std::string("ptsname: ") + strerror(errno);
        ::close(m);
        return false;
    }
    // Terminal settings asked of the master act on the slave: raw, so that
    // neither side sees its own bytes echoed or CRs turned into LFs.
    termios t{};
    if (tcgetattr(m, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(m, TCSANOW, &t);
    }
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    fcntl(m, F_SETFD, FD_CLOEXEC);
    // Stored before placeLink(), which reads slave_, and so that close() can release them if it
    // fails.
    master_ = m;
    slave_ = name;
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Watching starts before the link points here, so an open through it is not missed.
    if (watch_ >= 0) inotify_add_watch(watch_, name, IN_OPEN);
    if (!placeLink(error)) {
        close();
        return false;
    }
    return true;
}

bool PtyLine::placeLink(std::string& error) {
    struct stat st {};
    if (lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = link_ + " exists and is not a symlink; not replacing it";
        return false;
    }
    // Built beside the link and renamed over it, so the path never dangles.
    std::string temp = link_ + ".new." + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(slave_.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link_.c_str()) != 0) {
        error = "cannot make the link " + link_ + ": " + strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void PtyLine::close() {
    if (!slave_.empty()) {
        char target[PATH_MAX];
        ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        // A link that has since been pointed elsewhere is left alone. readlink adds no terminating
        // zero, hence the explicit length.
        if (n >= 0 && std::string_view(target, static_cast<std::size_t>(n)) == slave_) {
            unlink(link_.c_str());
        }
    }
    if (watch_ >= 0) ::close(watch_);
    if (master_ >= 0) ::close(master_);
    watch_ = -1;
    master_ = -1;
    slave_.clear();
}

PtyLine::Read PtyLine::read(std::string& out) {
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
        out.assign(buf, static_cast<std::size_t>(n));
        return Read::data;
    }
    // A nonblocking master with nothing to read gives EAGAIN, which is not a hangup.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Read::nothing;
    return Read::closed;  // EIO: the last slave descriptor is gone
}

std::size_t PtyLine::write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A full pty ends the loop; the short count tells Simulator::send() how much was lost.
            break;
        }
    }
    return done;
}

bool PtyLine::takeOpened() {
    bool opened = false;
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(watch_, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->mask & IN_OPEN) opened = true;
            // Events vary in size: len bytes of name follow the fixed part.
            p += sizeof(inotify_event) + e->len;
        }
    }
    return opened;
}

}  // namespace modemsim
