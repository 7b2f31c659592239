// The controlling terminal: raw mode, writes, size, and putting everything
// back on the way out. The screen content stays as the program left it (no
// alternate screen).
#pragma once

#include <poll.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "os/linux_vt.h"

namespace talvex {

// Takes the answers to the keyboard-protocol query out of what the terminal
// sent: a flags reply (CSI ? flags u) and the device attributes (CSI ? ... c)
// set their flag. Keys typed meanwhile and an unfinished reply stay.
void takeTerminalReplies(std::string& input, bool& flagsReply, bool& attributesReply);

class LinuxTerminal {
public:
    // Saves the terminal's settings and makes it raw. Throws
    // std::runtime_error when inFd is not a terminal.
    LinuxTerminal(int inFd, int outFd);
    // restore(PromptPlace::belowFrame) if not done before.
    ~LinuxTerminal();
    LinuxTerminal(const LinuxTerminal&) = delete;
    LinuxTerminal& operator=(const LinuxTerminal&) = delete;

    int inputFd() const { return in_; }
    bool utf8() const { return utf8_; }
    const LinuxVt& vt() const { return vt_; }

    // Raw again after the process was stopped and resumed from outside: no
    // echo, no line editing, no signals from keys (Ctrl+C and Ctrl+Z are
    // keys), no output processing; reads return what is there. False if the
    // terminal refused.
    bool enterRaw();

    // Writes all of bytes. A terminal that has gone away (EIO, EPIPE) is
    // ignored: the program still unwinds and ends as usual.
    void write(std::string_view bytes);

    // The size in cells; false when the terminal does not say.
    bool size(int& rows, int& cols) const;

    // Reads what the keyboard sent, after poll() reported revents on the
    // input. 0 when nothing was there; a terminal that hung up reads 0 for
    // ever and is then reported by inputGone().
    std::size_t read(char* buffer, std::size_t max, short revents);
    bool inputGone() const { return inputGone_; }

    // Asks whether the terminal speaks the kitty keyboard protocol and, if
    // so, turns on unambiguous keys (a lone Esc as CSI 27 u, with the lock
    // state). Returns the bytes typed meanwhile, for the key decoder.
    std::string enableKittyKeyboard(int timeoutMs);
    bool kittyKeyboard() const { return kittyPushed_; }

    // The program's frame is on the screen from now on: the restore, on
    // every path, leaves the shell's prompt below it.
    void frameShown();

    // Where the shell's prompt goes once the terminal is restored.
    enum class PromptPlace {
        asIs,        // the cursor is at the start of a free line
        newLine,     // one line end from the cursor
        belowFrame,  // row 23, column 1 (the frame's bottom border), then a
                     // line end; a line end alone while no frame was shown
    };
    // Attributes off, cursor shown, keyboard modes popped, the cursor to
    // the prompt's place, the saved settings back. Does nothing the second
    // time.
    void restore(PromptPlace place);

private:
    std::string restoreText(PromptPlace place) const;
    void armEmergency() const;

    int in_;
    int out_;
    termios saved_{};
    bool utf8_ = false;
    LinuxVt vt_;
    bool outputGone_ = false;
    bool inputGone_ = false;
    bool kittyPushed_ = false;
    bool frameShown_ = false;
    bool restored_ = false;
};

}  // namespace talvex
