// The terminal renderer: a pure function from the frame last shown to the
// frame to show, giving the bytes that bring the terminal from one to the
// other. The backend only writes them.
#pragma once

#include <string>

#include "seam/frame.h"

namespace talvex {

struct RenderOptions {
    bool utf8 = true;  // glyphs as UTF-8; otherwise ASCII stand-ins
};

// Bytes that turn a terminal showing `last` into one showing `next`, drawn at
// the top-left 80 x 25 cells. With no `last` (first frame, after a resize or
// a resume) everything is drawn anew. Sends only cells that changed; blink
// and reverse as SGR 5 and 7; then places, shows or hides the cursor (the
// cursor in column 81 is drawn in column 80).
std::string renderFrame(const Frame* last, const Frame& next, const RenderOptions& options);

// What a terminal smaller than 80 x 25 shows instead of the frame.
std::string renderTooSmall(int rows, int cols);

}  // namespace talvex
