// Reading a settings file: only a regular file, only up to its limit, and
// never a wait on a FIFO or a device.
#include "os/linux_read_file.h"

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace talvex {
namespace {

using testing::ScratchDir;
using testing::withinTime;

struct Read {
    bool ok = false;
    std::string text, why;
};

Read readWithin(const std::string& path, std::size_t limit) {
    auto got = withinTime<Read>([path, limit] {
        Read r;
        r.ok = readRegularFile(path, limit, r.text, r.why);
        return r;
    });
    if (!got) {
        ADD_FAILURE() << path << ": the read did not return";
        return {};
    }
    return *got;
}

TEST(ReadRegularFile, ReadsARegularFileWholeUpToItsLimit) {
    ScratchDir dir;
    std::string text(65536, '#');
    text[10] = '\0';
    text[40000] = '\xff';
    const std::string full = dir.write("full.conf", text);
    Read r = readWithin(full, 65536);
    EXPECT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.text, text);
    // Through a link, a file of its own.
    r = readWithin(dir.link("link.conf", "full.conf"), 65536);
    EXPECT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.text.size(), text.size());
    r = readWithin(dir.write("empty.conf", ""), 65536);
    EXPECT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.text, "");
}

TEST(ReadRegularFile, RefusesWhatIsNotASmallRegularFileWithoutWaiting) {
    ScratchDir dir;
    dir.folder("folder");
    dir.link("zero", "/dev/zero");
    dir.link("loop", "loop");
    dir.fifo("fifo");  // no writer: an open for reading would wait for one
    dir.socket("socket");
    dir.write("big.conf", std::string(2049, 'x'));
    struct Case {
        std::string name;
        std::size_t limit;
        std::string why;
    };
    const Case cases[] = {
        {"fifo", 65536, "is not a regular file (a FIFO)"},
        {"zero", 65536, "is not a regular file (a character device)"},
        {"folder", 65536, "is not a regular file (a directory)"},
        {"socket", 65536, "is not a regular file (a socket)"},
        {"big.conf", 2048, "is larger than 2 KiB"},
        {"big.conf", 2000, "is larger than 2000 bytes"},
        {"missing.conf", 65536, "No such file or directory"},
        {"loop", 65536, "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        const Read r = readWithin(dir / c.name, c.limit);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.why, c.why) << c.name;
        EXPECT_EQ(r.text, "") << c.name;
    }
    EXPECT_TRUE(readWithin(dir / "big.conf", 2049).ok);
}

TEST(ReadRegularFile, AFileThatSaysItIsEmptyButGoesOnIsCutAtTheLimit) {
    // The kernel's files give a size of 0 and then their text; a file that
    // grows while it is read is read the same way.
    const Read r = readWithin("/proc/self/maps", 100);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, "is larger than 100 bytes");
    EXPECT_EQ(r.text, "");
}

}  // namespace
}  // namespace talvex
