// Reading a small file that the command line names: only a regular file,
// never more than a limit, and never a wait (a FIFO without a writer, a
// device that never ends). Also the words for a file's kind, for messages.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace talvex {

// The file at path, links followed, read whole into text when it is a
// regular file of at most maxBytes. Otherwise false with why: "is not a
// regular file (a FIFO)", "is larger than 64 KiB", or the system's reason
// ("No such file or directory"). Anything else is never opened, and a file
// that grows while it is read is cut at maxBytes + 1 and refused.
bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text,
                     std::string& why);

// "a regular file", "a directory", "a FIFO", "a socket", "a character
// device", "a block device", "a symbolic link".
std::string fileKind(mode_t mode);

// When the file (a link followed) was last changed, in seconds since 1970
// UTC; none when it cannot be told.
std::optional<long long> fileChangedAtUtc(const std::string& path);

}  // namespace talvex
