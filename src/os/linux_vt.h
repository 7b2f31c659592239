// The Linux virtual console's own ioctls: the keyboard's shift and lock
// state, which no byte sequence carries there, and the PC speaker. On any
// other terminal they fail with ENOTTY and count as nothing.
#pragma once

#include <cstdint>

namespace talvex {

// KeyState bits from the VT's shift state (TIOCLINUX 6: Shift 0x01, AltGr
// 0x02, Ctrl 0x04, Alt 0x08, left/right Shift 0x10/0x20, left/right Ctrl
// 0x40/0x80) and keyboard lock flags (KDGKBLED: Scroll 1, Num 2, Caps 4).
std::uint8_t vtKeyState(std::uint8_t shift, std::uint8_t locks);

class LinuxVt {
public:
    // fd is the terminal; present() tells whether it is a VT.
    explicit LinuxVt(int fd);
    bool present() const { return present_; }
    // The key state now; 0 where it cannot be read.
    std::uint8_t keyState() const;
    // A square wave of hertz until stopped; 0 or less stops it.
    void tone(int hertz) const;

private:
    int fd_;
    bool present_;
};

}  // namespace talvex
