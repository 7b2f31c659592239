// The program's random source: a 24-bit linear congruential generator.
#pragma once

#include <cstdint>

namespace talvex {

class Random {
public:
    // The exclusive or of the two top 16-bit words of v as a double becomes
    // bits 8..23 of the state; bits 0..7 are kept.
    void seedRandom(float v);
    // Next value in [0, 1).
    float randomFraction();
    std::uint32_t state() const { return x_; }

private:
    std::uint32_t x_ = 327680;
};

}  // namespace talvex
