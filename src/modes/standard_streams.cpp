/*
 * Writes the program's lines to the standard streams, passing messages and findings through
 * printableText, and reports output that could not be written.
 */
#include "modes/standard_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/printable.h"

namespace talvex {

void sayLine(const std::string& line) { std::fputs((printableText(line) + "\n").c_str(), stderr); }

void say(const std::string& text) { sayLine("talvex: " + text); }

int writeToStandardOutput(const std::string& text, bool closed) {
    if (closed) {
        say(std::string("write error: ") + std::strerror(EBADF));
        return errorStatus;
    }
    // Keeps the first errno, so a later failing flush or close does not hide the cause.
    int error = 0;
    if (std::fputs(text.c_str(), stdout) == EOF) error = errno;
    if (std::fflush(stdout) != 0 && error == 0) error = errno;
    // Asked before fclose, after which the stream may not be used.
    const bool failed = std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0 && error == 0) error = errno;
    if (error == 0 && !failed) return 0;
    // EIO stands in when the stream failed but no errno was kept.
    say(std::string("write error: ") + std::strerror(error != 0 ? error : EIO));
    return errorStatus;
}

void sayFinding(const std::string& label, const std::string& text) {
    std::fputs(printableText(label + ": " + text).append("\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace talvex
