/*
 * Feeds a KeyDecoder the bytes that terminals send and compares the key presses that come out. One
 * table of cases runs twice, each case in a single read and then byte by byte, so that the way
 * reads are split cannot change the result. The later tests drive the decoder directly for what
 * the table cannot show: exact timeouts, outside key state, replies kept apart and random input.
 * Time is just a number passed to feed() and expire(), so nothing here waits on a real clock.
 */
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace talvex {
namespace {

using namespace std::string_literals;

// A macro, so that it joins neighbouring string literals. Keeping it a separate literal also ends
// the hex escape: written together, "\x1ba" would be read as one longer escape, not ESC and 'a'.
#define ESC "\x1b"

// Terminal sequences do not tell left Shift from right, so the expected state has both bits set.
constexpr std::uint8_t S = keyLeftShift | keyRightShift;
constexpr std::uint8_t C = keyCtrl;
constexpr std::uint8_t A = keyAlt;
// Expected on the cursor and editing keys, together with any modifiers.
constexpr std::uint8_t B = keyCursorBlock;
constexpr std::uint8_t Caps = keyCapsLock;
constexpr std::uint8_t Num = keyNumLock;

// A key with a character code.
KeyPress ch(int code, std::uint8_t scan, std::uint8_t state = 0) {
    // Characters that arrive as UTF-8 are expected with scan code 0, as e acute is in the table.
    return {std::string(1, static_cast<char>(code)), state, scan};
}
// A key without one: code 0 and the scan code.
KeyPress fn(std::uint8_t scan, std::uint8_t state = 0) {
    // The braces make a string of two characters. With parentheses, '\0' would be taken as a count
    // of zero and the string would be empty.
    return {std::string{'\0', static_cast<char>(scan)}, state, scan};
}

// Also leaves the decoder's key queue empty, so a test can check the next keys on their own.
std::vector<KeyPress> drain(KeyDecoder& d) {
    std::vector<KeyPress> keys;
    while (!d.empty()) keys.push_back(d.pop());
    return keys;
}

// Feeds the bytes at once or one by one (1 ms apart), then lets the
// timeout pass.
std::vector<KeyPress> decode(const std::string& bytes, bool byteByByte) {
    KeyDecoder d;
    Micros t = 0;
    if (byteByByte) {
        // Steps of 1 ms stay far below the timeout, so a split sequence must still be read as one.
        for (const char b : bytes) d.feed(&b, 1, t += 1000);
    } else {
        d.feed(bytes.data(), bytes.size(), t);
    }
    // Settles what is still held at the end: a lone ESC becomes the Esc key here, "ESC [" becomes
    // Alt+[, and an unfinished longer sequence is dropped. Without this call those cases would
    // leave the decoder undecided.
    d.expire(t + KeyDecoder::escTimeout);
    return drain(d);
}

// One input with the presses it must give. The modifier parameter in the sequences is 1 plus a sum
// of bits: Shift 1, Alt 2, Ctrl 4, Caps Lock 64, Num Lock 128. So 6 is 1 + 1 + 4, Ctrl with Shift,
// and 194 is 1 + 1 + 64 + 128, Shift with both locks.
struct Case {
    const char* what;
    // A std::string, since one case is a NUL byte, which a plain C string would end at.
    std::string bytes;
    // Empty when the bytes must vanish without a key. Many dropped sequences are followed by a
    // letter, which shows that the decoder drops exactly the sequence and reads on correctly after
    // it.
    std::vector<KeyPress> keys;
};

// What xterm, VT220, rxvt, tmux, kitty and the Linux console send.
const Case kCases[] = {
    // Keys with a character code.
    {"letter", "a", {ch('a', 30)}},
    {"capital", "Q", {ch('Q', 16)}},
    {"digit", "7", {ch('7', 8)}},
    {"shifted digit", "!", {ch('!', 2)}},
    {"space", " ", {ch(' ', 57)}},
    {"Enter", "\r", {ch(13, 28)}},
    {"Backspace (DEL)", "\x7f", {ch(8, 14)}},
    {"Backspace (BS)", "\b", {ch(8, 14)}},
    {"Tab", "\t", {ch(9, 15)}},
    {"Ctrl+A", "\x01", {ch(1, 30, C)}},
    {"Ctrl+Z", "\x1a", {ch(26, 44, C)}},
    {"Ctrl+J", "\n", {ch(10, 36, C)}},
    {"Ctrl+_", "\x1f", {ch(31, 12, C)}},
    {"Ctrl+2 (NUL)", "\0"s, {fn(3, C)}},
    {"lone Esc", ESC, {ch(27, 1)}},
    // F1-F12.
    {"F1 xterm", ESC "OP", {fn(59)}},
    {"F4 xterm", ESC "OS", {fn(62)}},
    {"F1 rxvt", ESC "[11~", {fn(59)}},
    {"F4 rxvt", ESC "[14~", {fn(62)}},
    {"F1 Linux console", ESC "[[A", {fn(59)}},
    {"F5 Linux console", ESC "[[E", {fn(63)}},
    {"F5", ESC "[15~", {fn(63)}},
    {"F6", ESC "[17~", {fn(64)}},
    {"F10", ESC "[21~", {fn(68)}},
    {"F11", ESC "[23~", {fn(133)}},
    {"F12", ESC "[24~", {fn(134)}},
    {"Shift+F1", ESC "[1;2P", {fn(59, S)}},
    {"Ctrl+F4", ESC "[1;5S", {fn(62, C)}},
    {"Shift+F3, shaped like a position report", ESC "[1;2R", {fn(61, S)}},
    {"Alt+F5", ESC "[15;3~", {fn(63, A)}},
    {"Ctrl+Shift+F12", ESC "[24;6~", {fn(134, S | C)}},
    {"Shift+F3 Linux console", ESC "[25~", {fn(61, S)}},
    {"Shift+F10 Linux console", ESC "[34~", {fn(68, S)}},
    {"Ctrl+F1 rxvt", ESC "[11^", {fn(59, C)}},
    {"Shift+F11 rxvt", ESC "[23$", {fn(133, S)}},
    {"Ctrl+Shift+F12 rxvt", ESC "[24@", {fn(134, S | C)}},
    {"F1 with Caps Lock (kitty)", ESC "[1;65P", {fn(59, Caps)}},
    // Cursor and editing keys.
    {"Up", ESC "[A", {fn(72, B)}},
    {"Down SS3", ESC "OB", {fn(80, B)}},
    {"Right", ESC "[C", {fn(77, B)}},
    {"Left SS3", ESC "OD", {fn(75, B)}},
    {"Home", ESC "[H", {fn(71, B)}},
    {"Home SS3", ESC "OH", {fn(71, B)}},
    {"Home VT220", ESC "[1~", {fn(71, B)}},
    {"Home rxvt", ESC "[7~", {fn(71, B)}},
    {"End", ESC "[F", {fn(79, B)}},
    {"End SS3", ESC "OF", {fn(79, B)}},
    {"End VT220", ESC "[4~", {fn(79, B)}},
    {"End rxvt", ESC "[8~", {fn(79, B)}},
    {"Ins", ESC "[2~", {fn(82, B)}},
    {"Del", ESC "[3~", {fn(83, B)}},
    {"PgUp", ESC "[5~", {fn(73, B)}},
    {"PgDn", ESC "[6~", {fn(81, B)}},
    {"Ctrl+Left", ESC "[1;5D", {fn(75, B | C)}},
    {"Alt+Up", ESC "[1;3A", {fn(72, B | A)}},
    {"Shift+Del", ESC "[3;2~", {fn(83, B | S)}},
    {"Up with Num Lock (kitty)", ESC "[1;129A", {fn(72, B | Num)}},
    {"Shift+Up rxvt", ESC "[a", {fn(72, B | S)}},
    {"Ctrl+Left rxvt", ESC "Od", {fn(75, B | C)}},
    {"Shift+Ins rxvt", ESC "[2$", {fn(82, B | S)}},
    {"Ctrl+PgUp rxvt", ESC "[5^", {fn(73, B | C)}},
    {"Ctrl+Shift+Del rxvt", ESC "[3@", {fn(83, B | S | C)}},
    {"Shift+Tab", ESC "[Z", {fn(15, S)}},
    // Alt combinations.
    {"Alt+A", ESC "a", {fn(30, A)}},
    {"Alt+Q", ESC "q", {fn(16, A)}},
    {"Alt+M", ESC "m", {fn(50, A)}},
    {"Alt+Shift+Z", ESC "Z", {fn(44, A)}},
    {"Alt+1", ESC "1", {fn(2, A)}},
    {"Alt+0", ESC "0", {fn(11, A)}},
    {"Ctrl+Alt+A", ESC "\x01", {fn(30, A | C)}},
    {"Alt+Backspace", ESC "\x7f", {fn(14, A)}},
    {"Alt+Enter", ESC "\r", {fn(28, A)}},
    {"Alt+Space", ESC " ", {ch(' ', 57, A)}},
    {"Alt+Esc (ESC ESC)", ESC ESC, {fn(1, A)}},
    {"Alt+Esc then a key", ESC ESC "x", {fn(1, A), ch('x', 45)}},
    {"Alt+Esc (U+009B)", "\xc2\x9b", {fn(1, A)}},
    {"Alt before a sequence", ESC ESC "[A", {fn(72, B | A)}},
    {"Alt+e acute", ESC "\xc3\xa9", {ch(130, 0, A)}},
    {"Alt+[ at the timeout", ESC "[", {fn(26, A)}},
    {"Alt+Shift+O at the timeout", ESC "O", {fn(24, A)}},
    // Kitty keyboard protocol.
    {"kitty Esc", ESC "[27u", {ch(27, 1)}},
    {"kitty Shift+Esc", ESC "[27;2u", {ch(27, 1, S)}},
    {"kitty Alt+Esc", ESC "[27;3u", {fn(1, A)}},
    {"kitty Ctrl+Esc", ESC "[27;5u", {ch(27, 1, C)}},
    {"kitty Esc with Caps Lock", ESC "[27;65u", {ch(27, 1, Caps)}},
    {"kitty Esc with Num Lock", ESC "[27;129u", {ch(27, 1, Num)}},
    {"kitty Esc, both locks and Shift", ESC "[27;194u", {ch(27, 1, Caps | Num | S)}},
    {"kitty Enter with Caps Lock", ESC "[13;65u", {ch(13, 28, Caps)}},
    {"kitty Backspace", ESC "[127u", {ch(8, 14)}},
    {"kitty Shift+Tab as code", ESC "[9;2u", {ch(9, 15, S)}},
    {"kitty Ctrl+A", ESC "[97;5u", {ch(1, 30, C)}},
    {"kitty Alt+A", ESC "[97;3u", {fn(30, A)}},
    {"kitty Ctrl+Alt+A with event type", ESC "[97;7:1u", {fn(30, C | A)}},
    // xterm modifyOtherKeys.
    {"modifyOtherKeys Shift+Esc", ESC "[27;2;27~", {ch(27, 1, S)}},
    {"modifyOtherKeys Ctrl+Esc", ESC "[27;5;27~", {ch(27, 1, C)}},
    {"modifyOtherKeys Ctrl+A", ESC "[27;5;97~", {ch(1, 30, C)}},
    // UTF-8 text.
    {"e acute", "\xc3\xa9", {ch(130, 0)}},
    {"box corner", "\xe2\x95\x94", {ch(201, 0)}},
    {"full block", "\xe2\x96\x88", {ch(219, 0)}},
    {"no-break space", "\xc2\xa0", {ch(255, 0)}},
    {"euro sign has no code",
     "\xe2\x82\xac"
     "a",
     {ch('a', 30)}},
    {"emoji has no code",
     "\xf0\x9f\x98\x80"
     "a",
     {ch('a', 30)}},
    // The pictures the screen shows for control codes are not those
    // controls when typed or pasted: no key at all, like the euro sign.
    {"left arrow, the picture of Esc", "\xe2\x86\x90", {}},
    {"inverse bullet, the picture of Backspace", "\xe2\x97\x98", {}},
    {"eighth note, the picture of Enter", "\xe2\x99\xaa", {}},
    {"smiley, the picture of Ctrl+A", "\xe2\x98\xba", {}},
    {"house, the picture of DEL", "\xe2\x8c\x82", {}},
    {"pasted pictures between letters",
     "a\xe2\x86\x90\xe2\x97\x98\xe2\x99\xaa"
     "b",
     {ch('a', 30), ch('b', 48)}},
    {"Alt with the picture of Esc", ESC "\xe2\x86\x90", {}},
    {"kitty picture of Esc as code", ESC "[8592u", {}},
    {"modifyOtherKeys Ctrl with the picture of Enter", ESC "[27;5;9834~", {}},
    // Dropped whole, the next key still decoded.
    {"unknown tilde key", ESC "[99~x", {ch('x', 45)}},
    {"cursor position report", ESC "[5;20Rq", {ch('q', 16)}},
    {"cursor position report at 1;1", ESC "[1;1Rq", {ch('q', 16)}},
    {"bracketed paste mark", ESC "[200~z", {ch('z', 44)}},
    {"terminal reply",
     ESC "[?1u" ESC "[?62;22c"
         "a",
     {ch('a', 30)}},
    {"bad modifier",
     ESC "[1;999A"
         "a",
     {ch('a', 30)}},
    {"too many parameters",
     ESC "[1;2;3A"
         "a",
     {ch('a', 30)}},
    {"kitty function key",
     ESC "[57399u"
         "a",
     {ch('a', 30)}},
    {"unknown SS3",
     ESC "Ow"
         "a",
     {ch('a', 30)}},
    {"control byte inside a sequence", ESC "[1;5\x01", {ch(1, 30, C)}},
    {"control byte right after CSI", ESC "[\x01", {fn(26, A), ch(1, 30, C)}},
    {"control byte right after SS3", ESC "O\x01", {fn(24, A), ch(1, 30, C)}},
    {"overlong sequence",
     ESC "[" + std::string(40, '0') +
         "1;5A"
         "b",
     {ch('b', 48)}},
    {"overlong sequence ended by a control byte",
     ESC "[" + std::string(40, ';') + "\rb",
     {ch(13, 28), ch('b', 48)}},
    {"unfinished sequence at the timeout", ESC "[1;", {}},
    {"stray continuation byte",
     "\x80"
     "b",
     {ch('b', 48)}},
    {"truncated UTF-8", "\xc3(", {ch('(', 10)}},
    {"overlong UTF-8", "\xe0\x80\x80z", {ch('z', 44)}},
    {"UTF-16 surrogate", "\xed\xa0\x80z", {ch('z', 44)}},
    {"unfinished UTF-8 at the timeout", "\xe2\x95", {}},
    // Several keys in one read.
    {"typing", "ab\r", {ch('a', 30), ch('b', 48), ch(13, 28)}},
    {"sequences back to back",
     ESC "[A" ESC "OP" ESC "[3~x",
     {fn(72, B), fn(59), fn(83, B), ch('x', 45)}},
};

// Some cases differ only in their numbers. "ESC [1;2R" is Shift+F3, but "ESC [1;1R" and "ESC
// [5;20R" are position reports and give no key. A control byte right after "ESC [" leaves Alt+[ as
// a key, whereas after parameters the sequence is dropped and only the control remains.
TEST(KeyDecoder, TerminalSequences) {
    for (const Case& c : kCases) EXPECT_EQ(decode(c.bytes, false), c.keys) << c.what;
}

// The decoder must carry its state from one feed() to the next, even in the middle of a UTF-8
// character or an overlong sequence.
TEST(KeyDecoder, SequencesSplitAcrossReads) {
    for (const Case& c : kCases) EXPECT_EQ(decode(c.bytes, true), c.keys) << c.what;
}

TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
    KeyDecoder d;
    // With nothing held there is no deadline, so a caller that waits for it has nothing to wake up
    // for.
    EXPECT_EQ(d.nextDeadline(), kForever);
    d.feed(ESC, 1, 1'000'000);
    // 50 ms after the byte arrived. The two calls of expire() below fix the edge: one microsecond
    // before it the ESC is still held, and exactly at it the key comes out.
    EXPECT_EQ(d.nextDeadline(), 1'050'000);
    d.expire(1'049'999);
    EXPECT_TRUE(d.empty());
    d.expire(1'050'000);
    EXPECT_EQ(drain(d), std::vector<KeyPress>{ch(27, 1)});
    // The deadline must be cleared with the key, or a caller waiting on it would wake at once
    // again and again.
    EXPECT_EQ(d.nextDeadline(), kForever);
}

TEST(KeyDecoder, EscStartsASequenceWithinTheTimeout) {
    KeyDecoder d;
    d.feed(ESC, 1, 0);
    // An early expire() must leave the ESC held, so that the two bytes arriving 1 ms before the
    // deadline still complete the Up key.
    d.expire(49'000);
    d.feed("[A", 2, 49'000);
    EXPECT_EQ(drain(d), std::vector<KeyPress>{fn(72, B)});
    EXPECT_EQ(d.nextDeadline(), kForever);
}

TEST(KeyDecoder, BytesAfterTheTimeoutAreKeysOfTheirOwn) {
    // Given an ESC and no call of expire(), when the next bytes come late,
    // then the ESC is the Esc key and the bytes are typed text.
    KeyDecoder d;
    d.feed(ESC, 1, 0);
    // 60 ms is past the 50 ms timeout, so feed() has to settle the overdue ESC before it takes in
    // the new bytes; otherwise they would be read as Up.
    d.feed("[A", 2, 60'000);
    EXPECT_EQ(drain(d), (std::vector<KeyPress>{ch(27, 1), ch('[', 26), ch('A', 30)}));
}

TEST(KeyDecoder, TimeoutCountsFromTheLastByte) {
    KeyDecoder d;
    d.feed(ESC "[", 2, 0);
    d.feed("1;5", 3, 40'000);
    // The second read, at 40 ms, moves the deadline to 40 + 50 = 90 ms.
    EXPECT_EQ(d.nextDeadline(), 90'000);
    // Past 50 ms counted from the ESC, but before 90 ms, so the sequence must survive and the
    // final "A" must complete Ctrl+Up.
    d.expire(80'000);
    d.feed("A", 1, 80'000);
    EXPECT_EQ(drain(d), std::vector<KeyPress>{fn(72, B | C)});
}

TEST(KeyDecoder, ExternalStateJoinsEachPress) {
    KeyDecoder d;
    d.setExternalState(keyNumLock | keyCapsLock);
    // Seven bytes: the letter and a six-byte Shift+Up. The outside state is added to the Shift
    // that the sequence itself carries, not put in its place.
    d.feed("a" ESC "[1;2A", 7, 0);
    EXPECT_EQ(drain(d),
              (std::vector<KeyPress>{ch('a', 30, Num | Caps), fn(72, B | S | Num | Caps)}));
    // Replaces the earlier state, so the locks are gone from the next press.
    d.setExternalState(keyAlt);
    d.feed(ESC, 1, 0);
    d.expire(KeyDecoder::escTimeout);
    // Alt from outside only sets the state bit. The press keeps character 27 and does not take the
    // code-0 form that ESC ESC gives.
    EXPECT_EQ(drain(d), std::vector<KeyPress>{ch(27, 1, A)});
}

TEST(KeyDecoder, TerminalRepliesAreKeptApart) {
    KeyDecoder d;
    // Two replies and then a typed letter in one read; the replies must not show up as keys or
    // hold up the letter.
    const std::string bytes = ESC "[?1u" ESC
                                  "[?62;22c"
                                  "z";
    d.feed(bytes.data(), bytes.size(), 0);
    EXPECT_EQ(drain(d), std::vector<KeyPress>{ch('z', 44)});
    // Replies come out whole, ESC included, oldest first, and then nullopt once none is left.
    EXPECT_EQ(d.takeReply(), ESC "[?1u");
    EXPECT_EQ(d.takeReply(), ESC "[?62;22c");
    EXPECT_EQ(d.takeReply(), std::nullopt);
}

TEST(KeyDecoder, OverlongSequenceSplitAcrossReadsIsDroppedWhole) {
    KeyDecoder d;
    // Longer than the decoder accepts as a sequence, and cut off before its final byte.
    const std::string head = ESC "[" + std::string(50, '0');
    d.feed(head.data(), head.size(), 0);
    // The tail belongs to the same sequence, so "02;5~" must be dropped too and not come out as
    // typed text. At 10 ms the timeout has not passed, and only the k is a key.
    d.feed("02;5~k", 6, 10'000);
    EXPECT_EQ(drain(d), std::vector<KeyPress>{ch('k', 37)});
}

// Random bytes, biased towards the pieces of real sequences, in random reads
// at random times: the decoder must never fail, every key text must have
// one of its two forms, and afterwards it must decode plain text again.
TEST(KeyDecoder, SurvivesRandomInput) {
    // The fixed seed gives the same input on every run, so a failure can be repeated.
    std::mt19937 rng(20240607);
    const auto pick = [&](unsigned n) { return rng() % n; };
    // Includes openings without an end and UTF-8 characters cut short, so that the next piece
    // often interrupts something unfinished.
    const std::string pieces[] = {ESC,        "[",    "O",        ";",     "1",     "2",
                                  "5",        "~",    "u",        "$",     "^",     "@",
                                  "A",        "P",    "R",        ESC "[", ESC "O", ESC "[1;",
                                  ESC "[27;", "\xc2", "\xe2\x95", "\x9b",  "\x7f",  "?"};
    KeyDecoder d;
    Micros t = 0;
    std::size_t keys = 0;
    for (int read = 0; read < 60'000; ++read) {
        std::string chunk;
        const unsigned pieceCount = 1 + pick(6);
        for (unsigned i = 0; i < pieceCount; ++i) {
            // Half the picks are raw bytes, which also brings in NUL and invalid UTF-8.
            if (pick(2))
                chunk += pieces[pick(std::size(pieces))];
            else
                chunk += static_cast<char>(pick(256));
        }
        // Gaps run from 0 to just under 70 ms, on both sides of the 50 ms timeout, so a sequence
        // is sometimes continued and sometimes cut off.
        t += pick(70'000);
        d.setExternalState(static_cast<std::uint8_t>(pick(4) == 0 ? keyNumLock : 0));
        d.feed(chunk.data(), chunk.size(), t);
        // Three times in four expire() is not called, which leaves late input for feed() to
        // notice. The time given may lie beyond that of the next read, so the decoder must also
        // bear times that go back.
        if (pick(4) == 0) d.expire(t + pick(100'000));
        while (!d.empty()) {
            const KeyPress k = d.pop();
            ++keys;
            // The two forms a key text may take: one character other than NUL, or NUL followed by
            // the key's own scan code. The cast below matters for codes above 127, such as 133 for
            // F11, which would be negative in a signed char.
            const bool oneChar = k.text.size() == 1 && k.text[0] != '\0';
            const bool twoChar = k.text.size() == 2 && k.text[0] == '\0' &&
                                 static_cast<std::uint8_t>(k.text[1]) == k.scan && k.scan != 0;
            ASSERT_TRUE(oneChar || twoChar) << "bad key text of length " << k.text.size();
        }
        // Replies made by chance are taken out as well, so they do not pile up over the 60,000
        // reads.
        while (d.takeReply()) {
        }
    }
    EXPECT_GT(keys, 10'000u);  // the input did reach the decoding paths
    // A full second later, so that whatever the random input left unfinished has timed out and
    // cannot swallow the x.
    d.feed("x", 1, t + 1'000'000);
    d.expire(t + 2'000'000);
    std::vector<KeyPress> last = drain(d);
    // Fatal on failure, because back() on an empty vector is undefined. Only the last key is
    // compared, since leftovers may give keys of their own before the x.
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), ch('x', 45));
}

}  // namespace
}  // namespace talvex
