// Turns the bytes a terminal sends into key presses with PC key texts and
// scan codes. Pure: time is an argument, so telling a lone Esc from the
// start of a sequence is deterministic.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "seam/platform.h"

namespace talvex {

class KeyDecoder {
public:
    // How long a lone Esc waits for the rest of a sequence.
    static constexpr Micros escTimeout = 50'000;

    // Bytes read from the terminal at time `at`.
    void feed(const char* bytes, std::size_t n, Micros at);
    // Says that no more bytes came until `now`: a pending lone Esc (or an
    // unfinished sequence) is resolved once escTimeout has passed.
    void expire(Micros now);
    // When expire() should next be called, or kForever.
    Micros nextDeadline() const;
    // Decoded key presses, oldest first.
    bool empty() const { return keys_.empty(); }
    KeyPress pop();

    // Key state bits that cannot come from the byte stream (the Linux VT's
    // shift and lock state, sampled after each read). Or'ed into each press
    // decoded from that read.
    void setExternalState(std::uint8_t state) { externalState_ = state; }

    // Replies of the terminal (CSI sequences with a private marker, such as
    // the keyboard protocol reply "ESC [ ? 1 u" or the device attributes
    // "ESC [ ? 62 ; 22 c"), whole, oldest first. They never become keys; the
    // last few are kept until taken.
    std::optional<std::string> takeReply();

private:
    void decode(bool final);
    std::string pending_;
    Micros pendingSince_ = 0;  // when the last byte of pending_ came
    bool discarding_ = false;  // inside an overlong sequence, dropping to its end
    std::uint8_t externalState_ = 0;
    std::deque<KeyPress> keys_;
    std::deque<std::string> replies_;
};

}  // namespace talvex
