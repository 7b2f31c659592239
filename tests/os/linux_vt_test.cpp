/*
 * Checks the Linux console helper in two parts: vtKeyState, a plain mapping from shift and lock
 * bits to key-state flags that needs no console, and LinuxVt, built here on a descriptor that is
 * no console.
 */
#include "os/linux_vt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "seam/platform.h"

namespace talvex {
namespace {

TEST(VtKeyState, MapsTheConsoleShiftAndLockFlagsToKeyState) {
    struct Case {
        const char* name;
        std::uint8_t shift;
        std::uint8_t locks;
        std::uint8_t expected;
    } cases[] = {
        {"nothing held", 0x00, 0x00, 0},
        {"Shift", 0x01, 0x00, keyLeftShift},
        {"left Shift of a side-aware keymap", 0x10, 0x00, keyLeftShift},
        {"right Shift of a side-aware keymap", 0x20, 0x00, keyRightShift},
        {"Ctrl", 0x04, 0x00, keyCtrl},
        {"right Ctrl", 0x80, 0x00, keyCtrl},
        {"Alt", 0x08, 0x00, keyAlt},
        {"AltGr", 0x02, 0x00, keyAlt},
        {"Scroll Lock is not a key state", 0x00, 0x01, 0},
        {"Num Lock", 0x00, 0x02, keyNumLock},
        {"Caps Lock", 0x00, 0x04, keyCapsLock},
        {"Shift+Ctrl with both locks", 0x05, 0x06,
         keyLeftShift | keyCtrl | keyNumLock | keyCapsLock},
    };
    // Both arguments are bit sets whose results are combined: shift 0x05 is 0x01 with 0x04, giving
    // left Shift and Ctrl, and locks 0x06 is 0x02 with 0x04, giving Num Lock and Caps Lock.
    for (const Case& c : cases) {
        EXPECT_EQ(vtKeyState(c.shift, c.locks), c.expected) << c.name;
    }
}

TEST(LinuxVt, IsAbsentAndSilentOnAnythingButAConsole) {
    // A pipe stands for a pseudo-terminal or a file: the ioctls fail there.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    LinuxVt vt(fds[0]);
    EXPECT_FALSE(vt.present());
    EXPECT_EQ(vt.keyState(), 0);
    vt.tone(440);  // must not fail or write anything
    vt.tone(0);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace talvex
