// The 12-hour clock text shown at the top right, kept current by the
// monitor loop, and used as the time of each logged call.
#pragma once

#include <string>

#include "seam/platform.h"

namespace talvex {

class Runtime;

// " 9:41 AM" from "09:41:xx"; always 8 characters.
std::string clockTextFor(const std::string& timeText);

class ClockText {
public:
    explicit ClockText(Runtime& rt) : rt_(rt) {}

    // Reads the clock and replaces clockText.
    void makeClockText();
    std::string clockText;

    // The first moment after `now` at which the clock text can change.
    static Micros nextChange(Micros now);

private:
    Runtime& rt_;
};

}  // namespace talvex
