// The control file of the modem-lines shim (modem_lines_shim.cpp): the
// state of the modem status lines that the shim gives one pseudo-terminal,
// which has none of its own. One line of words `key=value`:
//
//     tty=/dev/pts/7 dsr=1 cts=1 cd=1 ri=0 dsr_changes=0 cts_changes=0
//     cd_changes=0 ri_changes=0 wait=ok icount=ok
//
// tty: the device whose ioctls the shim answers (others go to the system).
// dsr, cts, cd, ri: the lines, 0 or 1. *_changes: how often each has
// changed (what TIOCGICOUNT counts); whoever writes the file counts them.
// wait: how TIOCMIWAIT behaves: ok (waits for a change of the lines asked
// for), spurious (returns at once without one), or an errno name (ENOTTY,
// EINVAL, EIO) that it fails with. icount: ok, or the errno name
// TIOCGICOUNT fails with.
//
// Writers replace the file whole (write a temporary file beside it, then
// rename it into place): a waiting TIOCMIWAIT wakes on the rename.
// bench/idle_watch.py writes the same format.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace talvex::shim {

// The environment variable that names the control file.
constexpr const char* controlVariable = "TALVEX_MODEM_LINES";

struct ModemLines {
    std::string tty;
    bool dsr = true, cts = true, cd = true, ri = false;
    unsigned dsrChanges = 0, ctsChanges = 0, cdChanges = 0, riChanges = 0;
    std::string wait = "ok";
    std::string icount = "ok";

    // The lines as they are now, each change counted.
    void set(bool newDsr, bool newCts) {
        if (newDsr != dsr) ++dsrChanges;
        if (newCts != cts) ++ctsChanges;
        dsr = newDsr;
        cts = newCts;
    }

    std::string text() const {
        auto n = [](unsigned v) { return std::to_string(v); };
        return "tty=" + tty + " dsr=" + n(dsr) + " cts=" + n(cts) + " cd=" + n(cd) +
               " ri=" + n(ri) + " dsr_changes=" + n(dsrChanges) + " cts_changes=" + n(ctsChanges) +
               " cd_changes=" + n(cdChanges) + " ri_changes=" + n(riChanges) + " wait=" + wait +
               " icount=" + icount + "\n";
    }

    // Replaces the file at path whole; false when it cannot.
    bool writeTo(const std::string& path) const {
        const std::string temporary = path + ".new";
        FILE* f = std::fopen(temporary.c_str(), "w");
        if (f == nullptr) return false;
        const std::string t = text();
        const bool written = std::fwrite(t.data(), 1, t.size(), f) == t.size();
        if (std::fclose(f) != 0 || !written) return false;
        return std::rename(temporary.c_str(), path.c_str()) == 0;
    }

    // False when text is not of this format.
    bool parse(const char* text) {
        *this = ModemLines{};
        std::string word;
        for (const char* p = text;; ++p) {
            if (*p != '\0' && *p != ' ' && *p != '\n' && *p != '\t') {
                word += *p;
                continue;
            }
            if (!word.empty() && !take(word)) return false;
            word.clear();
            if (*p == '\0') break;
        }
        return !tty.empty();
    }

private:
    bool take(const std::string& word) {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        auto flag = [&](bool& b) {
            b = value == "1";
            return value == "0" || value == "1";
        };
        auto count = [&](unsigned& u) {
            char* end = nullptr;
            u = static_cast<unsigned>(std::strtoul(value.c_str(), &end, 10));
            return !value.empty() && *end == '\0';
        };
        if (key == "tty")
            tty = value;
        else if (key == "dsr")
            return flag(dsr);
        else if (key == "cts")
            return flag(cts);
        else if (key == "cd")
            return flag(cd);
        else if (key == "ri")
            return flag(ri);
        else if (key == "dsr_changes")
            return count(dsrChanges);
        else if (key == "cts_changes")
            return count(ctsChanges);
        else if (key == "cd_changes")
            return count(cdChanges);
        else if (key == "ri_changes")
            return count(riChanges);
        else if (key == "wait")
            wait = value;
        else if (key == "icount")
            icount = value;
        else
            return false;
        return true;
    }
};

// The errno an errno name in the control file stands for; 0 for "ok",
// -1 for anything else.
inline int errnoNamed(const std::string& name) {
    if (name == "ok") return 0;
    if (name == "ENOTTY") return ENOTTY;
    if (name == "EINVAL") return EINVAL;
    if (name == "EIO") return EIO;
    return -1;
}

}  // namespace talvex::shim
