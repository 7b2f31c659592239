// Received bytes as the Linux tty layer marks line faults when PARMRK is set
// (and IGNPAR, IGNBRK clear): "\377 \0 X" is byte X with a framing or parity
// fault, "\377 \0 \0" a break, "\377 \377" a real byte 255. A mark may be
// split across two reads, so the unpacker keeps what it has seen of one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "seam/platform.h"

namespace talvex {

struct ParmrkState {
    // 0: between bytes; 1: after \377; 2: after \377 \0.
    int seen = 0;
};

// Unpacks n raw bytes into out, which must have room for n; returns how many
// bytes it wrote. A break comes out as a fault byte 0.
std::size_t unpackParmrk(ParmrkState& state, const std::uint8_t* in, std::size_t n,
                         ReceivedByte* out);

}  // namespace talvex
