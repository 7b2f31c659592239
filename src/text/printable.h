// Text that is safe to write to a terminal: what the program says on
// standard error names files, devices and options the user gave, and any
// of their bytes could be a terminal's control.
#pragma once

#include <string>
#include <string_view>

namespace talvex {

// The text with every byte outside printable ASCII (32 to 126) written as
// \xHH in capitals: "/dev/x\x1B[2J". Text already shown so comes back the
// same, so a message may be built from parts that were.
std::string printableText(std::string_view text);

}  // namespace talvex
