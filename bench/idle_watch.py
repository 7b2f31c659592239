#!/usr/bin/env python3
"""What watching costs, with the simulated modem attached: the program's
wake-ups, CPU time and bytes written, first while nothing happens, then
during the 180 s countdown that follows a RING.

usage: idle_watch.py BUILD_DIR [--seconds N] [--countdown-seconds N]
Prints one line per phase:
  idle: seconds=... wakeups_per_second=... cpu_percent=... bytes_per_minute=...
  countdown: ...
Wake-ups are the program's voluntary context switches (each time it blocks
and is woken), CPU time is taken from the scheduler's nanosecond account,
bytes are the program's write total (terminal and line).
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from scenario import COUNTING, STATUS_COL, STATUS_ROW, Config, Session, quiet_alarm, start_watching  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """CPU time of all threads: nanoseconds from schedstat where the kernel
    keeps it, else clock ticks from stat."""
    total = 0.0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0]) / 1e9
        return total
    except (OSError, ValueError, IndexError):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS


def voluntary_switches(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
    return total


def bytes_written(pid):
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("wchar:"):
                return int(line.split()[1])
    return 0


def sample(pid):
    return time.monotonic(), cpu_seconds(pid), voluntary_switches(pid), bytes_written(pid)


def report(phase, before, after):
    t0, c0, v0, w0 = before
    t1, c1, v1, w1 = after
    elapsed = t1 - t0
    print("%s: seconds=%.0f wakeups_per_second=%.3f cpu_percent=%.4f bytes_per_minute=%.0f"
          % (phase, elapsed, (v1 - v0) / elapsed, 100.0 * (c1 - c0) / elapsed,
             60.0 * (w1 - w0) / elapsed), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=120.0, help="idle phase")
    parser.add_argument("--countdown-seconds", type=float, default=170.0,
                        help="part of the 180 s countdown measured (0: none)")
    args = parser.parse_args()
    alarm = quiet_alarm(args.seconds + args.countdown_seconds + 120)
    with Session(args.build) as s:
        start_watching(s, Config(alarm1=alarm, alarm2=alarm, return_delay="00"))
        pid = s.tmux.program_pid()
        time.sleep(2.0)  # let the first passes of the loop settle
        before = sample(pid)
        time.sleep(args.seconds)
        report("idle", before, sample(pid))
        if args.countdown_seconds > 0:
            s.sim.ring()
            s.tmux.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 30)
            time.sleep(1.0)
            before = sample(pid)
            time.sleep(min(args.countdown_seconds, 175.0))
            report("countdown", before, sample(pid))
        s.tmux.key("Escape")
        status = s.tmux.exit_status(400)
        if status != 0:
            print("the program ended with status %d after Esc" % status)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
