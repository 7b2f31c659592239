// Code page 437 glyphs for the terminal: every one of the 256 codes maps to
// a printable character, so a cell never acts on the terminal.
#pragma once

#include <cstdint>
#include <string_view>

namespace talvex {

// UTF-8 of the glyph of code (0 and 255 show as blanks of their kind).
std::string_view cp437Utf8(std::uint8_t code);

// A printable ASCII stand-in for terminals whose locale is not UTF-8.
char cp437Ascii(std::uint8_t code);

// The printable code (32-126, 128-255) whose glyph is the Unicode character
// c (printable ASCII maps to itself, U+00A0 to 255), or -1 if there is none.
// Lets typed characters be read back as code page 437 codes. The pictures of
// the controls 0-31 and 127 (such as U+2190 for Esc) give -1: typing or
// pasting a picture must never act as the control it depicts.
int cp437FromUnicode(char32_t c);

}  // namespace talvex
