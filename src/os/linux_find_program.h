// The notify program named by the user, found as execve would run it.
#pragma once

#include <string>

namespace talvex {

// The path to run for what the user named: an absolute path as it is, a
// bare name (no '/') looked up in the directories of PATH. Empty with why
// set ("/x/y: No such file or directory", "/x/y: is not executable",
// "/x: is not a regular file (a directory)", "/x/y: is not a program (no #!
// line and not an executable binary)", "frob: not found on PATH", "bin/x:
// must be an absolute path or a name found on PATH").
std::string findNotifyProgram(const std::string& name, std::string& why);

}  // namespace talvex
