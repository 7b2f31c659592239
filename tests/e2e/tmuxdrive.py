"""Drives a program in a detached tmux pane of exactly 80 x 25 cells.

Each Tmux instance has its own server socket (-L), so tests never see each
other's sessions. The pane runs a small wrapper that records the program's
exit status and the terminal's state after the program has ended, then
keeps the pane alive so the last screen can still be read.

The tmux server is a daemon of its own, out of reach of whatever ends the
test process. So that no session outlives its test (a crashed test, a run
killed as a whole), the wrapper holds the reading end of a FIFO whose only
writer is the test process, and ends the server when that writer is gone.
"""

import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import uuid

import program_clock

WIDTH = 80
HEIGHT = 25


class HarnessError(Exception):
    """The test could not be run as intended (missing tool, timeout)."""


def _terminal_type():
    for name in ("tmux-256color", "xterm-256color"):
        try:
            found = subprocess.run(["infocmp", name], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL).returncode == 0
        except OSError:  # no infocmp: take the entry every system has
            break
        if found:
            return name
    return "xterm-256color"


def wait_until(predicate, timeout, what, interval=0.05, describe=None):
    """Polls predicate until it returns a true value; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            detail = describe() if describe else ""
            raise HarnessError("timed out after %.1f s waiting for %s%s"
                               % (timeout, what, "\n" + detail if detail else ""))
        time.sleep(interval)


# --- reading the screen ------------------------------------------------------

_SGR_NAMES = {1: "bold", 2: "dim", 3: "italic", 4: "underline", 5: "blink", 7: "reverse",
              8: "hidden", 9: "strike"}
_SGR_OFF = {22: ("bold", "dim"), 23: ("italic",), 24: ("underline",), 25: ("blink",),
            27: ("reverse",), 28: ("hidden",), 29: ("strike",)}


def _apply_sgr(params, attrs):
    codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
    i = 0
    while i < len(codes):
        code = codes[i]
        if code == 0:
            attrs.clear()
        elif code in _SGR_NAMES:
            attrs.add(_SGR_NAMES[code])
        elif code in _SGR_OFF:
            attrs.difference_update(_SGR_OFF[code])
        elif code in (38, 48, 58) and i + 1 < len(codes):
            i += 2 if codes[i + 1] == 5 else 4 if codes[i + 1] == 2 else 0
        # Colours are not attributes the program uses; ignore them.
        i += 1


class Screen:
    """One capture of the pane: characters and their attributes."""

    def __init__(self, captured):
        self.chars = [[" "] * WIDTH for _ in range(HEIGHT)]
        self.attrs = [[frozenset()] * WIDTH for _ in range(HEIGHT)]
        attrs = set()
        row = col = 0
        i = 0
        # tmux carries attributes over line ends in -e output, so the whole
        # capture is read as one stream.
        while i < len(captured) and row < HEIGHT:
            ch = captured[i]
            if ch == "\x1b":
                m = re.compile(r"\x1b\[([0-9;:]*)([A-Za-z])").match(captured, i)
                if m:
                    if m.group(2) == "m":
                        _apply_sgr(m.group(1).replace(":", ";"), attrs)
                    i = m.end()
                    continue
                m = re.compile(r"\x1b\].*?(\x07|\x1b\\)").match(captured, i)
                i = m.end() if m else i + 1
                continue
            if ch == "\n":
                row += 1
                col = 0
            elif col < WIDTH:
                self.chars[row][col] = ch
                self.attrs[row][col] = frozenset(attrs)
                col += 1
            i += 1

    def row(self, r):
        """Row r (1-based) as an 80-character string."""
        return "".join(self.chars[r - 1])

    def at(self, r, c, n):
        """n characters from row r, column c (both 1-based)."""
        return self.row(r)[c - 1:c - 1 + n]

    def shows(self, r, c, text):
        return self.at(r, c, len(text)) == text

    def attr(self, r, c):
        return self.attrs[r - 1][c - 1]

    def cells_with(self, name):
        return [(r + 1, c + 1) for r in range(HEIGHT) for c in range(WIDTH)
                if name in self.attrs[r][c]]

    def contains(self, text):
        return any(text in self.row(r) for r in range(1, HEIGHT + 1))

    def __str__(self):
        ruler = "    " + "".join(str(c // 10 % 10) if c % 10 == 0 else " "
                                 for c in range(1, WIDTH + 1))
        lines = [ruler] + ["%2d |%s|" % (r, self.row(r)) for r in range(1, HEIGHT + 1)]
        return "\n".join(lines)


# --- the tmux session --------------------------------------------------------

class Tmux:
    def __init__(self, workdir=None):
        if shutil.which("tmux") is None:
            raise HarnessError("tmux is not installed: end-to-end tests need it "
                               "(apt-get install tmux)")
        self.socket = "talvex-e2e-%d-%s" % (os.getpid(), uuid.uuid4().hex[:8])
        self.own_dir = workdir is None
        self.dir = workdir or tempfile.mkdtemp(prefix="talvex-tmux-")
        self.status_file = os.path.join(self.dir, "exit-status")
        self.stty_file = os.path.join(self.dir, "stty-after")
        self.pid_file = os.path.join(self.dir, "program-pid")
        self.term = _terminal_type()
        self.conf = os.path.join(self.dir, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join([
                "set -g default-terminal %s" % self.term,
                "set -sg escape-time 0",          # Esc reaches the pane at once
                "set -g status off",              # all 25 rows belong to the pane
                "set -g default-size %dx%d" % (WIDTH, HEIGHT),
                "set -g history-limit 100",
                "set -g monitor-bell on",
                "set -g bell-action any",
                "set -g visual-bell off",
                "set -g remain-on-exit on",
                ""]))
        self.started = False
        # What a failure report adds to the last screen (set by the user).
        self.context = None
        self._alive_fd = None

    def tmux(self, *args, check=True):
        env = dict(os.environ, LC_ALL="C.UTF-8")
        env.pop("TMUX", None)  # a test run from inside tmux still gets its own server
        result = subprocess.run(["tmux", "-u", "-L", self.socket, "-f", self.conf] + list(args),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=env, timeout=20)
        if check and result.returncode != 0:
            raise HarnessError("tmux %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def start(self, argv, env=None, cwd=None, when_gone=()):
        """Runs argv in the pane with the given extra environment.

        when_gone holds (fifo, shell command) pairs: the pane runs the
        command once the FIFO, which someone holds open for writing, has no
        writer left (its holders ended, however they ended)."""
        script = os.path.join(self.dir, "run.sh")
        # The tests' time zone (program_clock.py): no alarm of 23:59 falls
        # due while a test runs.
        exports = dict({"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8", "TERM": self.term},
                       **program_clock.ENV, **(env or {}))
        alive = os.path.join(self.dir, "test-alive")
        if not os.path.exists(alive):
            os.mkfifo(alive, 0o600)
        # Opened for reading too, so that this never waits for the pane; not
        # inherited, so that this process is its only writer.
        if self._alive_fd is None:
            self._alive_fd = os.open(alive, os.O_RDWR)
        kill_server = "%s -L %s kill-server" % (shlex.quote(shutil.which("tmux")),
                                                shlex.quote(self.socket))
        with open(script, "w") as f:
            f.write("#!/bin/sh\n")
            for fifo, command in [(alive, kill_server)] + list(when_gone):
                f.write("(cat < %s; %s) >/dev/null 2>&1 &\n" % (shlex.quote(fifo), command))
            if cwd:
                f.write("cd %s || exit 99\n" % shlex.quote(cwd))
            for k, v in exports.items():
                f.write("%s=%s; export %s\n" % (k, shlex.quote(v), k))
            # A shell that notes its pid and then becomes the program.
            f.write("sh -c 'echo $$ > \"$0\"; exec \"$@\"' %s %s\n"
                    % (shlex.quote(self.pid_file), " ".join(shlex.quote(a) for a in argv)))
            f.write("st=$?\n")
            f.write("stty -a > %s 2>&1\n" % shlex.quote(self.stty_file))
            f.write("printf 'AFTER-EXIT'\n")
            f.write("echo $st > %s.tmp && mv %s.tmp %s\n"
                    % ((shlex.quote(self.status_file),) * 3))
            f.write("exec sleep 86400\n")
        os.chmod(script, 0o755)
        self.tmux("new-session", "-d", "-s", "e2e", "-x", str(WIDTH), "-y", str(HEIGHT),
                  "sh " + shlex.quote(script))
        self.started = True
        size = self.tmux("display-message", "-p", "-t", "e2e", "#{pane_width}x#{pane_height}")
        if size.strip() != "%dx%d" % (WIDTH, HEIGHT):
            raise HarnessError("pane is %s, not %dx%d" % (size.strip(), WIDTH, HEIGHT))

    # keys
    def type(self, text):
        """Types literal text, each character a key press."""
        self.tmux("send-keys", "-t", "e2e", "-l", text)

    def key(self, *names):
        """Presses named keys: Escape, Enter, BSpace, F1, Up, C-c ..."""
        self.tmux("send-keys", "-t", "e2e", *names)

    # screen
    def capture(self):
        return Screen(self.tmux("capture-pane", "-p", "-e", "-N", "-t", "e2e"))

    def wait_for(self, want, timeout=10.0, what=None):
        """Waits until want (a text, or a predicate of a Screen) holds."""
        last = [None]

        def probe():
            last[0] = self.capture()
            return want(last[0]) if callable(want) else last[0].contains(want)
        wait_until(probe, timeout, what or repr(want), describe=lambda: self._report(last[0]))
        return last[0]

    def hold(self, want, seconds, interval=0.1):
        """For what must not happen: captures the pane for `seconds`, and
        returns the first screen on which want (a predicate of a Screen)
        fails, or None when it held throughout. The caller says why that
        long is enough."""
        deadline = time.monotonic() + seconds
        while True:
            screen = self.capture()
            if not want(screen):
                return screen
            if time.monotonic() >= deadline:
                return None
            time.sleep(interval)

    def _report(self, screen):
        text = "last screen:\n%s" % screen
        return text + "\n" + self.context() if self.context else text

    def wait_at(self, r, c, text, timeout=10.0):
        return self.wait_for(lambda s: s.shows(r, c, text), timeout,
                             "%r at row %d, column %d" % (text, r, c))

    def info(self, fmt):
        return self.tmux("display-message", "-p", "-t", "e2e", fmt).strip()

    def cursor(self):
        """(row, column, visible), 1-based."""
        x, y, flag = self.info("#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(y) + 1, int(x) + 1, flag == "1"

    def bell_seen(self):
        return self.info("#{window_bell_flag}") == "1"

    # processes
    def pane_pid(self):
        return int(self.info("#{pane_pid}"))

    def program_pid(self, timeout=5.0):
        """The pid of the program, as the wrapper recorded it."""
        def read():
            try:
                with open(self.pid_file) as f:
                    pid = int(f.read().strip() or 0)
            except (OSError, ValueError):
                return None
            return pid if pid and os.path.exists("/proc/%d" % pid) else None
        return wait_until(read, timeout, "the program's process in the pane")

    def exit_status(self, timeout=30.0):
        """Waits for the program to end; returns its exit status."""
        def read():
            try:
                with open(self.status_file) as f:
                    return f.read().strip() or None
            except OSError:
                return None
        return int(wait_until(read, timeout, "the program to exit",
                              describe=lambda: self._report(self.capture())))

    def stty_after(self):
        with open(self.stty_file) as f:
            return f.read()

    def _descendants(self):
        try:
            root = self.pane_pid()
        except (HarnessError, ValueError, subprocess.TimeoutExpired):
            return []
        parents = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        stat = f.read()
                except OSError:
                    continue
                parents[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
        found, frontier = [], [root]
        while frontier:
            p = frontier.pop()
            kids = [c for c, pp in parents.items() if pp == p]
            found += kids
            frontier += kids
        return found

    def close(self):
        if self.started:
            # Held by descriptor, not by number: a process that has ended
            # may have left its number to another by the time of the kill.
            leftovers = []
            for pid in self._descendants():
                try:
                    leftovers.append(os.pidfd_open(pid))
                except OSError:
                    pass
            self.tmux("kill-server", check=False)
            self.started = False
            # The server's SIGHUP should end them; make sure nothing lingers.
            deadline = time.monotonic() + 3
            for fd in leftovers:
                try:
                    if not select.select([fd], [], [], max(0.0, deadline - time.monotonic()))[0]:
                        signal.pidfd_send_signal(fd, signal.SIGKILL)
                except OSError:
                    pass
                finally:
                    os.close(fd)
        if self._alive_fd is not None:
            os.close(self._alive_fd)
            self._alive_fd = None
        if self.own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
