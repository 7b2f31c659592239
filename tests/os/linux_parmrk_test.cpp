#include "os/linux_parmrk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex {
namespace {

// Raw reads as the tty layer delivers them, one string per read, and the
// bytes that must come out, written as value + '!' for a fault.
struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<ReceivedByte> expected;
};

std::vector<ReceivedByte> unpackAll(const std::vector<std::string>& reads) {
    ParmrkState state;
    std::vector<ReceivedByte> all;
    for (const std::string& read : reads) {
        std::vector<ReceivedByte> out(read.size());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(read.data());
        out.resize(unpackParmrk(state, bytes, read.size(), out.data()));
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

std::string show(const std::vector<ReceivedByte>& bytes) {
    std::string text;
    for (const ReceivedByte& b : bytes) {
        text += std::to_string(b.value);
        if (b.fault) text += '!';
        text += ' ';
    }
    return text;
}

using namespace std::string_literals;

TEST(Parmrk, UnpacksMarksWhereverTheReadsSplitThem) {
    const Case cases[] = {
        {"plain bytes", {"AT\r"}, {{'A', false}, {'T', false}, {13, false}}},
        {"real 255", {"\377\377"s}, {{255, false}}},
        {"framing error", {"\377\0X"s}, {{'X', true}}},
        {"break", {"\377\0\0"s}, {{0, true}}},
        {"marks between bytes",
         {"O\377\0\0K\377\377\r"s},
         {{'O', false}, {0, true}, {'K', false}, {255, false}, {13, false}}},
        {"split after 377", {"A\377"s, "\377B"s}, {{'A', false}, {255, false}, {'B', false}}},
        {"split after 377 0", {"\377\0"s, "Z"s}, {{'Z', true}}},
        {"split in three", {"\377"s, "\0"s, "\0R"s}, {{0, true}, {'R', false}}},
        {"empty read keeps a partial mark", {"\377"s, ""s, "\377"s}, {{255, false}}},
        {"damaged mark", {"\377Q"s}, {{'Q', true}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(unpackAll(c.reads)), show(c.expected)) << c.name;
    }
}

TEST(Parmrk, NeverWritesMoreBytesThanItReads) {
    // The caller sizes out by the read; a mark split across reads must not
    // make the second read give more than it took.
    ParmrkState state;
    const std::uint8_t first[] = {0xFF};
    const std::uint8_t second[] = {'Q'};
    ReceivedByte out[1];
    EXPECT_EQ(unpackParmrk(state, first, 1, out), 0u);
    EXPECT_EQ(unpackParmrk(state, second, 1, out), 1u);
    EXPECT_TRUE(out[0].fault);
}

}  // namespace
}  // namespace talvex
