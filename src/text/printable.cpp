/*
 * Copies printable ASCII and spells any other byte as \x and two hex digits; a backslash passes
 * unchanged, so a second run alters nothing.
 */
#include "text/printable.h"

namespace talvex {

std::string printableText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte <= 126) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

}  // namespace talvex
