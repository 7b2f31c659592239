#!/usr/bin/env python3
"""What watching an idle line costs: CPU time and wake-ups of the program
over 30 s while nothing happens, with the simulated modem attached.

usage: idle_watch.py BUILD_DIR [--seconds N]
Prints: cpu_seconds=... cpu_percent=... wakeups_per_second=...
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from scenario import Config, Session, quiet_alarm, start_watching  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime, all threads


def voluntary_switches(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
    return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=30.0)
    args = parser.parse_args()
    alarm = quiet_alarm(args.seconds + 90)
    with Session(args.build) as s:
        start_watching(s, Config(alarm1=alarm, alarm2=alarm, return_delay="00"))
        pid = s.tmux.program_pid()
        time.sleep(1.0)  # let the first passes of the loop settle
        t0, c0, v0 = time.monotonic(), cpu_ticks(pid), voluntary_switches(pid)
        time.sleep(args.seconds)
        t1, c1, v1 = time.monotonic(), cpu_ticks(pid), voluntary_switches(pid)
        elapsed = t1 - t0
        cpu = (c1 - c0) / TICKS
        print("cpu_seconds=%.2f cpu_percent=%.1f wakeups_per_second=%.1f"
              % (cpu, 100.0 * cpu / elapsed, (v1 - v0) / elapsed))
        s.tmux.key("Escape")
        status = s.tmux.exit_status(40)
        if status != 0:
            print("the program ended with status %d after Esc" % status)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
