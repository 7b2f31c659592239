// Standard input, output and error as the program expects them: open.
#pragma once

namespace talvex {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so
// that no file the program opens later becomes one of them (a log opened
// as descriptor 1 would get the screen). Call it before anything else is
// opened. False when one could not be opened; the descriptor is then
// still closed.
bool openMissingStandardDescriptors();

}  // namespace talvex
