#!/usr/bin/env python3
"""What watching costs, with the simulated modem attached: the program's
wake-ups, CPU time and bytes written, first while nothing happens, then
during the 180 s countdown that follows a RING; then, in a second run, on a
port with modem lines (the simulated modem's pseudo-terminal given DSR and
CTS by the test-only shim, tests/shim, preloaded into the program): idle
again, and how long DSR going off takes to show "Device Timeout!".

The first run is started as the service unit starts it, with a service
manager's socket of the bench's own in NOTIFY_SOCKET and the unit's
watchdog (WatchdogSec=180, or --watchdog-sec) in WATCHDOG_USEC: its lines
also say how many keep-alives (WATCHDOG=1) came a minute.

usage: idle_watch.py BUILD_DIR [--seconds N] [--countdown-seconds N]
                     [--lines-seconds N] [--dsr-trials N] [--lines-wait HOW]
                     [--watchdog-sec N]
Prints one line per phase:
  idle: seconds=... wakeups_per_second=... cpu_percent=... bytes_per_minute=...
        watchdog_sec=180 keepalives_per_minute=...
  countdown: ...
  idle-modem-lines: ... line_watch_threads=1
  dsr-off: trials=3 seconds_to_message=0.012,0.011,0.013 max=0.013
Wake-ups are the program's voluntary context switches (each time one of its
threads blocks and is woken), CPU time is taken from the scheduler's
nanosecond account, bytes are the program's write total (terminal and
line). A phase given 0 seconds (or 0 trials) is left out; --lines-wait
EINVAL makes the shim's TIOCMIWAIT fail as on a driver without it.
"""

import argparse
import os
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from modem_lines import LinesSession, line_watchers  # noqa: E402
from scenario import (AWAITING, COUNTING, MESSAGE_COL, MESSAGE_ROW, STATUS_COL,  # noqa: E402
                      STATUS_ROW, Config, Session, quiet_alarm, start_watching)
from tmuxdrive import wait_until  # noqa: E402

LOSS = "Device Timeout!"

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


def report(phase, before, after, more=""):
    t0, c0, v0, w0 = before
    t1, c1, v1, w1 = after
    elapsed = t1 - t0
    print("%s: seconds=%.0f wakeups_per_second=%.3f cpu_percent=%.4f bytes_per_minute=%.0f%s"
          % (phase, elapsed, (v1 - v0) / elapsed, 100.0 * (c1 - c0) / elapsed,
             60.0 * (w1 - w0) / elapsed, more), flush=True)


class Manager:
    """A service manager's notification socket, read as it comes (its queue
    holds only a few datagrams): the keep-alives counted."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="talvex-bench-")
        self.path = os.path.join(self.dir, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.count = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                datagram = self.sock.recv(4096)
            except OSError:
                return
            with self.lock:
                self.count += datagram.decode(errors="replace").split("\n").count("WATCHDOG=1")

    def keepalives(self):
        """The keep-alives since the last call."""
        with self.lock:
            n, self.count = self.count, 0
        return n

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # ends the reader's recv
        except OSError:
            pass
        self.sock.close()
        os.unlink(self.path)
        os.rmdir(self.dir)


def watched(args, manager, phase_seconds):
    count = manager.keepalives()
    return " watchdog_sec=%d keepalives_per_minute=%.2f" % (args.watchdog_sec,
                                                            60.0 * count / phase_seconds)


def plain_port(args, alarm):
    manager = Manager()
    env = {"NOTIFY_SOCKET": manager.path, "WATCHDOG_USEC": str(args.watchdog_sec * 1000000)}
    try:
        with Session(args.build, env=env) as s:
            start_watching(s, Config(alarm1=alarm, alarm2=alarm, return_delay="00"))
            pid = s.tmux.program_pid()
            time.sleep(2.0)  # let the first passes of the loop settle
            if args.seconds > 0:
                manager.keepalives()
                before = sample(pid)
                time.sleep(args.seconds)
                after = sample(pid)
                report("idle", before, after, watched(args, manager, after[0] - before[0]))
            if args.countdown_seconds > 0:
                s.sim.ring()
                s.tmux.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 30)
                time.sleep(1.0)
                manager.keepalives()
                before = sample(pid)
                time.sleep(min(args.countdown_seconds, 175.0))
                after = sample(pid)
                report("countdown", before, after, watched(args, manager, after[0] - before[0]))
            s.tmux.key("Escape")
            return s.tmux.exit_status(400)
    finally:
        manager.close()


def port_with_modem_lines(args, alarm):
    with LinesSession(args.build, wait=args.lines_wait) as s:
        start_watching(s, Config(alarm1=alarm, alarm2=alarm, return_delay="00"))
        pid = s.tmux.program_pid()
        time.sleep(2.0)
        if args.lines_seconds > 0:
            before = sample(pid)
            time.sleep(args.lines_seconds)
            report("idle-modem-lines", before, sample(pid),
                   " line_watch_threads=%d" % line_watchers(pid))
        delays = []
        for _ in range(args.dsr_trials):
            off = time.monotonic()
            s.lines.set(dsr=False)
            wait_until(lambda: s.tmux.capture().shows(MESSAGE_ROW, MESSAGE_COL, LOSS), 30,
                       "Device Timeout! after DSR off", interval=0.005)
            delays.append(time.monotonic() - off)
            s.lines.set(dsr=True)
            s.tmux.wait_for(lambda scr: scr.shows(STATUS_ROW, STATUS_COL, AWAITING)
                            and not scr.contains(LOSS), 60, "watching again once DSR is back")
            time.sleep(3.0)  # the set-up command's pause and reply wait
        if delays:
            print("dsr-off: trials=%d seconds_to_message=%s max=%.3f"
                  % (len(delays), ",".join("%.3f" % d for d in delays), max(delays)), flush=True)
        s.tmux.key("Escape")
        return s.tmux.exit_status(60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=120.0, help="idle phase")
    parser.add_argument("--countdown-seconds", type=float, default=170.0,
                        help="part of the 180 s countdown measured (0: none)")
    parser.add_argument("--lines-seconds", type=float, default=120.0,
                        help="idle phase on a port with modem lines (0: none)")
    parser.add_argument("--dsr-trials", type=int, default=3,
                        help="times DSR is switched off and the message timed (0: none)")
    parser.add_argument("--watchdog-sec", type=int, default=180,
                        help="the first run's WATCHDOG_USEC, in seconds (the unit's: 180)")
    parser.add_argument("--lines-wait", default="ok",
                        help="the shim's TIOCMIWAIT: ok, or ENOTTY, EINVAL, EIO to fail")
    args = parser.parse_args()
    alarm = quiet_alarm(args.seconds + args.countdown_seconds + args.lines_seconds
                        + 30 * args.dsr_trials + 180)
    runs = []
    if args.seconds > 0 or args.countdown_seconds > 0:
        runs.append(plain_port)
    if args.lines_seconds > 0 or args.dsr_trials > 0:
        runs.append(port_with_modem_lines)
    for phase in runs:
        status = phase(args, alarm)
        if status != 0:
            print("the program ended with status %d after Esc" % status)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
