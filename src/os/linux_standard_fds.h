// Standard input, output and error as the program expects them: open.
#pragma once

namespace talvex {

// Which of descriptors 0, 1 and 2 were closed, as bits 1 << fd; and
// whether /dev/null could be opened on each of them.
struct MissingDescriptors {
    unsigned closed = 0;
    bool opened = true;
    bool wasClosed(int fd) const { return (closed & (1u << fd)) != 0; }
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so
// that no file the program opens later becomes one of them (a log opened
// as descriptor 1 would get the screen). Call it before anything else is
// opened. Says which were closed (what --help writes to a closed standard
// output still fails), and whether one could not be opened (it is then
// still closed).
MissingDescriptors openMissingStandardDescriptors();

}  // namespace talvex
