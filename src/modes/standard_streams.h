// What the program says outside its screen: lines for standard error, and
// the texts and findings it writes on standard output.
#pragma once

#include <string>

namespace talvex {

constexpr int usageStatus = 2;
constexpr int errorStatus = 1;

// Every line for standard error goes through here. The names in it are the
// user's (files, devices, options), and any of their bytes could be a
// control of the terminal the line is shown on: those are shown as \xHH.
void sayLine(const std::string& line);
// "talvex: " and the text, on standard error.
void say(const std::string& text);

// The text of --help, --version or --status on standard output, and the
// status: 0, or 1 when it could not be written (a full disk, a closed
// descriptor), which is said on standard error. `closed`: standard output
// was closed when the program started, and /dev/null stands in for it.
int writeToStandardOutput(const std::string& text, bool closed);

// One finding of --check on standard output, as it is made: "label: text".
void sayFinding(const std::string& label, const std::string& text);

}  // namespace talvex
