// Finds "RING" in bytes that arrive in pieces: a RING begun in one read is
// found in the read that brings its end.
//
// With caller ID on the scanner finds RING results only: a line that begins
// with a caller-ID report's key and its '=' or ':' is a field of a report,
// caller text ("NAME = KRINGLE KRIS"), and nothing in it up to its line end
// is taken for a ring. With caller ID off, RING is found anywhere, as the
// watch has always found it.
#pragma once

#include <string>
#include <string_view>

#include "modem/caller_id.h"
#include "modem/commands.h"

namespace talvex {

class RingScanner {
public:
    explicit RingScanner(bool resultsOnly = false) : resultsOnly_(resultsOnly) {}

    // How many rings end in `bytes`, counting one begun in an earlier piece.
    int scan(std::string_view bytes) {
        int found = 0;
        for (char c : bytes) found += take(c);
        return found;
    }
    // One more byte: 1 when it ends a ring.
    int take(char c) {
        const std::string_view ring = ringReply;
        if (resultsOnly_ && followLine(c)) return 0;
        // No proper prefix of "RING" recurs inside it, so a mismatch
        // starts the match again at this byte.
        if (c == ring[matched_])
            ++matched_;
        else
            matched_ = c == ring[0] ? 1 : 0;
        if (matched_ < ring.size()) return 0;
        matched_ = 0;
        return 1;
    }

private:
    // Keeps track of the line `c` belongs to; true while it is a report's
    // field, whose bytes are not scanned.
    bool followLine(char c) {
        if (c == '\r' || c == '\n') {
            newLine();
            return false;
        }
        if (inField_) return true;
        if ((c == '=' || c == ':') && !keyOver_) {
            keyOver_ = true;
            // A match begun in the key ends at the line end, which is no 'I'.
            inField_ = isReportKey(lineStart_);
            return inField_;
        }
        // Only the text before a line's first '=' or ':' can be a key; no
        // key is longer than this.
        if (!keyOver_ && c >= 32 && c <= 126 && lineStart_.size() < keyLimit) lineStart_ += c;
        return false;
    }

    void newLine() {
        lineStart_.clear();
        keyOver_ = false;
        inField_ = false;
    }

    static constexpr std::size_t keyLimit = 40;
    bool resultsOnly_;
    std::size_t matched_ = 0;
    std::string lineStart_;  // the printable text of the line so far, before any '=' or ':'
    bool keyOver_ = false;   // the line's first '=' or ':' has come
    bool inField_ = false;
};

}  // namespace talvex
