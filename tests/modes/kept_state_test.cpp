// The state kept for a restart: the watch's, with the notify runner's last
// event number, saved at each change of either, and taken up by the next
// run as the state file holds it.
#include "modes/kept_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state_file.h"

namespace talvex {
namespace {

const LogEvent kCall{"call", {{"number", "1"}}};

// The state a restart takes up: the last one saved, as the file holds it.
std::optional<RunState> takenUp(const std::vector<RunState>& saved) {
    if (saved.empty()) return std::nullopt;
    std::string why;
    auto state = parseStateText(stateFileText(saved.back()), why);
    EXPECT_TRUE(state) << why;
    return state;
}

TEST(KeptState, EventNumbersGoOnAfterARestartAndTheWatchKeepsThem) {
    std::vector<RunState> saved;
    const KeptState::Save save = [&saved](const RunState& state) { saved.push_back(state); };
    std::uint64_t last = 0;
    std::optional<RunState> resumed;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        KeptState kept(resumed, save);
        NotifyRunner runner("/bin/true");
        kept.numberEvents(runner);
        EXPECT_EQ(runner.lastSeq(), last);
        // Each number is saved as it is given, before its run.
        runner.notify(kCall);
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(saved.back().notifySeq, last + 1);
        runner.notify(kCall);
        EXPECT_EQ(saved.back().notifySeq, last + 2);
        // The watch hands out what it took up (or none): the runner's
        // number stays.
        RunState watch = resumed.value_or(RunState{});
        watch.lastPage = PageResult{Page::Kind::alarm, 1, true, "", run};
        kept.watchChanged(watch);
        EXPECT_EQ(saved.back().lastPage, watch.lastPage);
        EXPECT_EQ(saved.back().notifySeq, last + 2);
        last += 2;
        runner.finish();
        resumed = takenUp(saved);
    }
    EXPECT_EQ(last, 6u);
}

// Killed with events waiting behind a run: the next start says which were
// lost, once, and numbers on after them.
TEST(KeptState, EventsAKillLeftUnrunAreSaidOnceAtTheNextStart) {
    std::vector<RunState> saved;
    const KeptState::Save save = [&saved](const RunState& state) { saved.push_back(state); };
    std::optional<RunState> resumed;
    {
        KeptState kept(resumed, save);
        EXPECT_EQ(kept.takeLostEvents(), std::nullopt) << "a fresh run lost nothing";
        NotifyRunner runner("/bin/sleep");  // a run that goes on until the end
        kept.numberEvents(runner);
        for (int i = 0; i < 3; ++i) runner.notify(kCall);
        // The kill: the state as last saved is all the next run gets.
        resumed = takenUp(saved);
        runner.finish();
    }
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->notifySeq, 3u);
    EXPECT_EQ(resumed->notifyRun, 1u);

    KeptState kept(resumed, save);
    const auto lost = kept.takeLostEvents();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->name, "notify-lost");
    EXPECT_EQ(lost->fields,
              (std::vector<std::pair<std::string, std::string>>{{"first", "2"}, {"last", "3"}}));
    EXPECT_EQ(kept.takeLostEvents(), std::nullopt) << "said once";
    kept.watchChanged(*resumed);
    EXPECT_EQ(saved.back().notifyRun, 3u) << "not lost again after another restart";
    NotifyRunner runner("/bin/true");
    kept.numberEvents(runner);
    runner.notify(kCall);
    EXPECT_EQ(saved.back().notifySeq, 4u);
    EXPECT_EQ(saved.back().notifyRun, 4u);
    runner.finish();
}

TEST(KeptState, WithoutAStateFileNothingIsSavedAndTheNumbersBeginAtOne) {
    KeptState kept(std::nullopt, nullptr);
    NotifyRunner runner("/bin/true");
    kept.numberEvents(runner);
    runner.notify(kCall);
    EXPECT_EQ(runner.lastSeq(), 1u);
    EXPECT_EQ(kept.state().notifySeq, 1u);
    runner.finish();
}

}  // namespace
}  // namespace talvex
