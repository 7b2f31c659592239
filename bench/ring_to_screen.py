#!/usr/bin/env python3
"""How soon a call reaches the screen: the time from a RING written to the
modem's line to the program's first write to its terminal after it (the
call's count and caption), once with the state kept in a file on disk
(-S, each call saved with its syncs) and once with no files.

usage: ring_to_screen.py BUILD_DIR [--calls N] [--dir FOLDER]

This process is both the modem (a pseudo-terminal that answers every
command OK) and the terminal (the program runs on a pseudo-terminal of its
own), so both times are read from one clock. Each call is the first of a
run of its own, begun afresh (the state file new): it is counted, saved
and paged, as a call after a quiet night is. Its RING is sent just after
the clock's tick has been drawn, so that the next write is the call's.
Prints one line for each way of keeping the state:
  ring-to-screen: state=disk calls=12 median_ms=0.41 p90_ms=0.60 max_ms=0.72
"""

import argparse
import fcntl
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import program_clock  # noqa: E402

SETTINGS = """pager-number = 5551234
pager-end-code = #
return-number = 5559876
alarm-1 = 23:59
alarm-2 = 23:59
return-delay = 10
port = 1
speed = 2400
device = %s
"""

# The modem's set-up: ATZ, then the settings; the watch begins at once.
SET_UP_COMMANDS = 2


class Run:
    def __init__(self, build, folder, keep_state):
        self.modem, modem_slave = os.openpty()
        tty.setraw(modem_slave)
        device = os.ttyname(modem_slave)
        self.settings = os.path.join(folder, "talvex.conf")
        with open(self.settings, "w") as f:
            f.write(SETTINGS % device)
        argv = [os.path.join(build, "talvex"), "-s", self.settings]
        if keep_state:
            state = os.path.join(folder, "talvex.state")
            if os.path.exists(state):
                os.unlink(state)
            argv += ["-S", state]
        env = dict(os.environ, TERM="xterm", **program_clock.ENV)
        self.pid, self.term = pty.fork()
        if self.pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            os.execve(argv[0], argv, env)
        # Held open, so that the line does not hang up while the program
        # has not opened it (or between its openings).
        self.modem_slave = modem_slave
        self.line = b""
        self.commands = 0

    def pump(self, timeout):
        """Serves the modem and reads the terminal for up to `timeout` s;
        returns the moment of the first terminal write seen, or None."""
        deadline = time.monotonic() + timeout
        first = None
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return first
            ready, _, _ = select.select([self.modem, self.term], [], [], left)
            now = time.monotonic()
            if self.term in ready:
                try:
                    data = os.read(self.term, 65536)
                except OSError:
                    raise SystemExit("the program ended")
                if first is None and data:
                    first = now
                return first
            if self.modem in ready:
                self.line += os.read(self.modem, 4096)
                while b"\r" in self.line:
                    _, self.line = self.line.split(b"\r", 1)
                    self.commands += 1
                    os.write(self.modem, b"\r\nOK\r\n")

    def wait_for_watch(self, limit=60):
        end = time.monotonic() + limit
        while self.commands < SET_UP_COMMANDS:
            if time.monotonic() > end:
                raise SystemExit("the watch did not begin")
            self.pump(0.5)

    def quiet_after_tick(self):
        """Returns just after a clock tick has been drawn and the terminal
        has been quiet for a moment."""
        while self.pump(1.5) is None:
            pass
        while self.pump(0.02) is not None:
            pass

    def ring(self):
        """A RING, and the milliseconds until the terminal's next write."""
        sent = time.monotonic()
        os.write(self.modem, b"\r\nRING\r\n")
        shown = None
        while shown is None:
            shown = self.pump(2.0)
        return (shown - sent) * 1000

    def end(self):
        os.kill(self.pid, signal.SIGTERM)
        end = time.monotonic() + 20
        while time.monotonic() < end:
            done, _ = os.waitpid(self.pid, os.WNOHANG)
            if done:
                break
            try:
                self.pump(0.05)
            except SystemExit:
                pass
        else:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        for fd in (self.term, self.modem, self.modem_slave):
            os.close(fd)


def measure(build, folder, keep_state, calls):
    times = []
    for _ in range(calls):
        run = Run(build, folder, keep_state)
        try:
            run.wait_for_watch()
            run.quiet_after_tick()
            times.append(run.ring())
        finally:
            run.end()
    times.sort()
    p90 = times[min(len(times) - 1, int(round(0.9 * (len(times) - 1))))]
    print("ring-to-screen: state=%s calls=%d median_ms=%.2f p90_ms=%.2f max_ms=%.2f" %
          ("disk" if keep_state else "none", len(times), statistics.median(times), p90, times[-1]))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--calls", type=int, default=10)
    parser.add_argument("--dir", default=None,
                        help="where the state file is kept (default: a new folder in /tmp)")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="talvex-bench-", dir=args.dir)
    try:
        for keep_state in (True, False):
            measure(os.path.abspath(args.build), folder, keep_state, args.calls)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
