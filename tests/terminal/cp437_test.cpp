/*
 * Checks the mapping between the 256 codes and Unicode in both directions, and the ASCII
 * substitutes. Glyphs are read through onlyCodePoint() from the UTF-8 text, so the encoding is
 * tested along with the table. Fixed samples pin known values, and sweeps over all codes check the
 * general rules.
 */
#include "terminal/cp437.h"

#include <gtest/gtest.h>

#include <set>

#include "terminal/utf8_decode.h"

namespace talvex {
namespace {

using test::onlyCodePoint;

TEST(Cp437, GlyphsOfChosenCodes) {
    struct Case {
        int code;
        char32_t glyph;
    };
    // Samples from each region: control pictures, ASCII, accented letters, shades and box lines,
    // with both ends of the range.
    const Case cases[] = {
        {0, U' '},        {1, U'\u263A'},   {2, U'\u263B'},   {3, U'\u2665'},   {7, U'\u2022'},
        {13, U'\u266A'},  {16, U'\u25BA'},  {17, U'\u25C4'},  {27, U'\u2190'},  {31, U'\u25BC'},
        {32, U' '},       {65, U'A'},       {92, U'\\'},      {126, U'~'},      {127, U'\u2302'},
        {128, U'\u00C7'}, {130, U'\u00E9'}, {176, U'\u2591'}, {186, U'\u2551'}, {187, U'\u2557'},
        {188, U'\u255D'}, {200, U'\u255A'}, {201, U'\u2554'}, {205, U'\u2550'}, {219, U'\u2588'},
        {225, U'\u00DF'}, {254, U'\u25A0'}, {255, U'\u00A0'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(onlyCodePoint(cp437Utf8(static_cast<std::uint8_t>(c.code))), c.glyph)
            << "code " << c.code;
}

TEST(Cp437, EveryCodeIsOnePrintableCharacterAndDistinct) {
    std::set<char32_t> seen;
    for (int code = 0; code < 256; ++code) {
        const auto glyph = onlyCodePoint(cp437Utf8(static_cast<std::uint8_t>(code)));
        // Fatal on failure, because the lines below dereference the glyph.
        ASSERT_TRUE(glyph) << "code " << code << " is not one well-formed character";
        // Rejects 0x00-0x1f and 0x7f-0x9f. U+00A0, the glyph of code 255, lies just past the
        // second range and passes.
        EXPECT_FALSE(*glyph < 0x20 || (*glyph >= 0x7f && *glyph < 0xa0))
            << "code " << code << " is a control";
        // Code 0 shares its blank with code 32, so it stays out of the set.
        if (code != 0) {
            EXPECT_TRUE(seen.insert(*glyph).second) << "code " << code << " repeats a glyph";
        }
    }
}

// Typed text reads back as printable codes only: the pictures of the
// controls 1-31 and 127 read back as no code, so that typing one never acts
// as that control.
TEST(Cp437, UnicodeReadsBackAsThePrintableCode) {
    // Code 13 shows U+266A, which must give -1, while 130 must give 130. Code 255 must also return
    // as itself: its no-break space is not the space of code 32.
    for (int code = 1; code < 256; ++code) {
        const bool printable = code >= 32 && code != 127;
        EXPECT_EQ(cp437FromUnicode(*onlyCodePoint(cp437Utf8(static_cast<std::uint8_t>(code)))),
                  printable ? code : -1)
            << "code " << code;
    }
    EXPECT_EQ(cp437FromUnicode(U' '), 32);       // not code 0, whose glyph is also a blank
    EXPECT_EQ(cp437FromUnicode(U'\u20AC'), -1);  // euro sign
    EXPECT_EQ(cp437FromUnicode(U'\u009B'), -1);
    EXPECT_EQ(cp437FromUnicode(0x1F600), -1);
}

TEST(Cp437, AsciiStandIns) {
    for (int code = 0; code < 256; ++code) {
        const char c = cp437Ascii(static_cast<std::uint8_t>(code));
        // A char of 0x80 or more fails this range whether char is signed or not.
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "code " << code;
        if (code >= 32 && code < 127) {
            EXPECT_EQ(c, code);
        }
    }
    struct Case {
        int code;
        char ascii;
    };
    // Several codes share one substitute: corners become '+', shades '#', and an accented letter
    // loses its accent.
    const Case cases[] = {{0, ' '},   {255, ' '}, {201, '+'}, {187, '+'}, {200, '+'},
                          {188, '+'}, {205, '-'}, {196, '-'}, {186, '|'}, {179, '|'},
                          {219, '#'}, {177, '#'}, {130, 'e'}, {16, '>'}};
    for (const Case& c : cases)
        EXPECT_EQ(cp437Ascii(static_cast<std::uint8_t>(c.code)), c.ascii) << c.code;
}

}  // namespace
}  // namespace talvex
