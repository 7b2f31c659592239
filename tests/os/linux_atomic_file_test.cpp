// Replacing a saved file: only an absent path or a regular file, a link's
// target in the target's folder, the old file's mode and owner kept; and
// the check at start that says beforehand what would fail; a power cut at
// any moment of a replacement.
#include "os/linux_atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "power_cut_calls.h"
#include "scratch_dir.h"

namespace talvex {
namespace {

using testing::asUnprivileged;
using testing::lstatOf;
using testing::namesIn;
using testing::readAll;
using testing::ScratchDir;

TEST(AtomicFile, WritesAnAbsentOrRegularFileAndLeavesNoTemporary) {
    ScratchDir dir;
    const std::string path = dir / "saved.conf";
    EXPECT_EQ(checkReplaceable(path), "");
    EXPECT_EQ(replaceFileAtomically(path, "first\n"), "");
    EXPECT_EQ(readAll(path), "first\n");
    EXPECT_EQ(checkReplaceable(path), "");
    EXPECT_EQ(replaceFileAtomically(path, "second\n"), "");
    EXPECT_EQ(readAll(path), "second\n");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"saved.conf"});
}

// A power cut at each call of a replacement in turn, over an old file or
// none: what the disk may hold then is the old file or the new one, whole
// (never a torn or empty one); once the replacement has returned, the new
// one for sure.
TEST(AtomicFile, ACutAtAnyMomentLeavesTheOldFileOrTheNewOneWhole) {
    const std::string newText = "talvex-state 1\ncalls 2\nend\n";
    for (const bool existed : {true, false}) {
        const std::optional<std::string> old =
            existed ? std::optional<std::string>("talvex-state 1\ncalls 1\nend\n") : std::nullopt;
        int cuts = 0;
        for (int cutAt = 1;; ++cutAt) {
            SCOPED_TRACE(std::string(existed ? "over a file" : "no file before") +
                         ", cut at call " + std::to_string(cutAt));
            ScratchDir dir;
            if (old) dir.write("tty8.state", *old);
            testing::PowerCutCalls calls(dir.path(), cutAt);
            std::optional<std::string> result;
            try {
                result = replaceFileAtomicallyThrough(calls, dir / "tty8.state", newText);
            } catch (const testing::PowerCut&) {
                ++cuts;
            }
            for (const std::optional<std::string>& held : calls.afterCut("tty8.state"))
                EXPECT_TRUE(held == old || held == newText)
                    << (held ? "holds: " + *held : std::string("no file"));
            if (!result) continue;
            EXPECT_EQ(*result, "");
            EXPECT_EQ(calls.synced("tty8.state"), newText) << "lost to a cut after the return";
            EXPECT_EQ(readAll(dir / "tty8.state"), newText);
            break;
        }
        // The temporary file, its write, its sync, its close, the rename,
        // the folder's sync.
        EXPECT_GE(cuts, 6);
    }
}

TEST(AtomicFile, AnExistingFileKeepsItsModeAndOwner) {
    ScratchDir dir;
    const std::string path = dir.write("saved.conf", "old\n");
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    // Another owner only root can give; otherwise the user's own is kept.
    const bool root = ::geteuid() == 0;
    const uid_t uid = root ? 4321 : ::geteuid();
    const gid_t gid = root ? 4322 : ::getegid();
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), 02604), 0);  // after chown, which clears set-group-ID

    EXPECT_EQ(replaceFileAtomically(path, "new\n"), "");
    EXPECT_EQ(readAll(path), "new\n");
    const struct stat st = lstatOf(path);
    EXPECT_EQ(st.st_mode & 07777, 02604u);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
}

TEST(AtomicFile, ALinkIsFollowedAndItsTargetReplacedInItsOwnFolder) {
    ScratchDir dir;
    dir.folder("etc");
    dir.folder("home");
    const std::string target = dir.write("etc/talvex.conf", "old\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // A relative link to a link, each read from its own folder.
    const std::string first = dir.link("home/first.conf", "../etc/talvex.conf");
    const std::string second = dir.link("second.conf", "home/first.conf");
    EXPECT_EQ(checkReplaceable(second), "");
    EXPECT_EQ(replaceFileAtomically(second, "new\n"), "");
    EXPECT_EQ(readAll(target), "new\n");
    EXPECT_EQ(lstatOf(target).st_mode & 07777, 0640u);
    EXPECT_TRUE(S_ISLNK(lstatOf(first).st_mode));
    EXPECT_TRUE(S_ISLNK(lstatOf(second).st_mode));
    EXPECT_EQ(std::filesystem::read_symlink(second), "home/first.conf");
    EXPECT_EQ(namesIn(dir / "etc"), std::vector<std::string>{"talvex.conf"});
    EXPECT_EQ(namesIn(dir / "home"), std::vector<std::string>{"first.conf"});

    // A link to nothing yet: the file is made where it points.
    const std::string dangling = dir.link("dangling.conf", "etc/later.conf");
    EXPECT_EQ(checkReplaceable(dangling), "");
    EXPECT_EQ(replaceFileAtomically(dangling, "later\n"), "");
    EXPECT_EQ(readAll(dir / "etc/later.conf"), "later\n");
    EXPECT_TRUE(S_ISLNK(lstatOf(dangling).st_mode));
}

TEST(AtomicFile, WhatIsNotARegularFileIsRefusedAndLeftAlone) {
    ScratchDir dir;
    struct Case {
        std::string path;
        std::string why;
    };
    std::vector<Case> cases = {
        {dir.fifo("fifo"), "is not a regular file (a FIFO)"},
        {dir.socket("socket"), "is not a regular file (a socket)"},
        {dir.folder("folder"), "is not a regular file (a directory)"},
        {dir.link("to-fifo", "fifo"), dir / "fifo" + ": is not a regular file (a FIFO)"},
        {dir.link("loop", "loop"), "Too many levels of symbolic links"},
    };
    // A copy of /dev/full of the scratch folder's own, where one can be made.
    if (auto full = dir.device("full", S_IFCHR, 1, 7))
        cases.push_back({*full, "is not a regular file (a character device)"});
    for (const Case& c : cases) {
        const struct stat before = lstatOf(c.path);
        EXPECT_EQ(checkReplaceable(c.path), c.why) << c.path;
        EXPECT_EQ(replaceFileAtomically(c.path, "text\n"), c.why) << c.path;
        const struct stat after = lstatOf(c.path);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.path;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.path;
    }
    EXPECT_EQ(namesIn(dir.path()).size(), cases.size());
}

TEST(AtomicFile, TheCheckAtStartSaysWhatTheSaveWouldMeet) {
    ScratchDir dir;
    dir.folder("locked", 0555);
    dir.folder("open", 0777);
    dir.write("open/root.conf", "");
    dir.write("a-file", "");
    EXPECT_EQ(checkReplaceable(dir / "no/such/saved.conf"),
              dir / "no/such" + ": No such file or directory");
    EXPECT_EQ(checkReplaceable(dir / "a-file/saved.conf"), "Not a directory");
    EXPECT_EQ(checkReplaceable(dir / "saved.conf/"), "Is a directory");
    EXPECT_EQ(asUnprivileged([&] { return checkReplaceable(dir / "locked/saved.conf"); }),
              dir / "locked" + ": Permission denied");
    if (::geteuid() == 0) {
        // A file of root's in a folder anyone may write: another user could
        // replace it, but not as root's.
        EXPECT_EQ(asUnprivileged([&] { return checkReplaceable(dir / "open/root.conf"); }),
                  "its owner (uid 0, gid 0) cannot be kept");
        EXPECT_EQ(asUnprivileged([&] { return checkReplaceable(dir / "open/new.conf"); }), "");
    }
}

}  // namespace
}  // namespace talvex
