// The program run at each event: found at start, the event in its
// environment and nothing of this program's but that, its output lines and
// how it ended in the log, its time limit, one run at a time in the order of
// the events, their numbers kept across runs, the bound on what waits, the
// end of a run and of what it started, no controlling terminal; and in the
// platform, a child that hangs holding up neither the keys nor the wait.
#include "os/linux_notify_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "os/linux_clock.h"
#include "os/linux_event_log.h"
#include "os/linux_platform.h"
#include "os/pty_session.h"
#include "os/scratch_dir.h"
#include "shared/run_state.h"

namespace talvex {
namespace {

using testing::PtySession;
using testing::readAll;
using testing::ScratchDir;

constexpr Micros second = 1'000'000;

// A shell script of the test's own, executable.
std::string script(const ScratchDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// An event as the tests compare it: its name and fields, unquoted.
std::string text(const LogEvent& event) {
    std::string out = event.name;
    for (const auto& [key, value] : event.fields) out += " " + key + "=" + value;
    return out;
}

std::string fieldOf(const LogEvent& event, const std::string& key) {
    for (const auto& [k, v] : event.fields)
        if (k == key) return v;
    return {};
}

// What a runner says, kept.
struct Said {
    std::vector<LogEvent> events;
    NotifyRunner::Sink sink() {
        return [this](const LogEvent& event) { events.push_back(event); };
    }
    std::vector<std::string> named(const std::string& name) const {
        std::vector<std::string> out;
        for (const LogEvent& e : events)
            if (e.name == name) out.push_back(text(e));
        return out;
    }
    std::vector<std::string> output(const std::string& stream) const {
        std::vector<std::string> out;
        for (const LogEvent& e : events)
            if (e.name == "notify-output" && fieldOf(e, "stream") == stream)
                out.push_back(fieldOf(e, "line"));
        return out;
    }
};

// Polls the runner until done() holds; false after 20 s, far beyond what
// the children here take on a busy machine.
bool serviceUntil(NotifyRunner& runner, const std::function<bool()>& done) {
    const Micros limit = monotonicMicros() + 20 * second;
    while (!done()) {
        if (monotonicMicros() > limit) return false;
        runner.pollOnce(std::min(limit, monotonicMicros() + second / 10));
    }
    return true;
}

bool allEnded(NotifyRunner& runner) {
    return serviceUntil(runner, [&] { return runner.running() == 0 && runner.queued() == 0; });
}

// No child of this process is left unreaped.
bool noZombie() { return ::waitpid(-1, nullptr, WNOHANG) <= 0; }

const LogEvent kCall{"call", {{"number", "2"}, {"caller", "5551234"}, {"name", "JANE Q PUBLIC"}}};

TEST(NotifyProgram, IsFoundAsExecvpWouldOrRefusedWithTheReason) {
    ScratchDir dir;
    dir.folder("bin1");
    dir.folder("bin2");
    const std::string good = script(dir, "good", "exit 0\n");
    const std::string plain = dir.write("plain", "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0644);
    // Executable, and no program execve could run: a text with no #! line,
    // an empty file, one that holds less than the ELF's magic.
    const std::string text = dir.write("text", "echo hello\n");
    const std::string empty = dir.write("empty", "");
    const std::string half = dir.write("half",
                                       "\x7f"
                                       "EL");
    for (const std::string& p : {text, empty, half}) ::chmod(p.c_str(), 0755);
    // First on PATH, as execvp would take it: refused, not passed over.
    dir.folder("bin3");
    const std::string textTool = dir.write("bin3/texttool", "echo hello\n");
    ::chmod(textTool.c_str(), 0755);
    script(dir, "bin2/texttool", "exit 0\n");
    const std::string notAProgram = ": is not a program (no #! line and not an executable binary)";
    dir.write("bin1/tool", "#!/bin/sh\n");  // not executable: passed over
    const std::string tool = script(dir, "bin2/tool", "exit 0\n");
    const char* before = std::getenv("PATH");
    const std::string savedPath = before != nullptr ? before : "";
    ASSERT_EQ(::setenv("PATH", (dir / "bin1:" + dir / "bin3:" + dir / "bin2").c_str(), 1), 0);

    struct Case {
        std::string name;
        std::string found;  // empty: refused
        std::string why;
    };
    const Case cases[] = {
        {good, good, ""},
        {"tool", tool, ""},
        {"/bin/true", "/bin/true", ""},  // a binary
        {text, "", text + notAProgram},
        {empty, "", empty + notAProgram},
        {half, "", half + notAProgram},
        {"texttool", "", textTool + notAProgram},
        {dir / "missing", "", dir / "missing: No such file or directory"},
        {plain, "", plain + ": is not executable"},
        {dir / "bin1", "", dir / "bin1: is not a regular file (a directory)"},
        {"sh", "", "sh: not found on PATH"},
        {"bin2/tool", "", "bin2/tool: must be an absolute path or a name found on PATH"},
        {"./good", "", "./good: must be an absolute path or a name found on PATH"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(findNotifyProgram(c.name, why), c.found) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    ::setenv("PATH", savedPath.c_str(), 1);
}

TEST(NotifyProgram, IsRunForTheWatchsEventsOnly) {
    for (const char* name :
         {"call", "page-begin", "page-end", "page-cut", "page-abandoned", "ring-during-page",
          "alarm-sent", "device-lost", "device-back", "clock-step", "exit"})
        EXPECT_TRUE(notifiesOf(name)) << name;
    for (const char* name :
         {"start", "settings", "command", "reply", "device-error", "state-taken-up",
          "notify-output", "notify-status", "notify-dropped", "calls"})
        EXPECT_FALSE(notifiesOf(name)) << name;
}

TEST(NotifyProgram, AnEventsVariables) {
    using Vars = std::vector<std::pair<std::string, std::string>>;
    const std::string t = "2026-12-21T03:35:12+01:00";
    struct Case {
        LogEvent event;
        std::string device;
        Vars want;
    };
    const Case cases[] = {
        {kCall,
         "/dev/ttyS0",
         {{"TALVEX_EVENT", "call"},
          {"TALVEX_TIME", t},
          {"TALVEX_SEQ", "7"},
          {"TALVEX_NUMBER", "2"},
          {"TALVEX_CALLER", "5551234"},
          {"TALVEX_NAME", "JANE Q PUBLIC"},
          {"TALVEX_DEVICE", "/dev/ttyS0"}}},
        // No name; no device known, none said. Each field once: no second
        // name for the call's number or the caller's name.
        {{"call", {{"number", "7"}}},
         "",
         {{"TALVEX_EVENT", "call"},
          {"TALVEX_TIME", t},
          {"TALVEX_SEQ", "7"},
          {"TALVEX_NUMBER", "7"}}},
        // A call's page says whose call it is, with the names the call has.
        {{"page-begin", {{"for", "call"}, {"number", "1"}, {"caller", "private"}}},
         "/dev/ttyS1",
         {{"TALVEX_EVENT", "page-begin"},
          {"TALVEX_TIME", t},
          {"TALVEX_SEQ", "7"},
          {"TALVEX_FOR", "call"},
          {"TALVEX_NUMBER", "1"},
          {"TALVEX_CALLER", "private"},
          {"TALVEX_DEVICE", "/dev/ttyS1"}}},
        // The event's own device over the one known.
        {{"device-lost", {{"device", "/dev/ttyUSB0"}, {"cause", "vanished"}}},
         "/dev/ttyS0",
         {{"TALVEX_EVENT", "device-lost"},
          {"TALVEX_TIME", t},
          {"TALVEX_SEQ", "7"},
          {"TALVEX_DEVICE", "/dev/ttyUSB0"},
          {"TALVEX_CAUSE", "vanished"}}},
        // Names upper-cased, '-' and anything else as '_'; no field stands
        // in for the event, the time or the number.
        {{"exit",
          {{"status", "0"},
           {"next-alarm", "2"},
           {"event", "x"},
           {"time", "y"},
           {"seq", "1"},
           {"a.b", "z"}}},
         "",
         {{"TALVEX_EVENT", "exit"},
          {"TALVEX_TIME", t},
          {"TALVEX_SEQ", "7"},
          {"TALVEX_STATUS", "0"},
          {"TALVEX_NEXT_ALARM", "2"},
          {"TALVEX_A_B", "z"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(notifyVariables(c.event, t, 7, c.device), c.want) << c.event.name;
}

TEST(NotifyProgram, GetsTheEventInItsEnvironmentStandardInputFromDevNullAndItsPathAlone) {
    ScratchDir dir;
    const std::string env = dir / "env";
    const std::string program = script(dir, "notify",
                                       "env >> '" + env +
                                           "'\n"
                                           "echo \"ARGV=$0 $#\" >> '" +
                                           env +
                                           "'\n"
                                           "echo \"STDIN=$(cat)\" >> '" +
                                           env + "'\n");
    // One of its own, left over from outside, is not passed on: what a
    // program sees beginning TALVEX_ is the event's.
    ASSERT_EQ(::setenv("TALVEX_STALE", "from outside", 1), 0);
    ASSERT_EQ(::setenv("NOTIFY_TEST_KEPT", "kept", 1), 0);
    // Nor what the service manager says to this program alone.
    ASSERT_EQ(::setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1), 0);
    ASSERT_EQ(::setenv("WATCHDOG_USEC", "180000000", 1), 0);
    Said said;
    NotifyRunner runner(program, said.sink());
    runner.setDevice("/dev/ttyS0");
    runner.notify(kCall);
    ::unsetenv("TALVEX_STALE");
    ::unsetenv("NOTIFY_TEST_KEPT");
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ASSERT_TRUE(allEnded(runner));

    std::map<std::string, std::string> vars;
    std::istringstream lines(readAll(env));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::map<std::string, std::string> talvex;
    for (const auto& [k, v] : vars)
        if (k.starts_with("TALVEX_")) talvex[k] = v;
    ASSERT_EQ(talvex.count("TALVEX_TIME"), 1u) << readAll(env);
    EXPECT_TRUE(std::regex_match(talvex["TALVEX_TIME"],
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << talvex["TALVEX_TIME"];
    talvex.erase("TALVEX_TIME");
    const std::map<std::string, std::string> want = {
        {"TALVEX_EVENT", "call"},         {"TALVEX_SEQ", "1"},
        {"TALVEX_NUMBER", "2"},           {"TALVEX_CALLER", "5551234"},
        {"TALVEX_NAME", "JANE Q PUBLIC"}, {"TALVEX_DEVICE", "/dev/ttyS0"}};
    EXPECT_EQ(talvex, want);
    EXPECT_EQ(vars["NOTIFY_TEST_KEPT"], "kept");
    EXPECT_EQ(vars.count("NOTIFY_SOCKET") + vars.count("WATCHDOG_USEC"), 0u);
    EXPECT_EQ(vars["ARGV"], program + " 0");
    EXPECT_EQ(vars["STDIN"], "");
    EXPECT_TRUE(said.events.empty()) << text(said.events.front());
}

TEST(NotifyProgram, HasDevNullOrItsPipesAsStandardFilesAndNoOtherOfThisProgramsFiles) {
    ScratchDir dir;
    const std::string marker = dir.write("marker", "");
    // Open across exec, as a descriptor forgotten elsewhere in the program
    // would be.
    const int inherited = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(inherited, 0);
    for (bool withLog : {false, true}) {
        const std::string listing = dir / (withLog ? "with-log" : "without-log");
        // The shell's own descriptors, listed by children of its own.
        const std::string program = script(
            dir, "list", "ls -l /proc/$$/fd/ | cat > '" + listing + "'\necho out\necho err >&2\n");
        Said said;
        NotifyRunner runner(program, withLog ? said.sink() : nullptr);
        runner.notify(kCall);
        ASSERT_TRUE(allEnded(runner));
        const std::string fds = readAll(listing);
        EXPECT_NE(fds.find(" 0 -> /dev/null\n"), std::string::npos) << fds;
        EXPECT_EQ(fds.find(marker), std::string::npos) << fds;
        if (withLog) {
            EXPECT_NE(fds.find(" 1 -> pipe:"), std::string::npos) << fds;
            EXPECT_NE(fds.find(" 2 -> pipe:"), std::string::npos) << fds;
            EXPECT_EQ(said.output("stdout"), std::vector<std::string>{"out"});
            EXPECT_EQ(said.output("stderr"), std::vector<std::string>{"err"});
        } else {
            EXPECT_NE(fds.find(" 1 -> /dev/null\n"), std::string::npos) << fds;
            EXPECT_NE(fds.find(" 2 -> /dev/null\n"), std::string::npos) << fds;
        }
    }
    ::close(inherited);
}

TEST(NotifyProgram, ItsLinesAndHowItEndedGoIntoTheLog) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> out, err;
        std::vector<std::string> ended;  // the other lines, in order
    };
    const std::string a1000(1000, 'a');
    const std::vector<std::string> hundred = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 100; ++i) v.push_back("line" + std::to_string(i));
        return v;
    }();
    const Case cases[] = {
        {"quiet", "exit 0\n", {}, {}, {}},
        {"both streams and a last line without its end",
         "echo 'sent to pager'\necho 'no route' >&2\nprintf 'last'\n",
         {"sent to pager", "last"},
         {"no route"},
         {}},
        {"carriage returns", "printf 'one\\r\\ntwo\\r\\n'\n", {"one", "two"}, {}, {}},
        {"a status",
         "echo failing\nexit 3\n",
         {"failing"},
         {},
         {"notify-status status=3 event=call"}},
        {"a signal", "kill -KILL $$\n", {}, {}, {"notify-status signal=9 event=call"}},
        {"a long line in pieces",
         "head -c 2500 /dev/zero | tr '\\0' a; echo\n",
         {a1000, a1000, std::string(500, 'a')},
         {},
         {}},
        {"lines beyond a hundred counted",
         "i=0; while [ $i -lt 150 ]; do echo line$i; i=$((i+1)); done\n",
         hundred,
         {},
         {"notify-output-cut lines=50 event=call"}},
    };
    for (const Case& c : cases) {
        Said said;
        NotifyRunner runner(script(dir, "p", c.body), said.sink());
        runner.notify(kCall);
        ASSERT_TRUE(allEnded(runner)) << c.name;
        EXPECT_EQ(said.output("stdout"), c.out) << c.name;
        EXPECT_EQ(said.output("stderr"), c.err) << c.name;
        std::vector<std::string> ended;
        for (const LogEvent& e : said.events) {
            if (e.name == "notify-output")
                EXPECT_EQ(fieldOf(e, "event"), "call") << c.name;
            else
                ended.push_back(text(e));
        }
        EXPECT_EQ(ended, c.ended) << c.name;
    }
}

TEST(NotifyProgram, OneThatCannotStartIsSaidAndTheNextEventTriesAgain) {
    ScratchDir dir;
    const std::string program = script(dir, "gone", "exit 0\n");
    Said said;
    NotifyRunner runner(program, said.sink());
    ::unlink(program.c_str());
    runner.notify(kCall);
    runner.notify({"page-begin", {{"for", "call"}, {"number", "2"}}});
    EXPECT_EQ(runner.running(), 0u);
    EXPECT_EQ(said.named("notify-failed"),
              (std::vector<std::string>{"notify-failed event=call cause=No such file or directory",
                                        "notify-failed event=page-begin cause=No such file or "
                                        "directory"}));
}

TEST(NotifyProgram, OneThatHangsIsEndedAtTheEndOfItsTime) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string body;
        std::string ended;
        Micros atLeast;
    };
    const NotifyLimits limits{.runFor = 300'000, .killAfter = 200'000};
    const Case cases[] = {
        {"SIGTERM", "exec sleep 60\n", "notify-status signal=15 event=call cause=time-limit",
         300'000},
        // What it started goes too: the sleep that holds its output open.
        {"SIGTERM ignored, then SIGKILL", "trap '' TERM\nsleep 60\n",
         "notify-status signal=9 event=call cause=time-limit", 500'000},
        {"SIGTERM answered by status 0", "trap 'exit 0' TERM\nwhile :; do sleep 0.05; done\n",
         "notify-status status=0 event=call cause=time-limit", 300'000},
    };
    for (const Case& c : cases) {
        Said said;
        NotifyRunner runner(script(dir, "hang", c.body), said.sink(), limits);
        const Micros started = monotonicMicros();
        runner.notify(kCall);
        ASSERT_EQ(runner.running(), 1u);
        // The poll is not to sleep past the end of its time.
        EXPECT_GE(runner.nextDue(), started + 300'000) << c.name;
        EXPECT_LE(runner.nextDue(), monotonicMicros() + 300'000) << c.name;
        ASSERT_TRUE(allEnded(runner)) << c.name;
        EXPECT_GE(monotonicMicros() - started, c.atLeast) << c.name;
        EXPECT_EQ(said.named("notify-status"), std::vector<std::string>{c.ended}) << c.name;
        EXPECT_EQ(runner.nextDue(), kForever) << c.name;
    }
    EXPECT_TRUE(noZombie());
}

// Whether the process has ended: no such process, or one over and waiting
// only to be reaped by whoever took it over. Waited for through a pidfd.
bool endsWithin(pid_t pid, int timeoutMs) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    ::close(fd);
    return ready == 1;
}

// What a program starts and leaves running is ended with it: at its own
// exit, at the end of its time, at the end of the run. The sleep left
// behind ignores SIGTERM, as it came from a shell that did.
TEST(NotifyProgram, WhatItStartedEndsWithIt) {
    ScratchDir dir;
    const std::string pidFile = dir / "left";
    const std::string leave =
        "trap '' TERM\nsleep 100000 &\necho $! > '" + pidFile + "'\ntrap - TERM\n";
    struct Case {
        const char* name;
        std::string body;
        bool finish;  // ended by finish(), once the sleep is started
        std::vector<std::string> ended;
    };
    const Case cases[] = {
        {"its exit", leave + "exit 0\n", false, {}},
        {"its time",
         leave + "exec sleep 60\n",
         false,
         {"notify-status signal=15 event=call cause=time-limit"}},
        {"the end of the run",
         leave + "exec sleep 60\n",
         true,
         {"notify-status signal=15 event=call cause=exit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(pidFile.c_str());
        Said said;
        NotifyRunner runner(script(dir, "leave", c.body), said.sink(),
                            NotifyLimits{.runFor = c.finish ? 20 * second : 300'000,
                                         .killAfter = 20 * second,
                                         .exitGrace = 300'000});
        runner.notify(kCall);
        const auto started = [&] { return readAll(pidFile).ends_with("\n"); };
        if (c.finish) {
            ASSERT_TRUE(serviceUntil(runner, started));
            runner.finish();
        }
        ASSERT_TRUE(allEnded(runner));
        ASSERT_TRUE(started());
        const pid_t left = std::stoi(readAll(pidFile));
        EXPECT_TRUE(endsWithin(left, 10'000)) << "the sleep left behind, " << left << ", runs on";
        EXPECT_EQ(said.named("notify-status"), c.ended);
        if (!endsWithin(left, 0)) ::kill(left, SIGKILL);
    }
    EXPECT_TRUE(noZombie());
}

// Run from a process that has a controlling terminal, the program has none
// (it cannot write on the screen nor read the keys), and is in a session
// and a process group of its own: its leader's, which is not the watcher.
TEST(NotifyProgram, HasNoControllingTerminalAndASessionOfItsOwn) {
    ScratchDir dir;
    const std::string seen = dir / "seen";
    const std::string program = script(
        dir, "tty",
        "if (: < /dev/tty) 2>/dev/null; then echo opened /dev/tty; else echo no /dev/tty; fi > '" +
            seen + "'\ncat /proc/$$/stat >> '" + seen + "'\n");
    PtySession session(25, 80, [&]() -> int {
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
        PtySession::reportLine(tty >= 0 ? "a terminal here" : "no terminal here");
        PtySession::reportLine(std::to_string(::getpid()));
        if (tty >= 0) ::close(tty);
        NotifyRunner runner(program, nullptr);
        runner.notify(kCall);
        return allEnded(runner) ? 0 : 1;
    });
    const int status = session.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::istringstream report(session.report());
    std::string here, watcher;
    std::getline(report, here);
    std::getline(report, watcher);
    EXPECT_EQ(here, "a terminal here");
    std::istringstream in(readAll(seen));
    std::string first, stat;
    std::getline(in, first);
    std::getline(in, stat);
    EXPECT_EQ(first, "no /dev/tty");
    // pid (comm) state ppid pgrp session tty_nr ...
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, sid = 0, ttyNr = -1;
    fields >> state >> ppid >> pgrp >> sid >> ttyNr;
    EXPECT_EQ(pgrp, ppid) << stat;
    EXPECT_EQ(sid, ppid) << stat;
    EXPECT_NE(std::to_string(ppid), watcher) << stat;
    EXPECT_EQ(ttyNr, 0) << stat;
}

TEST(NotifyProgram, ABurstRunsOneAtATimeInOrderQueuesSixtyFourAndCountsTheRest) {
    ScratchDir dir;
    const std::string runs = dir / "runs";
    // Each run's beginning and end: one that overlapped another would show
    // between them.
    const std::string program = script(dir, "count",
                                       "echo \"begin $TALVEX_NUMBER $TALVEX_SEQ\" >> '" + runs +
                                           "'\n"
                                           "echo \"end $TALVEX_NUMBER\" >> '" +
                                           runs + "'\n");
    Said said;
    NotifyRunner runner(program, said.sink());
    for (int i = 1; i <= 1000; ++i) {
        runner.notify({"call", {{"number", std::to_string(i)}}});
        ASSERT_LE(runner.queued(), 64u);
    }
    EXPECT_EQ(runner.running(), 1u);
    EXPECT_EQ(runner.queued(), 64u);
    EXPECT_TRUE(said.events.empty());
    bool bounded = true;
    ASSERT_TRUE(serviceUntil(runner, [&] {
        bounded = bounded && runner.queued() <= 64;
        return runner.running() == 0 && runner.queued() == 0;
    }));
    EXPECT_TRUE(bounded);
    // Said once, as soon as the queue had room.
    EXPECT_EQ(said.named("notify-dropped"), std::vector<std::string>{"notify-dropped count=935"});
    // The first 65, each once, one after the other, numbered as they came.
    std::string want;
    for (int i = 1; i <= 65; ++i)
        want += "begin " + std::to_string(i) + " " + std::to_string(i) + "\nend " +
                std::to_string(i) + "\n";
    EXPECT_EQ(readAll(runs), want);

    // Room again: the next event runs, its number after those dropped, and
    // nothing more is said dropped.
    runner.notify({"call", {{"number", "1001"}}});
    ASSERT_TRUE(allEnded(runner));
    EXPECT_EQ(readAll(runs), want + "begin 1001 1001\nend 1001\n");
    EXPECT_EQ(said.named("notify-dropped").size(), 1u);
    EXPECT_TRUE(noZombie());
}

// Restarts: the runner of each run numbers on from the last number the one
// before it kept, and each number is kept before its run begins, with the
// last event whose run has begun.
TEST(NotifyProgram, EventsAreNumberedOnFromTheLastNumberKept) {
    ScratchDir dir;
    const std::string runs = dir / "runs";
    const std::string program =
        script(dir, "seq", "echo \"$TALVEX_EVENT $TALVEX_SEQ\" >> '" + runs + "'\n");
    std::vector<std::string> kept;  // each pair kept, and whether a run had begun
    std::uint64_t last = 0;
    for (const char* event : {"call", "page-begin", "exit"}) {
        NotifyRunner runner(program, nullptr);
        runner.numberAfter(last, [&](std::uint64_t seq, std::uint64_t settled) {
            kept.push_back(std::to_string(seq) + " " + std::to_string(settled) +
                           (runner.running() > 0 ? " running" : " not begun"));
        });
        runner.notify({"start", {}});  // not run for, not numbered
        runner.notify({event, {}});
        ASSERT_TRUE(allEnded(runner));
        last = runner.lastSeq();
    }
    EXPECT_EQ(readAll(runs), "call 1\npage-begin 2\nexit 3\n");
    EXPECT_EQ(kept, (std::vector<std::string>{"1 1 not begun", "2 2 not begun", "3 3 not begun"}));
    EXPECT_EQ(last, 3u);
}

// Events numbered as they are queued: those behind a run are kept as
// waiting (numbered, not yet settled) until each one's run begins; one
// dropped from a full queue, and those the end gives up, are settled.
TEST(NotifyProgram, EventsWaitingBehindARunAreKeptAsWaitingUntilTheirRunBegins) {
    ScratchDir dir;
    const std::string gate = dir / "gate";
    // Each run waits until the test lets it end.
    const std::string program =
        script(dir, "gated", "while [ ! -e '" + gate + "' ]; do sleep 0.02; done\n");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
    NotifyRunner runner(program, nullptr, NotifyLimits{.queued = 2, .exitGrace = 300'000});
    runner.numberAfter(
        10, [&](std::uint64_t seq, std::uint64_t settled) { kept.emplace_back(seq, settled); });
    for (int i = 0; i < 4; ++i) runner.notify(kCall);
    using Kept = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // 11 runs; 12 and 13 wait; 14 is dropped (the queue holds two), but
    // 12 has not run, so nothing after 11 is settled.
    EXPECT_EQ(kept, (Kept{{11, 11}, {12, 11}, {13, 11}, {14, 11}}));
    dir.write("gate", "");
    ASSERT_TRUE(serviceUntil(runner, [&] { return kept.back() == std::make_pair(14ul, 14ul); }));
    // 12 began, then 13, after which nothing waits: all settled.
    EXPECT_EQ(kept, (Kept{{11, 11}, {12, 11}, {13, 11}, {14, 11}, {14, 12}, {14, 14}}));
    ASSERT_TRUE(allEnded(runner));

    // At the end, what waits is given up, and settled so.
    ::unlink(gate.c_str());
    kept.clear();
    runner.notify(kCall);
    runner.notify(kCall);
    EXPECT_EQ(kept, (Kept{{15, 15}, {16, 15}}));
    runner.finish();
    EXPECT_EQ(kept.back(), std::make_pair(16ul, 16ul));
    EXPECT_TRUE(noZombie());
}

// Killed while its program runs (SIGKILL, no time to end anything), the
// watcher leaves nothing running: the program's leader ends its group,
// SIGTERM and then, for what ignores it, SIGKILL.
TEST(NotifyProgram, AWatcherKilledLeavesNoRunBehind) {
    ScratchDir dir;
    const std::string pids = dir / "pids";
    // The program and a child it leaves, both deaf to SIGTERM.
    const std::string program = script(dir, "deaf",
                                       "trap '' TERM\nsleep 100000 &\necho $$ $! > '" + pids +
                                           "'\nwhile :; do sleep 0.05; done\n");
    const pid_t watcher = ::fork();
    ASSERT_GE(watcher, 0);
    if (watcher == 0) {
        NotifyRunner runner(program, nullptr,
                            NotifyLimits{.runFor = 60 * second, .killAfter = 300'000});
        runner.notify(kCall);
        for (;;) runner.pollOnce(kForever);
    }
    ASSERT_TRUE(testing::withinTime<bool>([&] {
                    while (!readAll(pids).ends_with("\n")) ::poll(nullptr, 0, 10);
                    return true;
                }).value_or(false))
        << "the program never ran";
    std::istringstream in(readAll(pids));
    pid_t program_ = 0, left = 0;
    in >> program_ >> left;
    ::kill(watcher, SIGKILL);
    ::waitpid(watcher, nullptr, 0);
    EXPECT_TRUE(endsWithin(program_, 20'000)) << "the program runs on";
    EXPECT_TRUE(endsWithin(left, 20'000)) << "what it started runs on";
    for (pid_t pid : {program_, left})
        if (!endsWithin(pid, 0)) ::kill(pid, SIGKILL);
}

// The numbering never begins again at 0 (which a receiver would take for
// none, or for a new run): it stops at the last number, said once.
TEST(NotifyProgram, NumberingStopsAtTheLastNumber) {
    ScratchDir dir;
    const std::string runs = dir / "runs";
    const std::string program = script(dir, "seq", "echo \"$TALVEX_SEQ\" >> '" + runs + "'\n");
    Said said;
    NotifyRunner runner(program, said.sink());
    runner.numberAfter(kLastEventNumber - 1);
    for (int i = 0; i < 3; ++i) {
        runner.notify({"call", {}});
        ASSERT_TRUE(allEnded(runner));
    }
    const std::string last = std::to_string(kLastEventNumber);
    EXPECT_EQ(readAll(runs), last + "\n" + last + "\n" + last + "\n");
    EXPECT_EQ(runner.lastSeq(), kLastEventNumber);
    EXPECT_EQ(said.named("notify-numbers-used-up"),
              std::vector<std::string>{"notify-numbers-used-up seq=" + last});
}

TEST(NotifyProgram, AtTheEndWhatRunsGetsItsGraceThenEndsAndWhatNeverRanIsCounted) {
    ScratchDir dir;
    {
        // Done within the grace: its last line is kept.
        Said said;
        NotifyRunner runner(script(dir, "late", "sleep 0.1\necho late\n"), said.sink(),
                            NotifyLimits{.exitGrace = 20 * second});
        runner.notify({"exit", {{"status", "0"}, {"why", "escape"}}});
        runner.finish();
        EXPECT_EQ(runner.running(), 0u);
        EXPECT_EQ(said.output("stdout"), std::vector<std::string>{"late"});
        EXPECT_TRUE(said.named("notify-status").empty());
    }
    {
        // Still running after it, and more waiting: ended, and counted.
        Said said;
        NotifyRunner runner(script(dir, "hang", "exec sleep 60\n"), said.sink(),
                            NotifyLimits{.exitGrace = 300'000});
        for (int i = 1; i <= 100; ++i) runner.notify({"call", {{"number", std::to_string(i)}}});
        const Micros started = monotonicMicros();
        runner.finish();
        const Micros took = monotonicMicros() - started;
        EXPECT_GE(took, 300'000);
        EXPECT_LT(took, 10 * second);
        EXPECT_EQ(runner.running(), 0u);
        EXPECT_EQ(runner.queued(), 0u);
        EXPECT_EQ(said.named("notify-status"),
                  std::vector<std::string>{"notify-status signal=15 event=call cause=exit"});
        EXPECT_EQ(said.named("notify-dropped"),
                  std::vector<std::string>{"notify-dropped count=99"});
        // Nothing is run once the end has come.
        runner.notify(kCall);
        EXPECT_EQ(runner.running(), 0u);
    }
    EXPECT_TRUE(noZombie());
}

// Through the platform: a key is taken at once while a child hangs on; the
// wait, asked to sleep a minute, wakes for the end of a child's time and for
// its end without spinning; the device is the serial line's; the lines go
// into the event log.
TEST(NotifyProgram, AHangingOneHoldsUpNeitherKeysNorTheWait) {
    ScratchDir dir;
    const int modem = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(modem, 0);
    ASSERT_EQ(grantpt(modem), 0);
    ASSERT_EQ(unlockpt(modem), 0);
    const std::string device = ptsname(modem);
    ASSERT_EQ(setenv("TALVEX_COM1", device.c_str(), 1), 0);
    const std::string log = dir / "talvex.log";
    const std::string program = script(dir, "hang",
                                       "echo \"$TALVEX_DEVICE\" >> '" + dir / "device" +
                                           "'\necho hanging\ntrap '' TERM\nsleep 60\n");
    PtySession session(25, 80, [&]() -> int {
        LinuxPlatform platform;
        std::string why;
        platform.setEventLog(LinuxEventLog::open(log, why));
        auto line = platform.openSerial(1, 2400).device;
        if (!line) return 2;

        // Its time is far longer than the test's: the key comes first.
        auto first =
            std::make_unique<NotifyRunner>(program, nullptr, NotifyLimits{.exitGrace = 100'000});
        NotifyRunner* notify = first.get();
        platform.setNotifier(std::move(first));
        platform.logEvent({"call", {{"number", "1"}}});
        Frame frame;
        for (int i = 0; i < 5; ++i) frame.at(1, i + 1).ch = static_cast<std::uint8_t>("READY"[i]);
        platform.present(frame);
        std::optional<KeyPress> key;
        for (int waits = 0; !key && waits < 100; ++waits) {
            platform.wait(platform.monotonic() + 60 * second);
            key = platform.takeKey();
        }
        PtySession::reportLine("key " + (key ? key->text : "none") + " while running " +
                               std::to_string(notify->running()));

        // Ended at the end of its time, SIGTERM ignored, by SIGKILL.
        auto timed = std::make_unique<NotifyRunner>(
            program, nullptr, NotifyLimits{.runFor = 300'000, .killAfter = 200'000});
        notify = timed.get();
        platform.setNotifier(std::move(timed));  // the first ended as at the end of a run
        const Micros started = platform.monotonic();
        platform.logEvent({"call", {{"number", "2"}}});
        int waits = 0;
        while (notify->running() > 0 && waits < 100) {
            platform.wait(platform.monotonic() + 60'000'000);
            ++waits;
        }
        const Micros took = platform.monotonic() - started;
        PtySession::reportLine(std::string("ended ") + (took >= 500'000 ? "after" : "before") +
                               " its time");
        PtySession::reportLine(waits <= 10 ? "no spinning" : "waits " + std::to_string(waits));
        return 0;
    });
    unsetenv("TALVEX_COM1");
    ASSERT_TRUE(session.answerKeyboardQuery(false));
    ASSERT_TRUE(session.expect("READY"));
    session.type("k");
    const int status = session.finish();
    close(modem);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(session.report(), "key k while running 1\nended after its time\nno spinning\n");
    EXPECT_EQ(readAll(dir / "device"), device + "\n" + device + "\n");
    const std::string logged = readAll(log);
    for (const char* want : {" call number=1\n", " call number=2\n",
                             " notify-output line=hanging event=call stream=stdout\n",
                             " notify-status signal=9 event=call cause=exit\n",
                             " notify-status signal=9 event=call cause=time-limit\n"})
        EXPECT_NE(logged.find(want), std::string::npos) << want << logged;
}

}  // namespace
}  // namespace talvex
