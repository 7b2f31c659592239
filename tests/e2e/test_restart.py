# e2e-timeout: 300
"""Runs one after another on the same state file (--state) and the same
simulated modem, which offers a fresh line each time the program lets go of
it: a run killed with SIGKILL inside a call page's pager delay is taken up
by the next one (the call log as it was, only what is left of the delay
counted down, the page made from its dial and the pager reached once); an
alarm sent today is not sent again after Esc and a new start; a state file
that does not read back whole is kept as FILE.bad and a fresh run begins,
said in the log and on standard error at exit. The runs killed in a pager
delay and the one after them share a clock that skips most of the delay
(program_clock.py)."""

import os
import signal
import shlex
import shutil
import subprocess
import tempfile
import time

from cases import check, run
from program_clock import ENV as CLOCK_ENV, SkippingClock
from scenario import (AWAITING, CALLING, COUNTING, PAGER_DELAY, STATUS_COL, STATUS_ROW,
                      date_texts, figure, program_path, quiet_alarm, skip_countdown)
from simdrive import ModemSim
from test_settings_log import log_lines, settings_text
from tmuxdrive import Tmux

START_LINES = ["ATZ", "ATS0=0 S7=255 V1 E0 Q0"]
# A page taken up is made again from its dial: no hang-up before it.
FROM_THE_DIAL = ["ATDT5551234;", "ATX1", "ATDT1115559876#;", "ATH0", "ATH0"]
SETTINGS = "talvex.conf"
STATE = "run.state"
LOG = "talvex.log"
ARGS = ["-s", SETTINGS, "-S", STATE, "-l", LOG]
CALL_ROW = (11, 40, 36)      # call 1's row inside the call log box
PANEL_TOP = (7, 39)          # the call log box's top left corner


class Runs:
    """The simulated modem and the folder the program runs in, for runs of
    the program one after another, each in its own pane with its standard
    error kept in run-N.stderr; with a clock (program_clock.SkippingClock)
    every run is on it."""

    def __init__(self, build, clock=None):
        self.program = program_path(build)
        self.clock = clock
        self.dir = tempfile.mkdtemp(prefix="talvex-e2e-")
        self.sim = ModemSim(build, self.dir)
        self.panes = []

    def __enter__(self):
        try:
            self.sim.start()
        except BaseException:
            self.close()
            raise
        return self

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)

    def read(self, name):
        with open(self.path(name)) as f:
            return f.read()

    def start(self, args=ARGS):
        """The next run; the pane of the one before it is closed first."""
        for pane in self.panes:
            pane.close()
        n = len(self.panes) + 1
        os.mkdir(self.path("tmux-%d" % n))
        pane = Tmux(self.path("tmux-%d" % n))
        self.panes.append(pane)
        argv = [self.program] + list(args)
        if self.clock is not None:
            argv = self.clock.wrap(argv)
        pane.start(["sh", "-c", 'exec "$@" 2>%s' % shlex.quote("run-%d.stderr" % n), "sh"] + argv,
                   env={"TALVEX_COM1": self.sim.link}, cwd=self.dir)
        return pane

    def stderr(self, n):
        return self.read("run-%d.stderr" % n)

    def log_since(self, start_line):
        """The log's (name, fields) from line start_line (0-based) on."""
        return [(name, fields) for _, name, fields in log_lines(self.path(LOG))][start_line:]

    def describe(self):
        shown = self.panes[-1].capture() if self.panes else "(no pane)"
        return "screen:\n%s\n%s" % (shown, self.sim.describe())

    def close(self):
        for pane in self.panes:
            pane.close()
        self.sim.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __exit__(self, *exc):
        self.close()


def finished_lines(sim, since=0.0):
    """The command lines the program finished, of the bytes it wrote from
    `since` on: a run's lines do not take in what the one before it left
    unfinished (the byte 26 sent at Esc)."""
    return [line for line in sim.sent_lines(since) if line.cr_time is not None]


def written_since(sim, since):
    """The bytes the program wrote from `since` on, as text."""
    return "".join(chr(b) for t, b in sim.received() if t >= since)


def pager_displays(sim):
    return [e.text for e in sim.find("PAGER DISPLAY")]


def wait_line_closed(r, after):
    return r.sim.wait_event("LINE CLOSED", 15, after=after)


def wait_line_opened(r, after):
    return r.sim.wait_event("LINE OPENED", 60, after=after)


def alarm_setting(hour_minute):
    return "%s:%s" % hour_minute


def status_of(r):
    """What --status says of the runs' state file, on the runs' clock."""
    argv = [r.program, "--status", STATE]
    if r.clock is not None:
        argv = r.clock.wrap(argv)
    proc = subprocess.run(argv, cwd=r.dir, capture_output=True, env=dict(os.environ, **CLOCK_ENV),
                          stdin=subprocess.DEVNULL, timeout=10)
    check(proc.returncode == 0, "--status: %d %r" % (proc.returncode, proc.stderr))
    return proc.stdout.decode()


def killed_in_the_countdown(build):
    quiet = alarm_setting(quiet_alarm(330))
    with SkippingClock() as clock, Runs(build, clock) as r:
        r.write(SETTINGS, settings_text(quiet, quiet))
        first = r.start()
        first.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 60)
        # A call as a line rings it, of a caller who gives up after two
        # rings: over before the skip, as any caller is long before the
        # pager delay's end.
        r.sim.call(2)
        first.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 20)
        r.sim.wait_call_over(30)
        # 30 s into the delay, most of them skipped.
        skip_countdown(first, clock, PAGER_DELAY - 28)
        screen = first.wait_for(lambda sc: (figure(sc) or PAGER_DELAY) <= PAGER_DELAY - 30, 10,
                                "the countdown figure down to %d" % (PAGER_DELAY - 30))
        row = screen.at(*CALL_ROW)
        check(row.split()[0] == "1" and row.split()[1] in date_texts(),
              "call 1's row in the first run: %r" % row, screen)
        state = r.read(STATE)
        hung_up = [l.split() for l in state.splitlines() if l.startswith("page call 1 hung-up ")]
        check(len(hung_up) == 1, "no page under way in the state file:\n%s" % state)
        hung_up_at = int(hung_up[0][4]) / 1e6   # local wall clock, seconds
        hang_up = [l for l in finished_lines(r.sim) if l.text == "ATH0"]
        check(len(hang_up) == 1, "the first run's hang-ups: %r" % hang_up)
        answered = [e for e in r.sim.events() if e.kind == "TX" and "OK" in e.text
                    and e.t >= hang_up[0].cr_time]
        check(answered, "the modem's answer to the hang-up", r.describe())
        answered = answered[0]
        # --status of the running watch: who runs on the file, and when the
        # page dials.
        said = status_of(r)
        check("watcher: PID %d, running since " % first.program_pid() in said
              and "page: call 1 under way, its first hang-up answered at " in said
              and "; it dials at " in said, "--status of the running watch:\n" + said)
        # --check says so too, before it finds the device held.
        proc = subprocess.run([r.program, "--check", "-s", SETTINGS, "-S", STATE], cwd=r.dir,
                              env=dict(os.environ, TALVEX_COM1=r.sim.link),
                              capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        said = proc.stdout.decode()
        check(proc.returncode == 1 and "state: %s: reads back: 1 call; a watch runs on it now "
              "(PID %d)" % (STATE, first.program_pid()) in said,
              "--check beside the running watch: %d\n%s%s" % (proc.returncode, said,
                                                              proc.stderr.decode()))

        os.kill(first.program_pid(), signal.SIGKILL)
        status = first.exit_status(15)
        check(status == 128 + signal.SIGKILL, "exit status %d after SIGKILL" % status)
        said = status_of(r)
        check("watcher: none runs on this file" in said, "--status after the kill:\n" + said)
        closed = wait_line_closed(r, answered.t)
        log_start = len(log_lines(r.path(LOG)))
        check(r.sim.commands() == START_LINES + ["ATH0"],
              "the first run's commands: %r" % r.sim.commands())

        second = r.start()
        screen = second.wait_at(19, 48, " 1  Call  Detected", 30)
        check(screen.at(*CALL_ROW) == row, "call 1's row after the restart %r, before it %r"
              % (screen.at(*CALL_ROW), row), screen)
        opened = wait_line_opened(r, closed.t)
        screen = second.wait_for(lambda sc: sc.shows(STATUS_ROW, STATUS_COL, COUNTING)
                                 and figure(sc) is not None, 40,
                                 "the countdown with its figure in the second run")
        # On the program's clock, which the skip moved ahead of the real one.
        left = PAGER_DELAY - (clock.local_seconds() - hung_up_at)
        shown = figure(screen)
        check(shown <= PAGER_DELAY - 30 and abs(shown - left) <= 5,
              "the second run counts down from %d; %.0f s of the delay are left" % (shown, left),
              screen)

        skipped_before_the_second = clock.skipped
        skip_countdown(second, clock, 10)
        second.wait_at(STATUS_ROW, STATUS_COL, CALLING, 40)
        r.sim.wait_event("PAGER DISPLAY: ", 30, after=opened.t)
        r.sim.wait_for(lambda: len(finished_lines(r.sim, opened.t)) >= 7, 60,
                       "the page's two hang-ups")
        second.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 30)
        lines = finished_lines(r.sim, opened.t)
        check([l.text for l in lines] == START_LINES + FROM_THE_DIAL,
              "the second run's commands: %r" % [l.text for l in lines])
        dial = lines[2]
        # Spans on the program's clock: the real time and what was skipped
        # in them (every skip came after the hang-up's answer, one after the
        # second run's start).
        after_answer = dial.start - answered.t + clock.skipped
        check(PAGER_DELAY <= after_answer <= PAGER_DELAY + 20,
              "the pager was dialed %.1f s after the first run's hang-up was answered; the "
              "delay is %d s" % (after_answer, PAGER_DELAY))
        after_start = dial.start - opened.t + clock.skipped - skipped_before_the_second
        check(after_start <= PAGER_DELAY - 20,
              "the pager was dialed %.1f s after the second run opened the line: the delay "
              "was counted down anew" % after_start)
        displays = pager_displays(r.sim)
        check(displays == ["PAGER DISPLAY: 1115559876#"], "at the pager: %r" % displays)
        strangers = r.sim.find("DIALED NUMBER") + r.sim.find("TONES TO")
        check(not strangers, "digits went to someone else than the pager: %r" % strangers)
        screen = second.capture()
        check(screen.shows(19, 48, " 1  Call  Detected"), "the call count after the page",
              screen)
        taken_up = [f for n, f in r.log_since(log_start) if n == "state-taken-up"]
        check(taken_up == ['calls=1 next-alarm=1 page="call 1"'],
              "the second run's state-taken-up lines: %r" % taken_up)

        second.key("Escape")
        check(second.exit_status(40) == 0, "exit status after Esc")
        check(r.stderr(2) == "", "standard error of the second run: %r" % r.stderr(2))


def no_second_alarm_after_a_restart(build):
    later = alarm_setting(quiet_alarm(150))
    with Runs(build) as r:
        r.write(SETTINGS, settings_text("00:00", later))
        first = r.start()
        first.wait_at(20, 26, "SENT", 120)
        first.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 30)
        check(pager_displays(r.sim) == ["PAGER DISPLAY: 9995559876#"],
              "the first run's alarm page at the pager: %r" % pager_displays(r.sim))
        first.key("Escape")
        check(first.exit_status(40) == 0, "exit status of the first run after Esc")
        closed = wait_line_closed(r, 0.0)
        log_start = len(log_lines(r.path(LOG)))

        second = r.start()
        opened = wait_line_opened(r, closed.t)
        r.sim.wait_for(lambda: len(finished_lines(r.sim, opened.t)) >= 2, 30,
                       "the start-up commands of the second run")
        sent = [l.text for l in finished_lines(r.sim, opened.t)]
        check(sent[:2] == START_LINES, "the second run's first commands: %r" % sent)
        screen = second.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 30)
        check(screen.shows(20, 26, "SENT") and screen.at(21, 26, 4) == "    ",
              "alarm 1 SENT and alarm 2 not after the restart", screen)
        # The first run began its alarm page within two seconds of the
        # set-up; the second one goes on watching for several.
        hold = time.monotonic() + 6
        while time.monotonic() < hold:
            screen = second.capture()
            sent = written_since(r.sim, opened.t)
            check(screen.shows(STATUS_ROW, STATUS_COL, AWAITING)
                  and sent == "".join(l + "\r" for l in START_LINES),
                  "the second run paged the alarm again: commands %r" % sent, screen)
            time.sleep(0.2)
        second.key("Escape")
        check(second.exit_status(40) == 0, "exit status of the second run after Esc")
        check(pager_displays(r.sim) == ["PAGER DISPLAY: 9995559876#"],
              "at the pager: %r" % pager_displays(r.sim))
        events = r.log_since(log_start)
        taken_up = [f for n, f in events if n == "state-taken-up"]
        check(taken_up == ["calls=0 next-alarm=2"], "the second run's state-taken-up lines: %r"
              % taken_up)
        pages = [(n, f) for n, f in events if n.startswith("page-") or n == "alarm-sent"]
        check(not pages, "pages in the second run's log: %r" % pages)


def notify_numbers_go_on_after_a_restart(build):
    """A run ended with SIGTERM during its call's page: the next run numbers
    its events on from there (TALVEX_SEQ), none given twice, one run at a
    time in order. The state file keeps the last number also where no other
    change came after its event (the exit)."""
    quiet = alarm_setting(quiet_alarm(120))
    with Runs(build) as r:
        r.write(SETTINGS, settings_text(quiet, quiet))
        order = r.path("order")
        r.write("notify.sh", "#!/bin/sh\necho \"$TALVEX_SEQ $TALVEX_EVENT\" >> '%s'\n" % order)
        os.chmod(r.path("notify.sh"), 0o755)
        args = ARGS + ["--notify", r.path("notify.sh")]

        def runs():
            return r.read("order").splitlines() if os.path.exists(order) else []

        first = r.start(args)
        first.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 60)
        # A call whose caller gives up after one ring, so that none of its
        # rings reaches the next run.
        r.sim.call(1)
        r.sim.wait_for(lambda: len(runs()) >= 2, 20, "the runs for the call and its page")
        os.kill(first.program_pid(), signal.SIGTERM)
        first.exit_status(20)
        wait_line_closed(r, 0.0)
        r.sim.wait_for(lambda: runs()[-1:] and runs()[-1].endswith(" exit"), 20,
                       "the first run's exit run")
        first_runs = runs()
        check([l.split()[1] for l in first_runs if not l.endswith(" clock-step")]
              == ["call", "page-begin", "exit"], "the first run's runs: %r" % first_runs)
        check("seq %d" % len(first_runs) in r.read(STATE).splitlines(),
              "the state file:\n%s" % r.read(STATE))

        second = r.start(args)
        r.sim.wait_for(lambda: any(n == "state-taken-up" for n, _ in r.log_since(0)), 40,
                       "the second run taking up the first one's state")
        os.kill(second.program_pid(), signal.SIGTERM)
        second.exit_status(20)
        r.sim.wait_for(lambda: len(runs()) > len(first_runs) and runs()[-1].endswith(" exit"),
                       20, "the second run's exit run")
        seen = runs()
        # (A step of the machine's clock, set by another program meanwhile,
        # is an event of either run too.)
        check([int(l.split()[0]) for l in seen] == list(range(1, len(seen) + 1))
              and seen[-1] == "%d exit" % len(seen),
              "the runs of both, in the order they came: %r" % seen)
        last = [l for l in r.read(STATE).splitlines() if l.startswith("seq ")]
        check(last == ["seq %d" % len(seen)], "the state file's number: %r" % last)


def unquoted(field):
    """A log field's value, with its quotes and escapes taken off."""
    if not field.startswith('"'):
        return field
    out, i = "", 1
    while field[i] != '"':
        if field[i] == "\\":
            i += 1
        out += field[i]
        i += 1
    return out


def state_files_that_do_not_read_back(build):
    day = sorted(date_texts())[0]
    whole = ("talvex-state 1\ncalls 2\ncall 1 %s  7:52 AM\ncall 2 %s  7:53 AM\nend\n"
             % (day, day))
    quiet = alarm_setting(quiet_alarm(120))
    cases = [
        # A whole file, taken up: what is not shown from the others is not
        # shown because they were refused.
        ("whole", whole, True),
        ("empty", "", False),
        ("cut short before its end line", whole[:-len("end\n")], False),
        ("cut short inside a line", whole[:whole.index("7:53") + 2], False),
        ("a settings file", settings_text(quiet, quiet), False),
    ]
    for what, text, taken in cases:
        with Runs(build) as r:
            r.write(SETTINGS, settings_text(quiet, quiet))
            r.write(STATE, text)
            pane = r.start()
            screen = pane.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 60)
            panel = screen.shows(PANEL_TOP[0], PANEL_TOP[1], "╔")
            names = [n for n, _ in r.log_since(0)]
            if taken:
                check(panel and screen.shows(19, 48, " 2  Calls Detected")
                      and screen.at(12, 40, 36).split()[:2] == ["2", day],
                      "%s: the call log panel of the state file" % what, screen)
                check("state-not-taken-up" not in names and not os.path.exists(r.path(STATE + ".bad")),
                      "%s: refused; log %r" % (what, names))
            else:
                check(not panel and screen.shows(PANEL_TOP[0], PANEL_TOP[1], "PAGER DIALING INFO")
                      and not screen.contains(" CALLS ") and not screen.contains("Calls Detected")
                      and not screen.contains("Call  Detected"),
                      "%s: a call log panel in a fresh run" % what, screen)
                check(os.path.exists(r.path(STATE + ".bad")) and r.read(STATE + ".bad") == text,
                      "%s: not kept as %s.bad" % (what, STATE))
                check(not os.path.exists(r.path(STATE)) or r.read(STATE) != text,
                      "%s: still in %s" % (what, STATE))
                check("state-taken-up" not in names, "%s: taken up; log %r" % (what, names))
            pane.key("Escape")
            status = pane.exit_status(40)
            check(status == 0, "%s: exit status %d after Esc" % (what, status))
            err = r.stderr(1)
            refused = [f for n, f in r.log_since(0) if n == "state-not-taken-up"]
            if taken:
                check(err == "", "%s: standard error %r" % (what, err))
                continue
            check(len(refused) == 1 and refused[0].startswith("file=%s cause=" % STATE),
                  "%s: state-not-taken-up lines %r" % (what, refused))
            cause = unquoted(refused[0][len("file=%s cause=" % STATE):])
            check(err.startswith("talvex: ") and err.count("\n") == 1 and err.endswith("\n"),
                  "%s: standard error %r, should be one line" % (what, err))
            said = err[len("talvex: "):-1]
            check(STATE in said.replace(STATE + ".bad", "") and STATE + ".bad" in said,
                  "%s: standard error %r should name %s and %s.bad" % (what, err, STATE, STATE))
            check(cause == said, "%s: the log's cause %r differs from standard error %r"
                  % (what, cause, said))


if __name__ == "__main__":
    run(killed_in_the_countdown, no_second_alarm_after_a_restart,
        state_files_that_do_not_read_back, notify_numbers_go_on_after_a_restart)
