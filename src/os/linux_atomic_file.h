// Replacing a file whole: the text goes to a temporary file in the same
// folder, is flushed to the disk, and is renamed over the old one, so a
// crash leaves either the old file or the new one, never half of one.
//
// Only an absent path or a regular file is replaced. A symbolic link is
// followed (link by link, each read from its own folder) and its target
// replaced in the target's folder, so the link stays a link. A FIFO, a
// device, a socket or a directory is refused: a rename would put a regular
// file in its place. An existing file keeps its mode and owner.
#pragma once

#include <string>

namespace talvex {

// Empty when replaceFileAtomically would find what it needs, otherwise why
// not: the path's target is absent or a regular file whose owner this user
// can give the new file, in a folder this user may write. The messages are
// those of replaceFileAtomically, and for the folder "FOLDER: Permission
// denied"; a target other than the path itself is named before its
// reason ("/etc/x.conf: is not a regular file (a FIFO)").
std::string checkReplaceable(const std::string& path);

// Empty on success, otherwise the system's reason ("Permission denied") or
// "is not a regular file (a FIFO)". The temporary file is the target's
// name followed by ".talvex-new-" and six letters and digits.
std::string replaceFileAtomically(const std::string& path, const std::string& text);

// Removes the temporary files that replacements of the path's target left
// behind (the program killed between a write and its rename): regular
// files of this user's, beside the target, of the temporary files' name.
// Nothing else is touched.
void removeLeftoverTemporaries(const std::string& path);

}  // namespace talvex
