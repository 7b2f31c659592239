// A page as a person names it, wherever it is shown or written.
#pragma once

#include <string>

#include "shared/page.h"

namespace talvex {

// "call 3", "alarm 1".
inline std::string pageName(Page::Kind kind, int number) {
    return (kind == Page::Kind::call ? "call " : "alarm ") + std::to_string(number);
}

}  // namespace talvex
