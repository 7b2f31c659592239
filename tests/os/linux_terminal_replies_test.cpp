/*
 * Feeds byte strings to takeTerminalReplies and checks three results: the bytes left in the
 * buffer, and whether a keyboard-flags reply (CSI ? ... u) or a device-attributes reply (CSI ? ...
 * c) was seen.
 */
#include <gtest/gtest.h>

#include <string>

#include "os/linux_terminal.h"

namespace talvex {
namespace {

TEST(TerminalReplies, TakesTheProtocolAnswersAndKeepsTypedKeys) {
    struct Case {
        const char* name;
        std::string input;
        std::string left;
        bool flags;
        bool attributes;
    } cases[] = {
        {"kitty answers both", "\x1b[?1u\x1b[?62;22c", "", true, true},
        {"xterm answers attributes only", "\x1b[?64;1;2;6;22c", "", false, true},
        {"keys typed around the replies", "a\x1b[?0u\x1b[Ab\x1b[?6cz", "a\x1b[Abz", true, true},
        {"reply not finished yet", "\x1b[?0u\x1b[?6", "\x1b[?6", true, false},
        {"other private sequence kept", "\x1b[?1;2y", "\x1b[?1;2y", false, false},
        {"nothing from the terminal yet", "", "", false, false},
    };
    // The call edits its argument in place, so each case works on a copy. An unfinished "\x1b[?6"
    // has to stay in the buffer, since its remaining bytes may come with a later read.
    for (const Case& c : cases) {
        std::string input = c.input;
        bool flags = false;
        bool attributes = false;
        takeTerminalReplies(input, flags, attributes);
        EXPECT_EQ(input, c.left) << c.name;
        EXPECT_EQ(flags, c.flags) << c.name;
        EXPECT_EQ(attributes, c.attributes) << c.name;
    }
}

}  // namespace
}  // namespace talvex
