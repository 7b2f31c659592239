// The state file on the disk: taken up at the start (a link followed, a
// temporary file of a killed save removed, a file that does not read back
// kept as FILE.bad) and replaced after each change, its failures logged
// once an episode.
#include "os/linux_state_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/state_file.h"
#include "scratch_dir.h"

namespace talvex {
namespace {

using testing::namesIn;
using testing::readAll;
using testing::ScratchDir;

// The state file's own text, as the program gives it.
const StateStore::Text kText{stateFileText, parseStateText};

RunState twoCalls() {
    RunState state;
    state.callCount = 2;
    state.calls = {{1, "12-21-2026", "10:01 AM"}, {2, "12-21-2026", "10:07 AM"}};
    return state;
}

TEST(StateStore, AWholeFileIsTakenUpAndOneThatDoesNotReadBackKeptAsBad) {
    ScratchDir dir;
    StateStore none(dir / "none.state", kText);
    EXPECT_EQ(none.takeUp(), std::nullopt);
    EXPECT_EQ(none.note(), "") << "no file yet: silently a fresh run";

    StateStore whole(dir.write("whole.state", stateFileText(twoCalls())), kText);
    EXPECT_EQ(whole.takeUp(), twoCalls());
    EXPECT_EQ(whole.note(), "");

    StateStore cut(dir.write("cut.state", "talvex-state 1\ncalls 2\n"), kText);
    EXPECT_EQ(cut.takeUp(), std::nullopt);
    EXPECT_EQ(cut.note(),
              "the state file " + (dir / "cut.state") +
                  " could not be taken up (the file is cut short (no end line)): kept as " +
                  (dir / "cut.state.bad") + ", a fresh run began");
    EXPECT_EQ(readAll(dir / "cut.state.bad"), "talvex-state 1\ncalls 2\n");
}

// As --save-settings does: a link is followed, and one whose target is not
// there yet is where the state goes, the link left a link.
TEST(StateStore, ADanglingLinkIsAFreshRunWhoseStateGoesToItsTarget) {
    ScratchDir dir;
    dir.folder("var");
    const std::string link = dir.link("tty8.state", "var/tty8.state");
    StateStore store(link, kText);
    EXPECT_EQ(store.check(), "");
    EXPECT_EQ(store.takeUp(), std::nullopt);
    EXPECT_EQ(store.note(), "");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"tty8.state", "var"})) << "no .bad";
    EXPECT_EQ(store.save(twoCalls(), 0), std::nullopt);
    EXPECT_TRUE(S_ISLNK(testing::lstatOf(link).st_mode));
    EXPECT_EQ(readAll(dir / "var/tty8.state"), stateFileText(twoCalls()));
    EXPECT_EQ(StateStore(link, kText).takeUp(), twoCalls());
}

// A save writes a temporary file beside the state file and renames it
// over the file; a kill in between leaves it, and the next start removes
// it. Only files of that name go, nothing of the user's.
TEST(StateStore, ATemporaryFileLeftByAKilledSaveIsRemovedAtTheStart) {
    ScratchDir dir;
    dir.folder("var");
    const std::string state = dir.write("var/tty8.state", stateFileText(twoCalls()));
    dir.write("var/tty8.state.talvex-new-Ab3xZ9", "talvex-state 1\ncalls 3\n");
    const std::vector<std::string> kept = {"tty8.state", "tty8.state.backup",
                                           "tty8.state.talvex-new-x",
                                           "tty9.state.talvex-new-Ab3xZ9"};
    for (const std::string& name : kept)
        if (name != "tty8.state") dir.write("var/" + name, "the user's\n");
    // Reached through a link: the leftover is beside the target.
    StateStore store(dir.link("tty8.state", "var/tty8.state"), kText);
    EXPECT_EQ(store.takeUp(), twoCalls());
    EXPECT_EQ(namesIn(dir / "var"), kept);
    EXPECT_EQ(readAll(state), stateFileText(twoCalls()));
}

TEST(StateStore, EachEpisodeOfFailedSavesIsLoggedAtItsFirstFailureAndItsEnd) {
    std::vector<std::string> outcomes = {"", "No space left on device", "No space left on device",
                                         "", "No space left on device", "Read-only file system",
                                         ""};
    std::size_t saves = 0;
    StateStore store("/var/lib/talvex/tty8.state", kText,
                     [&](const std::string&, const std::string&) { return outcomes[saves++]; });
    std::vector<std::string> logged;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        RunState state;
        state.callCount = static_cast<int>(i);
        if (auto event = store.save(state, static_cast<Micros>(i) * 1'000'000)) {
            ASSERT_EQ(event->fields.size(), 2u);
            EXPECT_EQ(event->fields[0],
                      (std::pair<std::string, std::string>{"file", store.path()}));
            logged.push_back(std::to_string(i) + " " + event->name + " " + event->fields[1].second);
        }
        if (i == 5) {
            EXPECT_EQ(store.error(),
                      "cannot keep the state in /var/lib/talvex/tty8.state: Read-only file system")
                << "the latest failure, said at exit";
        }
    }
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "1 state-not-saved No space left on device", "3 state-saved-again 2",
                          "4 state-not-saved No space left on device",
                          "5 state-not-saved Read-only file system", "6 state-saved-again 2"}));
    EXPECT_EQ(store.error(), "") << "the state is on the disk at the end";
}

// A full disk, in virtual time: the state that could not be written is
// tried again from the wakeups, a second after the failure and then twice
// as long each time up to a minute, always the latest state; once there is
// room it is written, and that is logged.
TEST(StateStore, AStateThatCouldNotBeWrittenIsTriedAgainWithABackOffUntilItIs) {
    constexpr Micros second = 1'000'000;
    bool full = true;
    std::vector<Micros> tries;
    std::string onDisk;
    Micros now = 0;
    StateStore store("/var/lib/talvex/tty8.state", kText,
                     [&](const std::string&, const std::string& text) {
                         tries.push_back(now);
                         if (full) return std::string("No space left on device");
                         onDisk = text;
                         return std::string();
                     });
    RunState first = twoCalls();
    ASSERT_TRUE(store.save(first, now).has_value());
    EXPECT_EQ(store.retryDue(), second);
    // A wakeup a second, as in a countdown, for a while.
    for (now = 100'000; now < 20 * second; now += second / 2) EXPECT_FALSE(store.retry(now));
    // The newer state's save fails too; it is the one tried from then on.
    RunState second_ = twoCalls();
    second_.callCount = 3;
    EXPECT_FALSE(store.save(second_, now).has_value()) << "the same episode";
    // An idle watch from then on: a wakeup a minute.
    for (now = 60 * second; now < 600 * second; now += 60 * second) EXPECT_FALSE(store.retry(now));
    const std::vector<Micros> expected = {0,
                                          1 * second + 100'000,
                                          3 * second + 100'000,
                                          7 * second + 100'000,
                                          15 * second + 100'000,
                                          20 * second + 100'000,
                                          60 * second,
                                          120 * second,
                                          180 * second,
                                          240 * second,
                                          300 * second,
                                          360 * second,
                                          420 * second,
                                          480 * second,
                                          540 * second};
    EXPECT_EQ(tries, expected);
    EXPECT_EQ(store.error(),
              "cannot keep the state in /var/lib/talvex/tty8.state: No space left on device");

    full = false;
    now = 600 * second;
    const auto again = store.retry(now);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->name, "state-saved-again");
    EXPECT_EQ(again->fields[1], (std::pair<std::string, std::string>{"failed", "15"}));
    EXPECT_EQ(onDisk, stateFileText(second_));
    EXPECT_EQ(store.retryDue(), kForever);
    EXPECT_FALSE(store.retry(kForever)) << "nothing left to try";
    EXPECT_EQ(store.error(), "");
}

}  // namespace
}  // namespace talvex
