// Replacing a file whole: the text goes to a temporary file in the same
// folder, is flushed to the disk, and is renamed over the old one, so a
// crash leaves either the old file or the new one, never half of one.
#pragma once

#include <string>

namespace talvex {

// Empty on success, otherwise the system's reason ("Permission denied").
std::string replaceFileAtomically(const std::string& path, const std::string& text);

}  // namespace talvex
