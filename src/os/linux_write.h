// Writing a whole buffer to a descriptor that may be non-blocking.
#pragma once

#include <cstddef>

namespace talvex {

// Writes all n bytes, retrying after EINTR and waiting up to stallMs for
// room after EAGAIN, at most maxStalls times in a row. Returns 0 once all
// is written, otherwise the errno that stopped it (EAGAIN when it stalled).
int writeFully(int fd, const void* data, std::size_t n, int maxStalls, int stallMs);

}  // namespace talvex
