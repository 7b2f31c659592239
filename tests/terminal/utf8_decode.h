// Test helper: strict UTF-8 decoding, so that tests check the bytes the
// terminal pieces produce rather than trusting them.
#pragma once

#include <optional>
#include <string_view>

namespace talvex::test {

// Decodes the character at s[pos] and advances pos; nullopt if the bytes are
// not well-formed UTF-8.
inline std::optional<char32_t> decodeUtf8(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    std::size_t len = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        len = 1;
        c = lead;
    } else if (lead >= 0xc2 && lead < 0xe0) {
        len = 2;
        c = lead & 0x1f;
    } else if (lead >= 0xe0 && lead < 0xf0) {
        len = 3;
        c = lead & 0x0f;
    } else if (lead >= 0xf0 && lead < 0xf5) {
        len = 4;
        c = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (pos + len > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(pos + i) & 0xc0) != 0x80) return std::nullopt;
        c = c << 6 | (byte(pos + i) & 0x3f);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[len] || (c >= 0xd800 && c <= 0xdfff)) return std::nullopt;
    pos += len;
    return c;
}

// The one character s holds, or nullopt if it holds anything else.
inline std::optional<char32_t> onlyCodePoint(std::string_view s) {
    std::size_t pos = 0;
    if (s.empty()) return std::nullopt;
    const auto c = decodeUtf8(s, pos);
    return pos == s.size() ? c : std::nullopt;
}

}  // namespace talvex::test
