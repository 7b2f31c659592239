// Starting one run of the notify program so that it cannot outlive the
// watcher: a leader process of this program's own is forked first, in a
// session of its own (no controlling terminal; its process group is the
// run's), and it starts the program in its group and waits for it. Should
// the watcher die without ending the run (SIGKILL, a crash), the leader is
// told by the kernel (PR_SET_PDEATHSIG) and ends the whole group: SIGTERM,
// then SIGKILL a set time later, or as soon as the program is over. While
// the watcher lives the leader only waits, and ends as the program ended
// (its exit status, or the same signal), so that to the watcher the leader
// is the run: its group, its end, its status.
#pragma once

#include <sys/types.h>

#include "seam/platform.h"

namespace talvex {

struct NotifySpawn {
    const char* path = nullptr;  // the program, as findNotifyProgram gave it
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int out = -1;  // the program's standard output and error; -1: /dev/null
    int err = -1;
    Micros killAfter = 5'000'000;  // the watcher gone: after SIGTERM, SIGKILL
};

// 0 with `leader` set once the program runs (its exec done), otherwise the
// errno of why it could not be started (the program's exec included), with
// nothing left running. Standard input is /dev/null; no other descriptor of
// this process's is passed on; every signal has its default action and
// none is blocked.
int spawnNotifyProgram(const NotifySpawn& spawn, pid_t& leader);

}  // namespace talvex
