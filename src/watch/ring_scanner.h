// Finds "RING" in bytes that arrive in pieces, for the rings that come
// while a page runs: the page reads them as reply text, so they are never
// counted, but each is logged.
#pragma once

#include <string_view>

#include "modem/commands.h"

namespace talvex {

class RingScanner {
public:
    // How many rings end in `bytes`, counting one begun in an earlier piece.
    int scan(std::string_view bytes) {
        const std::string_view ring = ringReply;
        int found = 0;
        for (char c : bytes) {
            // No proper prefix of "RING" recurs inside it, so a mismatch
            // starts the match again at this byte.
            if (c == ring[matched_])
                ++matched_;
            else
                matched_ = c == ring[0] ? 1 : 0;
            if (matched_ == ring.size()) {
                ++found;
                matched_ = 0;
            }
        }
        return found;
    }
    void reset() { matched_ = 0; }

private:
    std::size_t matched_ = 0;
};

}  // namespace talvex
