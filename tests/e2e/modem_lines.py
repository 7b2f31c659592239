"""Modem lines for the program's pseudo-terminal: the test-only shim
(tests/shim, built as BUILD/libtalvex_modem_lines.so) preloaded into the
program answers TIOCMGET, TIOCGICOUNT and TIOCMIWAIT for the simulated
modem's device from a control file that the test changes.

    with LinesSession(build) as s:      # a Session, plus s.lines
        start_watching(s)
        s.lines.set(dsr=False)          # the modem switched off
"""

import os
import subprocess

import scenario
from tmuxdrive import HarnessError

SHIM = "libtalvex_modem_lines.so"


def shim_path(build):
    """The shim of the build, built first where it is not there yet (make
    build builds only the program and the simulator)."""
    path = os.path.join(build, SHIM)
    if not os.path.exists(path):
        result = subprocess.run(["cmake", "--build", build, "--target", "talvex_modem_lines"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0 or not os.path.exists(path):
            raise HarnessError("cannot build %s:\n%s" % (path, result.stdout))
    return os.path.abspath(path)


class Lines:
    """The control file (format in tests/shim/modem_lines.h), replaced whole
    at each change; the change counts go up with each line that changes."""

    def __init__(self, path, tty, wait="ok"):
        self.path = path
        self.state = {"tty": tty, "dsr": 1, "cts": 1, "cd": 1, "ri": 0, "dsr_changes": 0,
                      "cts_changes": 0, "cd_changes": 0, "ri_changes": 0, "wait": wait,
                      "icount": "ok"}
        self.write()

    def set(self, dsr=None, cts=None):
        for name, value in (("dsr", dsr), ("cts", cts)):
            if value is not None and int(value) != self.state[name]:
                self.state[name] = int(value)
                self.state[name + "_changes"] += 1
        self.write()

    def write(self):
        text = " ".join("%s=%s" % kv for kv in self.state.items()) + "\n"
        with open(self.path + ".new", "w") as f:
            f.write(text)
        os.rename(self.path + ".new", self.path)


class LinesSession(scenario.Session):
    """A Session whose program runs with the shim, its device's lines
    served from s.lines (DSR and CTS on at the start). wait: how TIOCMIWAIT
    behaves ("ok", or "EINVAL" and the like for a driver without it)."""

    def __init__(self, build, wait="ok", **kw):
        super().__init__(build, **kw)
        # The link the program opens: the shim follows it to the device.
        self.lines = Lines(os.path.join(self.dir, "lines"), self.sim.link, wait)
        self.env = {"LD_PRELOAD": shim_path(build), "TALVEX_MODEM_LINES": self.lines.path}

    def __enter__(self):
        # The program gets the shim in its environment, and only the program:
        # not tmux, not the simulator.
        plain = scenario.Tmux
        extra = self.env

        class WithShim(plain):
            def start(self, argv, *rest, **named):
                named["env"] = dict(named.get("env") or {}, **extra)
                return super().start(argv, *rest, **named)

        scenario.Tmux = WithShim
        try:
            return super().__enter__()
        finally:
            scenario.Tmux = plain


def line_watchers(pid):
    """How many of the process's threads wait for modem lines."""
    count = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                count += f.read().strip() == "line-watch"
        except OSError:
            pass  # ended meanwhile
    return count
