/*
 * Turns a device fault into one line of text. The fault's number decides whether there is a
 * message at all, the kind of open failure picks the hint, and the device, the cause and the hint
 * are then joined. It keeps no state and prints nothing itself.
 */
#include "app/exit_message.h"

#include "services/errors.h"

namespace talvex {

std::string deviceErrorMessage(const DeviceFault& f, bool deviceNamed) {
    // Port numbers other than 2 fall to 1, so port 0 names TALVEX_COM1.
    const std::string variable = "TALVEX_COM" + std::to_string(f.port == 2 ? 2 : 1);
    const std::string nameIt =
        deviceNamed ? "name the modem's device with --device or the settings key device"
                    : "set " + variable + " to the modem's device";
    std::string hint;
    switch (f.number) {
        case errDeviceUnavailable:
            // A fault without an open problem counts as other, which adds no hint.
            switch (f.openProblem.value_or(OpenFailure::other)) {
                case OpenFailure::missing:
                    hint = nameIt;
                    break;
                case OpenFailure::denied:
                    hint = "is the user in the dialout group?";
                    break;
                case OpenFailure::inUse:
                    hint = "in use by another program";
                    break;
                case OpenFailure::held:
                    break;  // the cause says who holds it
                case OpenFailure::notTerminal:
                    hint = "not a serial device; " + nameIt;
                    break;
                case OpenFailure::other:
                    break;
            }
            break;
        case errDeviceTimeout:
            hint = "is the modem switched on and connected?";
            break;
        case errDeviceIO:
        case errInputPastEnd:
        case errCommBufferOverflow:
            break;
        default:
            return {};
    }
    // With no device name, port 2 gives "talvex: port 2: " and the cause; an empty hint drops its
    // parentheses too.
    const std::string device = f.device.empty() ? "port " + std::to_string(f.port) : f.device;
    return "talvex: " + device + ": " + f.cause + (hint.empty() ? "" : " (" + hint + ")");
}

}  // namespace talvex
