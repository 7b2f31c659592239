// The pseudo-terminal session the Linux backend's tests run in: the child's
// terminal shows only what the child writes.
#include "os/pty_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace talvex {
namespace {

using testing::PtySession;

// Text the test binary has put in its stdio buffers but not yet written
// (the runner's output to a pipe or a file is fully buffered) is copied into
// the child at the fork. A child that leaves through exit() flushes its
// copy, onto its terminal, unless the buffers were empty at the fork.
TEST(PtySession, TheTestsUnwrittenOutputStaysOffTheChildsTerminal) {
    const std::string marker = "[pty session: the test's own text]";
    std::fputs(marker.c_str(), stdout);  // no line end: held even on a terminal
    PtySession session(25, 80, [] {
        std::fputs("CHILD", stdout);
        std::exit(4);
        return 0;
    });
    const int status = session.finish();
    std::fputs("\n", stdout);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_EQ(session.output(), "CHILD");
}

}  // namespace
}  // namespace talvex
