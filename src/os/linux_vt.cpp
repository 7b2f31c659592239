#include "os/linux_vt.h"

#include <linux/kd.h>
#include <linux/tiocl.h>
#include <sys/ioctl.h>

#include "seam/platform.h"

namespace talvex {

std::uint8_t vtKeyState(std::uint8_t shift, std::uint8_t locks) {
    std::uint8_t state = 0;
    // A keymap with plain Shift does not tell the sides apart: call it left.
    if (shift & (0x01 | 0x10)) state |= keyLeftShift;
    if (shift & 0x20) state |= keyRightShift;
    if (shift & (0x04 | 0x40 | 0x80)) state |= keyCtrl;
    if (shift & (0x02 | 0x08)) state |= keyAlt;  // AltGr is the right Alt key
    if (locks & 0x02) state |= keyNumLock;
    if (locks & 0x04) state |= keyCapsLock;
    return state;
}

LinuxVt::LinuxVt(int fd) : fd_(fd) {
    char type = 0;
    present_ = ioctl(fd_, KDGKBTYPE, &type) == 0;
}

std::uint8_t LinuxVt::keyState() const {
    if (!present_) return 0;
    char shift = TIOCL_GETSHIFTSTATE;
    if (ioctl(fd_, TIOCLINUX, &shift) != 0) shift = 0;  // EPERM unless our own VT
    char locks = 0;
    if (ioctl(fd_, KDGKBLED, &locks) != 0) locks = 0;
    return vtKeyState(static_cast<std::uint8_t>(shift), static_cast<std::uint8_t>(locks));
}

void LinuxVt::tone(int hertz) const {
    if (!present_) return;
    // The PIT divides its 1193180 Hz clock by the count.
    constexpr int pitClock = 1193180;
    int count = 0;
    if (hertz > 0) count = hertz >= pitClock ? 1 : pitClock / hertz;
    if (count > 0xFFFF) count = 0xFFFF;  // below ~19 Hz: the lowest tone there is
    ioctl(fd_, KIOCSOUND, count);
}

}  // namespace talvex
