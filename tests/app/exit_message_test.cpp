// The message at exit about the last device error.
#include "app/exit_message.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

// Turns a device fault into the one line said when the run ends: "talvex: ", the device, the
// cause, and for some kinds of fault a hint in parentheses. The text comes from the fault alone
// and a flag that tells whether the device was named directly, so neither a port nor a modem is
// needed. The flag is left out in the first test and set in the second.
TEST(ExitMessage, NamesTheDeviceTheCauseAndAHintWhereOneHelps) {
    struct Case {
        DeviceFault fault;
        std::string said;
    };
    // The second number is the port, which picks the variable a hint names: 2 gives TALVEX_COM2.
    // The first number does not settle the hint: 68 comes with five kinds of open failure, and
    // held gets no hint, since its cause already tells of the other program.
    const Case cases[] = {
        {{68, 1, OpenFailure::denied, "/dev/ttyUSB0", "Permission denied"},
         "talvex: /dev/ttyUSB0: Permission denied (is the user in the dialout group?)"},
        {{68, 1, OpenFailure::held, "/dev/ttyS0", "in use by another program"},
         "talvex: /dev/ttyS0: in use by another program"},
        {{68, 1, OpenFailure::held, "/dev/ttyS0", "locked by PID 123 (minicom)"},
         "talvex: /dev/ttyS0: locked by PID 123 (minicom)"},
        {{68, 1, OpenFailure::inUse, "/dev/ttyS0", "Device or resource busy"},
         "talvex: /dev/ttyS0: Device or resource busy (in use by another program)"},
        {{68, 2, OpenFailure::missing, "/dev/ttyS1", "No such file or directory"},
         "talvex: /dev/ttyS1: No such file or directory (set TALVEX_COM2 to the modem's device)"},
        {{68, 1, OpenFailure::notTerminal, "/tmp/x", "Inappropriate ioctl for device"},
         "talvex: /tmp/x: Inappropriate ioctl for device (not a serial device; set TALVEX_COM1 "
         "to the modem's device)"},
        {{24, 1, std::nullopt, "/dev/ttyS0", "the modem did not signal ready in time"},
         "talvex: /dev/ttyS0: the modem did not signal ready in time (is the modem switched on "
         "and connected?)"},
        {{69, 1, std::nullopt, "/dev/ttyS0", "more than 512 received bytes were waiting"},
         "talvex: /dev/ttyS0: more than 512 received bytes were waiting"},
        // Not about the line: said by the program's own exit, not here.
        {{6, 1, std::nullopt, "/dev/ttyS0", "Overflow"}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(deviceErrorMessage(c.fault), c.said);
}

// With --device or the settings key `device`, the port's variable plays no
// part: the hint names what does.
TEST(ExitMessage, ForADeviceNamedDirectlyTheHintNamesTheOptionAndTheKey) {
    // Port 2 again, but with the flag set TALVEX_COM2 gives way to the option and the key.
    EXPECT_EQ(
        deviceErrorMessage(
            {68, 2, OpenFailure::missing, "/dev/ttyUSB3", "No such file or directory"}, true),
        "talvex: /dev/ttyUSB3: No such file or directory (name the modem's device with --device "
        "or the settings key device)");
    // Only the advice after the semicolon changes; the reason before it stays.
    EXPECT_EQ(
        deviceErrorMessage(
            {68, 1, OpenFailure::notTerminal, "/tmp/x", "Inappropriate ioctl for device"}, true),
        "talvex: /tmp/x: Inappropriate ioctl for device (not a serial device; name the modem's "
        "device with --device or the settings key device)");
    // This hint names no variable, so the flag leaves it as in the first test.
    EXPECT_EQ(
        deviceErrorMessage({68, 1, OpenFailure::denied, "/dev/ttyUSB0", "Permission denied"}, true),
        "talvex: /dev/ttyUSB0: Permission denied (is the user in the dialout group?)");
}

}  // namespace
}  // namespace talvex
