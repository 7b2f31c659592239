// Where the platform writes the events it logs: the log file, or the
// journal. Writing never fails the program: what does not get there is
// counted and said at the exit.
#pragma once

#include <string>

#include "seam/platform.h"

namespace talvex {

class EventSink {
public:
    virtual ~EventSink() = default;
    // One event, stamped with its time where it is written. Never waits
    // for long and never throws.
    virtual void write(const LogEvent& event) = 0;
    // What the exit says of the events that did not get there ("the log
    // talvex.log lost 3 lines: No space left on device"); empty when none
    // was lost.
    virtual std::string lossMessage() const = 0;
};

}  // namespace talvex
