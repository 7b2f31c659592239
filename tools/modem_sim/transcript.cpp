/*
 * Bytes in either direction become readable text and pass through line(), which writes to the one
 * stream chosen at construction.
 */
#include "transcript.h"

#include <unistd.h>

namespace modemsim {

std::string visibleBytes(std::string_view bytes) {
    std::string text;
    for (char ch : bytes) {
        // Where char is signed, byte 0xE9 would otherwise come out as <-23>, not <233>.
        auto c = static_cast<unsigned char>(ch);
        if (c >= 32 && c < 127 && c != '<') {
            text += ch;
        } else {
            text += '<' + std::to_string(c) + '>';
        }
    }
    return text;
}

Transcript::Transcript(const std::string& path) {
    if (path.empty()) {
        out_ = stderr;
        toTerminal_ = isatty(STDERR_FILENO) != 0;
    } else {
        out_ = std::fopen(path.c_str(), "w");
        ownsFile_ = true;
        toTerminal_ = out_ != nullptr && isatty(fileno(out_)) != 0;
    }
}

Transcript::~Transcript() {
    // stderr is only borrowed, so it stays open.
    if (ownsFile_ && out_ != nullptr) std::fclose(out_);
}

void Transcript::line(double seconds, std::string_view text) {
    if (out_ == nullptr) return;
    // The precision bounds the read, since a string_view need not be null-terminated.
    std::fprintf(out_, "%9.3f %.*s\n", seconds, static_cast<int>(text.size()), text.data());
    std::fflush(out_);
}

void Transcript::received(double seconds, std::string_view bytes) {
    // A lone blank is shown as itself; readers take everything after "RX ".
    for (char c : bytes) {
        auto u = static_cast<unsigned char>(c);
        // Alone on its line, '<' needs no escape: it logs as "RX <", where sent() writes "TX
        // <60>".
        std::string shown = (u >= 32 && u < 127) ? std::string(1, c) : visibleBytes({&c, 1});
        line(seconds, "RX " + shown);
    }
}

void Transcript::sent(double seconds, std::string_view bytes) {
    if (!bytes.empty()) line(seconds, "TX " + visibleBytes(bytes));
}

}  // namespace modemsim
