#include "terminal/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace talvex {
namespace {

// The glyph chart, 16 codes a line. Codes 0-31 and 127 are the PC's
// picture glyphs, not controls; 0 is a plain blank, 255 a no-break space.
// clang-format off
constexpr std::array<std::string_view, 256> kUtf8 = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",  // 0
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",  // 16
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",  // 32
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",   // 48
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",   // 64
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 80
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",   // 96
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",   // 112
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",   // 128
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",   // 144
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",   // 160
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",   // 176
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",   // 192
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",   // 208
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",   // 224
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",  // 240
};

// The same chart in printable ASCII: lines as + - |, blocks as #, letters
// without their accents, and a look-alike where there is one.
constexpr std::string_view kAscii =
    " oo*****#o#mfdd*"  // 0
    "><|!PS_|^v><L-^v"  // 16
    " !\"#$%&'()*+,-./"  // 32
    "0123456789:;<=>?"  // 48
    "@ABCDEFGHIJKLMNO"  // 64
    "PQRSTUVWXYZ[\\]^_" // 80
    "`abcdefghijklmno"  // 96
    "pqrstuvwxyz{|}~^"  // 112
    "CueaaaaceeeiiiAA"  // 128
    "EeEooouuyOUcLYPf"  // 144
    "aiounNao?--%%!<>"  // 160
    "###|++++++|+++++"  // 176
    "++++-++++++++-++"  // 192
    "+++++++++++#####"  // 208
    "aBGpEsutOOOd8oen"  // 224
    "=+><||/~o..vn2# "; // 240
// clang-format on
static_assert(kAscii.size() == 256);

// Decodes one well-formed UTF-8 character (the chart's own entries).
char32_t firstCodePoint(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (b(0) < 0x80) return b(0);
    if (b(0) < 0xE0) return (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu);
    if (b(0) < 0xF0) return (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    return (b(0) & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
}

// The codes that stand for a character: 32-126 and 128-255. The others are
// controls, shown as pictures but never read back (see cp437FromUnicode).
constexpr bool isPrintable(int code) { return code >= 32 && code != 127; }

constexpr std::size_t kPrintableCount = 256 - 32 - 1;  // all but 0-31 and 127
using Reverse = std::array<std::pair<char32_t, std::uint8_t>, kPrintableCount>;

// Code point -> printable code, sorted for binary search. Code 0 is a
// control too, so a blank reads back as 32.
Reverse buildReverse() {
    Reverse r{};
    std::size_t n = 0;
    for (int code = 0; code < 256; ++code)
        if (isPrintable(code))
            r[n++] = {firstCodePoint(kUtf8[code]), static_cast<std::uint8_t>(code)};
    std::sort(r.begin(), r.end());
    return r;
}

}  // namespace

std::string_view cp437Utf8(std::uint8_t code) { return kUtf8[code]; }

char cp437Ascii(std::uint8_t code) { return kAscii[code]; }

int cp437FromUnicode(char32_t c) {
    static const Reverse reverse = buildReverse();
    const auto it = std::lower_bound(reverse.begin(), reverse.end(), std::pair{c, std::uint8_t{0}});
    return it != reverse.end() && it->first == c ? it->second : -1;
}

}  // namespace talvex
