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

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace talvex {

// Empty when replaceFileAtomically would find what it needs, otherwise why
// not: the path's target is absent or a regular file whose owner this user
// can give the new file, in a folder this user may write. The messages are
// those of replaceFileAtomically, and for the folder "FOLDER: Permission
// denied"; a target other than the path itself is named before its
// reason ("/etc/x.conf: is not a regular file (a FIFO)").
std::string checkReplaceable(const std::string& path);

// The calls by which a replacement changes what the disk holds, one by
// one: the system's own, or a test's that cuts the replacement short at
// any of them (a power cut) and works out what the disk holds then.
class FileCalls {
public:
    virtual ~FileCalls() = default;
    // mkostemp(pattern, O_CLOEXEC).
    virtual int makeTemporary(char* pattern);
    virtual ssize_t write(int fd, const void* data, std::size_t size);
    // fsync: of a file's data, or of a folder's names.
    virtual int sync(int fd);
    virtual int close(int fd);
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);
    // A folder opened for its sync.
    virtual int openFolder(const char* path);
};

// Empty on success, otherwise the system's reason ("Permission denied") or
// "is not a regular file (a FIFO)". The temporary file is the target's
// name followed by ".talvex-new-" and six letters and digits. Once it has
// returned empty, a power cut leaves the new text; a cut at any moment
// before leaves the old file or the new one, whole.
std::string replaceFileAtomically(const std::string& path, const std::string& text);
// The same through the calls given.
std::string replaceFileAtomicallyThrough(FileCalls& calls, const std::string& path,
                                         const std::string& text);

// Removes the temporary files that replacements of the path's target left
// behind (the program killed between a write and its rename): regular
// files of this user's, beside the target, of the temporary files' name.
// Nothing else is touched.
void removeLeftoverTemporaries(const std::string& path);

}  // namespace talvex
