"""Real soft modems for the end-to-end tests: Debian's iaxmodem instances
(spandsp's AT interpreter on a pseudo-terminal, talking IAX2 over UDP) and
any helpers they talk to, run together in a network namespace of their own
(unshare -n) where only loopback is up and nothing else listens.

Each instance listens on its own port and places its calls with its server
(host:port); refresh 0 registers nowhere, and an instance takes any call
that comes. Configurations are read by name below /etc/iaxmodem; the ones
made here live in a temp folder and are named by a path through it
("../../tmp/...").

All of it needs root, unshare, ip and iaxmodem (tools/setup.sh e2e installs
it); skip_reason() says what is missing.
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
import tty

from cases import check
from tmuxdrive import HarnessError, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG_DIR = "/etc/iaxmodem"   # where iaxmodem reads a configuration by its name
TEMPLATE = os.path.join(HERE, "iaxmodem.conf.in")

# What a dial that did not get through ends with at once: an instance turns
# calls away for about 5 s after each hang-up (its ATZ, ATH0), and the
# caller then says NO DIALTONE.
NOT_THROUGH = ("NO DIALTONE", "BUSY", "NO CARRIER", "NO ANSWER", "ERROR")


def skip_reason():
    """Why soft modems cannot be wired up here, or None."""
    if os.geteuid() != 0:
        return "not root: a network namespace of its own needs root"
    for tool in ("unshare", "ip", "iaxmodem"):
        if shutil.which(tool) is None:
            return "%s is not installed (tools/setup.sh e2e)" % tool
    if not os.path.isdir(CONFIG_DIR):
        return "%s is missing, where iaxmodem reads its configurations" % CONFIG_DIR
    probe = subprocess.run(["unshare", "-n", "ip", "link", "set", "lo", "up"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=30)
    if probe.returncode != 0:
        return "unshare -n does not work here: %s" % probe.stdout.strip()
    return None


def modem(name, port, server, cidname="", cidnumber=""):
    """One iaxmodem instance: its name, its port, and where its calls go."""
    return {"name": name, "port": port, "server": "127.0.0.1:%d" % server,
            "cidname": cidname, "cidnumber": cidnumber}


class SoftModems:
    """iaxmodem instances and helper programs in one network namespace.

    modems are modem(...) records; helpers are (name, argv, ready text)
    run in the namespace's folder, their output in NAME.out there.
    net.device(name) is an instance's pseudo-terminal."""

    def __init__(self, modems, helpers=()):
        self.dir = tempfile.mkdtemp(prefix="talvex-iax-")
        self.modems = list(modems)
        self.helpers = list(helpers)
        self.proc = None
        self._lifeline_fd = None
        try:
            with open(TEMPLATE) as f:
                template = f.read()
            for me in self.modems:
                self._configure(template, me)
        except BaseException:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise

    def _configure(self, template, me):
        text = template
        values = dict(me, device=self.device(me["name"]), peername=me["name"])
        for key in ("device", "port", "server", "peername", "cidname", "cidnumber"):
            text = text.replace("@%s@" % key, str(values[key]))
        check(not re.search(r"@\w+@", text), "a key of %s left unset:\n%s" % (TEMPLATE, text))
        with open(os.path.join(self.dir, me["name"]), "w") as f:
            f.write(text)

    def device(self, name):
        return os.path.join(self.dir, "tty" + name)

    def config_name(self, name):
        """The configuration's name as iaxmodem takes it: below CONFIG_DIR."""
        return os.path.relpath(os.path.join(self.dir, name), CONFIG_DIR)

    def names(self):
        return [m["name"] for m in self.modems] + [h[0] for h in self.helpers]

    def _script(self):
        lines = ["ip link set lo up || exit 3"]
        runs = [(m["name"], ["iaxmodem", self.config_name(m["name"])]) for m in self.modems]
        runs += [(name, argv) for name, argv, _ in self.helpers]
        for name, argv in runs:
            lines.append("%s >%s.out 2>&1 & echo $! >%s.pid"
                         % (" ".join(shlex.quote(a) for a in argv), name, name))
        # Until the test has gone, however it went: then all of them go too.
        lines += ["cat <lifeline >/dev/null",
                  "kill %s 2>/dev/null" % " ".join("$(cat %s.pid)" % n for n, _ in runs),
                  "wait", ""]
        return "\n".join(lines)

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def start(self, timeout=20.0):
        lifeline = os.path.join(self.dir, "lifeline")
        os.mkfifo(lifeline, 0o600)
        # This process is the only writer, never waiting for the reader.
        self._lifeline_fd = os.open(lifeline, os.O_RDWR)
        with open(os.path.join(self.dir, "run.sh"), "w") as f:
            f.write(self._script())
        with open(os.path.join(self.dir, "namespace.out"), "w") as out:
            self.proc = subprocess.Popen(["unshare", "-n", "sh", "run.sh"], cwd=self.dir,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                         start_new_session=True)
        ready = [(m["name"], "Modem started") for m in self.modems]
        ready += [(name, text) for name, _, text in self.helpers]

        def up():
            if self.proc.poll() is not None:
                raise HarnessError("the modems' namespace ended while starting\n" + self.describe())
            return (all(os.path.exists(self.device(m["name"])) for m in self.modems)
                    and all(self.said(name, text) for name, text in ready))
        wait_until(up, timeout, "the soft modems to start", describe=self.describe)

    def said(self, name, text):
        try:
            with open(os.path.join(self.dir, name + ".out"), errors="replace") as f:
                return text in f.read()
        except OSError:
            return False

    def alive(self, name):
        """Whether the process of that name is still running (not ended,
        not a zombie waiting for the namespace's shell)."""
        try:
            with open(os.path.join(self.dir, name + ".pid")) as f:
                pid = int(f.read().strip())
            with open("/proc/%d/stat" % pid) as f:
                stat = f.read()
        except (OSError, ValueError):
            return False
        return stat[stat.rindex(")") + 2] not in "ZX"

    def describe(self):
        parts = []
        for name in ["namespace"] + self.names():
            try:
                with open(os.path.join(self.dir, name + ".out"), errors="replace") as f:
                    text = f.read().strip()
            except OSError:
                text = "(none)"
            parts.append("%s output:\n%s" % (name, text[-3000:]))
        return "\n".join(parts)

    def close(self):
        if self._lifeline_fd is not None:
            os.close(self._lifeline_fd)
            self._lifeline_fd = None
        if self.proc is not None:
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
            self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def __exit__(self, *exc):
        self.close()


class Line:
    """A modem's pseudo-terminal opened raw: what is sent, all that came."""

    def __init__(self, path, who):
        self.who = who
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        self.text = ""

    def send(self, text):
        os.write(self.fd, text.encode())

    def read(self):
        """Whatever has come, added to self.text."""
        while select.select([self.fd], [], [], 0)[0]:
            try:
                chunk = os.read(self.fd, 4096)
            except BlockingIOError:
                break
            if not chunk:
                break
            self.text += chunk.decode("ascii", errors="replace")
        return self.text

    def lines(self, since=0):
        return [l.strip() for l in self.read()[since:].replace("\r", "\n").split("\n") if l.strip()]

    def command(self, command, timeout=10.0):
        """Sends an AT command; returns its result line (OK or ERROR)."""
        mark = len(self.read())
        self.send(command + "\r")
        found = wait_until(lambda: [l for l in self.lines(mark) if l in ("OK", "ERROR")],
                           timeout, "the %s modem's answer to %s" % (self.who, command),
                           describe=lambda: "it sent %r" % self.text[mark:])
        return found[0]

    def close(self):
        os.close(self.fd)


def dial(line, number, through, timeout, describe):
    """Dials number until through() holds; a dial turned away is made again
    a second later, until timeout. Returns how many dials it took."""
    deadline = time.monotonic() + timeout
    dials = 0
    while True:
        mark = len(line.read())
        line.send("ATDT%s\r" % number)
        dials += 1

        def outcome():
            if through():
                return "through"
            ended = [l for l in line.lines(mark) if l in NOT_THROUGH]
            return ended[0] if ended else None
        left = deadline - time.monotonic()
        got = wait_until(outcome, max(left, 0.1), "the call to %s to get through (%d dials)"
                         % (number, dials), describe=describe)
        if got == "through":
            return dials
        pause = time.monotonic() + 1.0
        wait_until(lambda: time.monotonic() >= pause or through(), 2.0, "the pause between dials")
