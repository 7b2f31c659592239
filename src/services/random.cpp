/*
 * Steps a 24-bit state for each fraction; seeding replaces only its upper 16 bits.
 */
#include "services/random.h"

#include <bit>

namespace talvex {

void Random::seedRandom(float v) {
    auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(v));
    std::uint32_t top = static_cast<std::uint32_t>(bits >> 48) & 0xFFFF;
    std::uint32_t next = static_cast<std::uint32_t>(bits >> 32) & 0xFFFF;
    x_ = ((top ^ next) << 8) | (x_ & 0xFF);
}

float Random::randomFraction() {
    // The 64-bit product cannot wrap, and a state below 2^24 converts to float exactly, keeping
    // the fraction below 1.
    x_ = static_cast<std::uint32_t>((std::uint64_t{x_} * 16598013u + 12820163u) % 16777216u);
    return static_cast<float>(x_) / 16777216.0f;
}

}  // namespace talvex
