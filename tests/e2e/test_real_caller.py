"""A real caller: two soft modems (iaxmodem, spandsp's AT interpreter on a
pseudo-terminal, talking IAX2 over UDP) wired to each other over loopback
in a network namespace of their own, where nothing else listens. The one
the test drives dials the other, presenting its caller number and name;
the program watches the called one with caller ID on, and logs that
number and name in its call line, shows the number's last digits in the
call log and counts the call once.

The two instances point at each other: each listens on its own port, and
its server is the other's port on 127.0.0.1 (refresh 0: nothing
registers); ATDT on the caller sends an IAX2 call to its server, and the
called instance takes any call that comes. Configurations are read by name
below /etc/iaxmodem; the test's own live in its temp folder and are named
by a path through it ("../../tmp/...").

The test needs root (a network namespace, unshare -n), unshare, ip and
iaxmodem (tools/setup.sh e2e installs it); without them it says it was
skipped and why.
"""
# e2e-timeout: 240

import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import tty

from cases import check, run
from scenario import AWAITING, STATUS_COL, STATUS_ROW, program_path, quiet_alarm
from test_settings_log import log_lines, settings_text
from tmuxdrive import HarnessError, Tmux, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG_DIR = "/etc/iaxmodem"   # where iaxmodem reads a configuration by its name
TEMPLATE = os.path.join(HERE, "iaxmodem.conf.in")

# The caller presents this number and name (with a blank, which the log
# quotes); the called instance is reached by dialing CALLED_NUMBER.
CALLER = {"name": "caller", "port": 4570, "cidname": "Ada Lovelace", "cidnumber": "5550147"}
CALLED = {"name": "called", "port": 4571, "cidname": "Watch Desk", "cidnumber": "5550199"}
CALLED_NUMBER = "5550199"

# What a dial that did not get through ends with at once: the called
# instance turns calls away for about 5 s after each hang-up (its ATZ, ATH0),
# and the caller then says NO DIALTONE.
NOT_THROUGH = ("NO DIALTONE", "BUSY", "NO CARRIER", "NO ANSWER", "ERROR")


def skip_reason():
    """Why the two modems cannot be wired up here, or None."""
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


# --- the two soft modems -------------------------------------------------------

SCRIPT = """\
ip link set lo up || exit 3
iaxmodem "$1" >caller.out 2>&1 & caller=$!
iaxmodem "$2" >called.out 2>&1 & called=$!
# Until the test has gone, however it went: then both go too.
cat <lifeline >/dev/null
kill $caller $called 2>/dev/null
wait
"""


class ModemPair:
    """Two iaxmodem instances in their own network namespace, each on the
    other's port: pair.caller and pair.called are their device paths."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="talvex-iax-")
        self.proc = None
        self._lifeline_fd = None
        try:
            with open(TEMPLATE) as f:
                template = f.read()
            self.caller = self._configure(template, CALLER, CALLED)
            self.called = self._configure(template, CALLED, CALLER)
        except BaseException:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise

    def _configure(self, template, me, peer):
        device = os.path.join(self.dir, "tty" + me["name"])
        text = template
        for key, value in (("device", device), ("port", me["port"]),
                           ("server", "127.0.0.1:%d" % peer["port"]), ("peername", me["name"]),
                           ("cidname", me["cidname"]), ("cidnumber", me["cidnumber"])):
            text = text.replace("@%s@" % key, str(value))
        check(not re.search(r"@\w+@", text), "a key of %s left unset:\n%s" % (TEMPLATE, text))
        with open(os.path.join(self.dir, me["name"]), "w") as f:
            f.write(text)
        return device

    def config_name(self, who):
        """The configuration's name as iaxmodem takes it: below CONFIG_DIR."""
        return os.path.relpath(os.path.join(self.dir, who), CONFIG_DIR)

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
            f.write(SCRIPT)
        with open(os.path.join(self.dir, "namespace.out"), "w") as out:
            self.proc = subprocess.Popen(
                ["unshare", "-n", "sh", "run.sh", self.config_name(CALLER["name"]),
                 self.config_name(CALLED["name"])],
                cwd=self.dir, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                start_new_session=True)

        def up():
            if self.proc.poll() is not None:
                raise HarnessError("the modems' namespace ended while starting\n" + self.describe())
            return all(os.path.exists(d) and self.said(w, "Modem started")
                       for d, w in ((self.caller, "caller"), (self.called, "called")))
        wait_until(up, timeout, "both iaxmodem instances to start", describe=self.describe)

    def said(self, who, text):
        try:
            with open(os.path.join(self.dir, who + ".out"), errors="replace") as f:
                return text in f.read()
        except OSError:
            return False

    def describe(self):
        parts = []
        for name in ("namespace", "caller", "called"):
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


# --- the cases -----------------------------------------------------------------

def the_called_modem_reports_the_caller(build):
    """The wiring itself: the called instance, asked for caller ID, reports
    the caller's number and name before its first RING."""
    with ModemPair() as pair:
        called = Line(pair.called, "called")
        caller = Line(pair.caller, "caller")
        try:
            check(called.command("AT+VCID=1") == "OK", "AT+VCID=1 refused by the called modem")
            check(caller.command("ATZ") == "OK", "ATZ refused by the calling modem")
            mark = len(called.read())
            started = time.monotonic()
            dial(caller, CALLED_NUMBER, lambda: "RING" in called.lines(mark), 30,
                 lambda: "caller sent %r\ncalled sent %r\n%s"
                 % (caller.text, called.text, pair.describe()))
            lines = called.lines(mark)
            report = lines[:lines.index("RING")]
            print("note: the called modem said before its first RING, %.1f s after the dial: %s"
                  % (time.monotonic() - started, " | ".join(report)))
            for want in ("NMBR=" + CALLER["cidnumber"], "NAME=" + CALLER["cidname"]):
                check(want in report, "%r missing before the first RING" % want, called.text)
            check(caller.command("ATH0") == "OK", "ATH0 refused by the calling modem")
        finally:
            caller.close()
            called.close()


def the_program_logs_a_real_caller(build):
    alarm = "%s:%s" % quiet_alarm(180)
    program = program_path(build)
    with ModemPair() as pair:
        work = tempfile.mkdtemp(prefix="talvex-e2e-")
        tmux = caller = None
        try:
            with open(os.path.join(work, "talvex.conf"), "w") as f:
                f.write(settings_text(alarm, alarm) + "caller-id = on\n")
            log = os.path.join(work, "talvex.log")
            os.mkdir(os.path.join(work, "tmux"))
            tmux = Tmux(os.path.join(work, "tmux"))
            tmux.start([program, "-s", "talvex.conf", "-l", "talvex.log"],
                       env={"TALVEX_COM1": pair.called}, cwd=work)

            def logged(name):
                if not os.path.exists(log):
                    return []
                return [(stamp, fields) for stamp, n, fields in log_lines(log) if n == name]

            def describe():
                text = open(log).read() if os.path.exists(log) else "(no log)"
                return "screen:\n%s\nlog:\n%s\ncaller sent %r\n%s" % (
                    tmux.capture(), text, caller.text if caller else "", pair.describe())

            tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 60)
            wait_until(lambda: logged("caller-id"), 30, "the caller-id line", describe=describe)
            check([f for _, f in logged("caller-id")] == ["command=AT+VCID=1"],
                  "the called modem should take AT+VCID=1 first: %r" % logged("caller-id"),
                  describe())

            caller = Line(pair.caller, "caller")
            check(caller.command("ATZ") == "OK", "ATZ refused by the calling modem")
            started = time.monotonic()
            dials = dial(caller, CALLED_NUMBER, lambda: logged("call"), 60, describe)
            took = time.monotonic() - started
            want = 'number=1 caller=%s name="%s"' % (CALLER["cidnumber"], CALLER["cidname"])
            calls = [f for _, f in logged("call")]
            check(calls == [want], "call lines %r, should be [%r]" % (calls, want), describe())
            screen = tmux.wait_at(19, 48, " 1  Call  Detected", 10)
            check(screen.shows(11, 73, CALLER["cidnumber"][-3:]),
                  "call 1's row should show the caller's last digits %r at column 73"
                  % CALLER["cidnumber"][-3:], screen)
            print("note: logged %.1f s after the first of %d dials: call %s" % (took, dials, want))

            # The page's first command hangs up: the called modem rings no
            # more after an ATH0 (so iaxmodem does), and the caller, hanging
            # up too, leaves the call counted once.
            def after_page_begin():
                got = [(n, f) for _, n, f in log_lines(log)]
                names = [n for n, _ in got]
                return got[names.index("page-begin") + 1:] if "page-begin" in names else []
            wait_until(lambda: len(after_page_begin()) >= 2, 20, "the page's first command",
                       describe=describe)
            check(after_page_begin()[:2] == [("command", "text=ATH0"),
                                             ("reply", "command=ATH0 result=OK")],
                  "the page should begin with ATH0, answered OK", describe())
            check(caller.command("ATH0") == "OK", "ATH0 refused by the calling modem")
            screen = tmux.capture()
            check(screen.shows(19, 48, " 1  Call  Detected"),
                  "the call was counted more than once", screen)
            names = [n for _, n, _ in log_lines(log)]
            check(names.count("call") == 1, "more than one call line: %r" % names, describe())
            check(names.index("caller-id") < names.index("call")
                  < names.index("page-begin"), "the caller-id, call and page lines out of "
                  "order: %r" % names)

            os.kill(tmux.program_pid(), signal.SIGTERM)
            status = tmux.exit_status(30)
            check(status == 128 + signal.SIGTERM, "exit status %d after SIGTERM" % status)
            stty = tmux.stty_after().split()
            for mode in ("icanon", "echo", "isig", "icrnl", "opost"):
                check(mode in stty and "-" + mode not in stty,
                      "after the program the terminal lacks %s:\n%s" % (mode, tmux.stty_after()))
            check(tmux.capture().shows(23, 1, "╚"), "the frame's bottom border was written over",
                  tmux.capture())
            last = log_lines(log)[-1]
            check(last[1:] == ("exit", "status=143 why=signal signal=SIGTERM"),
                  "the log's last line: %r" % (last,))
        finally:
            if caller is not None:
                caller.close()
            if tmux is not None:
                tmux.close()
            shutil.rmtree(work, ignore_errors=True)


def main():
    why = skip_reason()
    if why:
        for case in (the_called_modem_reports_the_caller, the_program_logs_a_real_caller):
            print("ok %s (skipped: %s)" % (case.__name__, why))
        return
    run(the_called_modem_reports_the_caller, the_program_logs_a_real_caller)


if __name__ == "__main__":
    main()
