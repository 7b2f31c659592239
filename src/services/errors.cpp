/*
 * Turns error numbers into fixed texts and rounds reals to 16-bit integers, throwing DeviceError
 * when the result does not fit. The returned views point at string literals, so they stay valid
 * for the whole run.
 */
#include "services/errors.h"

#include <cmath>

namespace talvex {

std::string_view errorMessage(int number) {
    switch (number) {
        case errIllegalFunctionCall:
            return "Illegal function call";
        case errOverflow:
            return "Overflow";
        case errOutOfMemory:
            return "Out of memory";
        case errDeviceTimeout:
            return "Device timeout";
        case errFileAlreadyOpen:
            return "File already open";
        case errDeviceIO:
            return "Device I/O error";
        case errInputPastEnd:
            return "Input past end of file";
        case errBadFileName:
            return "Bad file name";
        case errDeviceUnavailable:
            return "Device unavailable";
        case errCommBufferOverflow:
            return "Communication-buffer overflow";
        default:
            return "Unprintable error";
    }
}

std::string_view errorCause(int number) {
    switch (number) {
        case errDeviceTimeout:
            return "the modem did not signal ready in time";
        case errDeviceIO:
            return "a byte arrived with a line fault (overrun, framing error or break)";
        case errInputPastEnd:
            return "the modem sent an end-of-file byte (code 26)";
        case errCommBufferOverflow:
            return "more than 512 received bytes were waiting";
        default:
            // Numbers without a fuller cause fall back to errorMessage, whose own default ensures
            // that the text is not empty.
            return errorMessage(number);
    }
}

std::int16_t toInt16(double value) {
    // nearbyint rounds half to even in the default rounding mode.
    double r = std::nearbyint(value);
    // Tested after rounding, so 32767.5 becomes 32768 and fails while -32768.5 becomes -32768 and
    // passes. The negated form also turns away NaN, for which both comparisons are false.
    if (!(r >= -32768.0 && r <= 32767.0)) throw DeviceError{errOverflow};
    return static_cast<std::int16_t>(r);
}

}  // namespace talvex
