"""Runs talvex-modem-sim for a test and reads its transcript.

The simulator's link names /dev/pts/N, a number that Linux gives to the next
pseudo-terminal made anywhere once the simulator's is gone. A simulator that
ends without taking its link away (a crash, SIGKILL) leaves that link
pointing at whoever's line comes next. Two things keep that from happening
unseen: the simulator gets SIGTERM (after which it tidies up) when the test
process ends, and `lifeline` is a FIFO that it holds open for writing as
long as it runs, for a watcher to learn at once that it has gone.
"""

import ctypes
import os
import re
import signal
import subprocess

from tmuxdrive import HarnessError, wait_until

_PR_SET_PDEATHSIG = 1


def _ends_with(parent):
    """For the child, before exec: SIGTERM once `parent` has ended."""
    libc = ctypes.CDLL(None, use_errno=True)

    def arrange():
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
        if os.getppid() != parent:  # it ended before the wish was made
            os.kill(os.getpid(), signal.SIGTERM)
    return arrange

_LINE = re.compile(r"^\s*(\d+\.\d{3}) (.*)$")


class Event:
    def __init__(self, t, text):
        self.t = t
        self.text = text
        self.kind = text.split(" ", 1)[0]

    def __repr__(self):
        return "%.3f %s" % (self.t, self.text)


class SentLine:
    """A line the program wrote to the modem: its bytes and when each came."""

    def __init__(self):
        self.text = ""
        self.times = []       # one per character, CR not included
        self.cr_time = None   # when the CR came; None if the line is unfinished

    @property
    def start(self):
        return self.times[0] if self.times else self.cr_time

    def __repr__(self):
        return "SentLine(%r, cr=%s)" % (self.text, self.cr_time)


class ModemSim:
    def __init__(self, build_dir, workdir, args=(), link_name="ttyS0"):
        self.binary = os.path.join(build_dir, "talvex-modem-sim")
        if not os.access(self.binary, os.X_OK):
            raise HarnessError("%s is missing: build it first" % self.binary)
        self.dir = workdir
        self.link = os.path.join(workdir, link_name)
        self.transcript = os.path.join(workdir, "transcript")
        self.control_path = os.path.join(workdir, "control")
        self.output = os.path.join(workdir, "sim-output")
        self.args = list(args)
        self.proc = None
        # Held here until the simulator runs, then by the simulator alone.
        self.lifeline = os.path.join(workdir, "sim-alive")
        os.mkfifo(self.lifeline, 0o600)
        self._lifeline_fd = os.open(self.lifeline, os.O_RDWR)

    def start(self, timeout=5.0):
        with open(self.output, "w") as out:
            self.proc = subprocess.Popen(
                [self.binary, "--link", self.link, "--transcript", self.transcript,
                 "--control", self.control_path, "--quiet"] + self.args,
                stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                pass_fds=(self._lifeline_fd,), preexec_fn=_ends_with(os.getpid()))
        self._let_go_of_lifeline()

        def up():
            if self.proc.poll() is not None:
                raise HarnessError("the modem simulator ended while starting\n" + self.describe())
            return os.path.islink(self.link) and self.find("START talvex-modem-sim ")
        wait_until(up, timeout, "the modem simulator to start", describe=self.describe)
        return self

    def _let_go_of_lifeline(self):
        if self._lifeline_fd is not None:
            os.close(self._lifeline_fd)
            self._lifeline_fd = None

    def control(self, command):
        """Sends one control command line (ring, silent, vanish 3 ...)."""
        fd = os.open(self.control_path, os.O_WRONLY | os.O_NONBLOCK)
        try:
            os.write(fd, (command + "\n").encode())
        finally:
            os.close(fd)

    def ring(self):
        """One lone RING: for tests about a single RING."""
        self.control("ring")

    def call(self, rings=None, caller=None):
        """A call as a telephone line rings it: a RING every 6 s (the
        simulator's --ring-cadence) until the caller gives up after 5 rings
        (--call-rings, or `rings`), whatever the program sends; from the
        simulator's current caller or `caller` ("5550123 DOE JANE")."""
        command = "call"
        if rings is not None or caller is not None:
            command += " %d" % (rings or 5)
        if caller is not None:
            command += " " + caller
        self.control(command)

    def wait_call_over(self, timeout=60, after=0.0):
        """Waits until a call's caller has given up; returns that event."""
        return self.wait_event("CALLER GAVE UP", timeout, after)

    def kill(self):
        """Ends the simulator at once, as a crash would: it tidies nothing up."""
        self.proc.kill()
        self.proc.wait()

    # transcript
    def events(self):
        try:
            with open(self.transcript, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            return []
        events = []
        for line in text.split("\n"):
            m = _LINE.match(line)
            if m:
                events.append(Event(float(m.group(1)), m.group(2)))
        return events

    def find(self, prefix, after=0.0):
        return [e for e in self.events() if e.text.startswith(prefix) and e.t >= after]

    def received(self):
        """Every byte the program wrote: [(time, byte value)]."""
        out = []
        for e in self.events():
            if e.kind != "RX":
                continue
            shown = e.text[3:]
            m = re.fullmatch(r"<(\d+)>", shown)
            out.append((e.t, int(m.group(1)) if m else ord(shown)))
        return out

    def sent_lines(self, since=0.0):
        """The program's writes cut at each CR; from `since` on, the lines
        of the bytes written from then (a run's lines do not take in what
        the one before it left unfinished)."""
        lines, cur = [], SentLine()
        for t, b in self.received():
            if t < since:
                continue
            if b == 13:
                cur.cr_time = t
                lines.append(cur)
                cur = SentLine()
            else:
                cur.text += chr(b)
                cur.times.append(t)
        if cur.times:
            lines.append(cur)
        return lines

    def commands(self):
        """Texts of the complete command lines, in order."""
        return [l.text for l in self.sent_lines() if l.cr_time is not None]

    def wait_for(self, predicate, timeout, what):
        return wait_until(predicate, timeout, what, interval=0.05, describe=self.describe)

    def wait_event(self, prefix, timeout, after=0.0):
        found = self.wait_for(lambda: self.find(prefix, after), timeout,
                              "%r in the modem transcript" % prefix)
        return found[0]

    def state(self):
        """The simulator's process, its link and who holds the line, in words."""
        if self.proc is None:
            return "modem simulator: not started"
        status = self.proc.poll()
        said = ["modem simulator: " + ("running, pid %d" % self.proc.pid if status is None
                                        else "ended with status %d" % status)]
        try:
            target = os.readlink(self.link)
        except OSError:
            return "\n".join(said + ["no link at %s" % self.link])
        said.append("%s -> %s%s" % (self.link, target,
                                    "" if os.path.exists(target) else " (not there)"))
        for pid, argv, cwd in _holders(target):
            said.append("%s is open in pid %d: %s (in %s)" % (target, pid, argv, cwd))
        return "\n".join(said)

    def describe(self):
        lines = [repr(e) for e in self.events() if e.kind != "RX"]
        tail = "\n".join(lines[-40:])
        try:
            with open(self.output) as f:
                out = f.read().strip()
        except OSError:
            out = ""
        return "%s\nmodem transcript (without RX lines), last part:\n%s%s" % (
            self.state(), tail, "\nsimulator output:\n" + out if out else "")

    def stop(self):
        self._let_go_of_lifeline()
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def _holders(path):
    """(pid, command line, working directory) of each process that has path open."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fds = os.listdir("/proc/%s/fd" % entry)
        except OSError:
            continue
        if not any(_points_at("/proc/%s/fd/%s" % (entry, fd), path) for fd in fds):
            continue
        try:
            with open("/proc/%s/cmdline" % entry) as f:
                argv = f.read().replace("\0", " ").strip()
            found.append((int(entry), argv, os.readlink("/proc/%s/cwd" % entry)))
        except OSError:
            pass
    return found


def _points_at(link, path):
    try:
        return os.readlink(link) == path
    except OSError:
        return False
