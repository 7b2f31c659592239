// What a device service needs of the program's one blocking point: to
// sleep until a moment (or until something arrives), and to take in what
// has arrived without sleeping. The runtime is that point; the services
// are handed it as this, and reach nothing else of it.
#pragma once

#include "seam/platform.h"

namespace talvex {

class Waits {
public:
    virtual void sleepUntil(Micros deadline) = 0;
    virtual void takeInArrivals() = 0;

protected:
    ~Waits() = default;
};

}  // namespace talvex
