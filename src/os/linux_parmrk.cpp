/*
 * Unmarks raw tty input one byte at a time; the caller's state carries a half-read mark over to
 * the next call, so each stream needs its own state and its reads in order.
 */
#include "os/linux_parmrk.h"

namespace talvex {

std::size_t unpackParmrk(ParmrkState& state, const std::uint8_t* in, std::size_t n,
                         ReceivedByte* out) {
    std::size_t written = 0;
    // A step writes at most one entry, so n slots suffice: FF 00 41 gives just {0x41, true}.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = in[i];
        switch (state.seen) {
            case 0:
                if (b == 0xFF) {
                    state.seen = 1;
                } else {
                    out[written++] = {b, false};
                }
                break;
            case 1:
                if (b == 0xFF) {
                    out[written++] = {0xFF, false};
                    state.seen = 0;
                } else if (b == 0) {
                    state.seen = 2;
                } else {
                    // The tty layer never sends this; take it as a damaged byte.
                    out[written++] = {b, true};
                    state.seen = 0;
                }
                break;
            // After FF 00 any byte is the faulty one, even 0xFF, which starts no new mark here.
            default:
                out[written++] = {b, true};
                state.seen = 0;
                break;
        }
    }
    return written;
}

}  // namespace talvex
