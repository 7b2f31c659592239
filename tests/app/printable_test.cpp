// Text for standard error: the bytes a terminal would act on shown as \xHH.
#include "text/printable.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(PrintableText, ShowsEveryByteOutsidePrintableAsciiAsHex) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"/dev/ttyS0: Permission denied", "/dev/ttyS0: Permission denied"},
        {" ~!\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}", " ~!\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}"},
        // A title set and the screen cleared, as a device's name.
        {"/tmp/m\x1b]0;owned\x07\x1b[2J", "/tmp/m\\x1B]0;owned\\x07\\x1B[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\r\n\x7f", "\\x09\\x0D\\x0A\\x7F"},
        // Bytes of 128 and above, valid UTF-8 or not; the C1 control CSI.
        {"caf\xC3\xA9", "caf\\xC3\\xA9"},
        {"\xEF\xBB\xBFkey", "\\xEF\\xBB\\xBFkey"},
        {"\x9b"
         "2J\xff",
         "\\x9B2J\\xFF"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(printableText(c.text), c.shown) << c.shown;
}

TEST(PrintableText, TextShownOnceIsShownTheSameAgain) {
    // A message built from escaped parts may pass through again unchanged.
    const std::string once = printableText("k\x1b[1m\xC3\xA9");
    EXPECT_EQ(printableText(once), once);
}

}  // namespace
}  // namespace talvex
