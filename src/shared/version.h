// The program's version, as the bottom border, --version and the log show it.
#pragma once

namespace talvex {

inline constexpr const char* kVersion = "D1.0";

}  // namespace talvex
