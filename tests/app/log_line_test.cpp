// The event log's line: the local time with its offset, the name, and the
// fields, quoted where a bare value would be misread.
#include "text/log_line.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(LogLine, StampsTheLocalTimeWithItsOffset) {
    const LogEvent call{"call", {{"number", "1"}}};
    EXPECT_EQ(logLine({2026, 12, 21, 3, 5, 9, 3600}, call),
              "2026-12-21T03:05:09+01:00 call number=1\n");
    EXPECT_EQ(logLine({2026, 7, 1, 23, 59, 59, -(3 * 3600 + 30 * 60)}, call),
              "2026-07-01T23:59:59-03:30 call number=1\n");
    EXPECT_EQ(logLine({2026, 1, 2, 0, 0, 0, 0}, {"exit", {}}), "2026-01-02T00:00:00+00:00 exit\n");
}

TEST(LogLine, QuotesValuesThatABareTokenCannotCarry) {
    struct Case {
        std::string value;
        std::string written;
    };
    const Case cases[] = {
        {"ATZ", "ATZ"},
        {"/dev/ttyS0", "/dev/ttyS0"},
        {"#", "#"},
        {"", "\"\""},
        {"ATZ S0=0 S7=255", "\"ATZ S0=0 S7=255\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        // A line end in a value (a device path from the environment) must
        // not start a line of its own.
        {"x\nfake 1", "\"x\\x0Afake 1\""},
        {std::string("\0;", 2), "\"\\x00;\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logLine({2026, 1, 1, 0, 0, 0, 0}, {"command", {{"text", c.value}}}),
                  "2026-01-01T00:00:00+00:00 command text=" + c.written + "\n")
            << c.value;
    }
}

}  // namespace
}  // namespace talvex
