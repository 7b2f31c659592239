"""What the end-to-end tests share: the program and the simulated modem set
up together, the configuration typed field by field, and the places on the
screen where the program shows things."""

import datetime
import os
import re
import shlex
import shutil
import tempfile

import program_clock
from simdrive import ModemSim
from tmuxdrive import HarnessError, Tmux

AWAITING = "A W A I T I N G   C A L L"
DETECTED = "C A L L   D E T E C T E D"
COUNTING = "C O U N T I N G   D O W N"
CALLING = "C A L L I N G   P A G E R"
SENDING = " S E N D I N G   C O D E "
ALARM = "        A L A R M        "
INITIALIZING = "I N I T I A L I Z I N G"
STATUS_ROW, STATUS_COL = 5, 28
NOTICE = " PRESS ` Esc ' TO EXIT "
NOTICE_ROW, NOTICE_COL = 22, 50
MESSAGE_ROW, MESSAGE_COL = 22, 32


class Config:
    """The values typed on the configuration screen, as typed."""

    def __init__(self, **kw):
        self.pager = "5551234"
        self.end_code = "#"
        self.return_number = "5559876"
        self.alarm1 = ("23", "59")
        self.alarm2 = ("23", "59")
        self.return_delay = "00"
        self.port = "1"
        self.speed = "2400"
        for k, v in kw.items():
            if not hasattr(self, k):
                raise TypeError(k)
            setattr(self, k, v)


# (row, column) of each field's first cell, in the order of entry.
def fields(cfg):
    return [
        ("telephone number", 9, 23, cfg.pager),
        ("pager end code", 10, 21, cfg.end_code),
        ("call return number", 15, 25, cfg.return_number),
        ("alarm 1 hour", 20, 19, cfg.alarm1[0]),
        ("alarm 1 minute", 20, 22, cfg.alarm1[1]),
        ("alarm 2 hour", 21, 19, cfg.alarm2[0]),
        ("alarm 2 minute", 21, 22, cfg.alarm2[1]),
        ("return number dialing delay", 10, 75, cfg.return_delay),
        ("COM port", 14, 49, cfg.port),
        ("baud rate", 15, 50, cfg.speed),
    ]


def program_path(build):
    path = os.path.join(build, "talvex")
    if not os.access(path, os.X_OK):
        raise HarnessError("%s is missing: build it first" % path)
    return os.path.abspath(path)


class Session:
    """The program in tmux, with the simulated modem on TALVEX_COM1.

    with Session(build) as s: s.tmux, s.sim, s.dir
    sim=False leaves TALVEX_COM1 pointing at a path where nothing is (yet).
    args are the program's command-line arguments; it runs in s.dir, where
    a test may put its files before entering the session. With a clock
    (program_clock.SkippingClock) the program runs on it. prefix is what
    runs it (a shell that does something first and then execs it); env is
    set for it over TALVEX_COM1.
    """

    def __init__(self, build, sim=True, sim_args=(), args=(), clock=None, prefix=(), env=None):
        self.build = build
        self.args = list(args)
        self.clock = clock
        self.prefix = list(prefix)
        self.env = dict(env or {})
        self.dir = tempfile.mkdtemp(prefix="talvex-e2e-")
        self.sim = ModemSim(build, self.dir, sim_args)
        self.want_sim = sim
        self.tmux = None

    def __enter__(self):
        try:
            program = program_path(self.build)
            if self.want_sim:
                self.sim.start()
            tmux_dir = os.path.join(self.dir, "tmux")
            os.mkdir(tmux_dir)
            self.tmux = Tmux(tmux_dir)
            self.tmux.context = self.sim.state
            # A simulator gone without taking its link away leaves it naming
            # a pseudo-terminal number that the next one made on the machine
            # gets, someone else's line: the program, opening its link again
            # once a second, would take that line. The pane takes the link
            # away the moment the simulator is gone, however it went.
            link = shlex.quote(self.sim.link)
            argv = [program] + self.args
            if self.clock is not None:
                argv = self.clock.wrap(argv)
            self.tmux.start(self.prefix + argv,
                            env=dict({"TALVEX_COM1": self.sim.link}, **self.env),
                            cwd=self.dir,
                            when_gone=[(self.sim.lifeline,
                                        "if [ -L %s ]; then rm -f %s; fi" % (link, link))])
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        if self.tmux is not None:
            self.tmux.close()
        self.sim.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __exit__(self, *exc):
        self.close()

    def describe(self):
        return "screen:\n%s\n%s" % (self.tmux.capture(), self.sim.describe())


def wait_config_screen(tmux, timeout=20.0):
    return tmux.wait_at(9, 5, "Telephone Number: *******", timeout)


def type_field(tmux, name, row, col, value, timeout=5.0):
    tmux.type(value)
    shown = value if value.isprintable() else None
    if shown:
        tmux.wait_for(lambda s: s.shows(row, col, shown), timeout,
                      "%s %r echoed at row %d, column %d" % (name, value, row, col))


def type_configuration(tmux, cfg):
    """Types every field and checks each echo before the next."""
    wait_config_screen(tmux)
    for name, row, col, value in fields(cfg):
        type_field(tmux, name, row, col, value)


def wait_watching(tmux, timeout=60.0):
    return tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, timeout)


def start_watching(session, cfg=None):
    type_configuration(session.tmux, cfg or Config())
    return wait_watching(session.tmux)


# --- the pager delay ---------------------------------------------------------

PAGER_DELAY = 180
COUNTDOWN_ROW, COUNTDOWN_COL = 6, 39


def figure(screen):
    """The countdown figure at row 6, or None when none stands there."""
    m = re.fullmatch(r" (\d{1,3}) +", screen.at(COUNTDOWN_ROW, COUNTDOWN_COL, 6))
    return int(m.group(1)) if m else None


def skip_countdown(tmux, clock, left, timeout=20.0):
    """Moves the program's clocks (a program_clock.SkippingClock) ahead so
    that about `left` seconds of the countdown on screen remain, once its
    figure shows; returns the seconds skipped. The program counts from its
    clock, so the figure it shows next is about `left`: waited for here."""
    shown = figure(tmux.wait_for(lambda sc: figure(sc) is not None, timeout,
                                 "the countdown figure at row %d" % COUNTDOWN_ROW))
    if shown <= left:
        return 0
    clock.skip(shown - left)
    # The figure changes within a second, the program's sleep until then.
    tmux.wait_for(lambda sc: figure(sc) is None or figure(sc) <= left + 1, 10,
                  "the countdown figure down to %d after a skip of %d s" % (left, shown - left))
    return shown - left


# --- time of day -------------------------------------------------------------

def quiet_alarm(expected_seconds):
    """An alarm time that will not fire while a test of that length runs:
    23:59, half a day after the program's local time when the test began
    (program_clock.py)."""
    program_clock.quiet_for(expected_seconds)
    return ("23", "59")


def date_texts(skipped=0.0):
    """The date texts the program may show now (two across midnight); its
    clocks moved `skipped` s ahead."""
    now = program_clock.now(skipped)
    texts = {now.strftime("%m-%d-%Y")}
    texts.add((now - datetime.timedelta(seconds=5)).strftime("%m-%d-%Y"))
    return texts


def clock_text(moment):
    """The 12-hour clock text: hour in two places, minutes, AM or PM."""
    hour = moment.hour
    suffix = " AM" if hour < 12 else " PM"
    if hour > 12:
        hour -= 12
    return "%2d:%02d%s" % (hour, moment.minute, suffix)


def clock_texts(skipped=0.0):
    """The clock texts that are right within a few seconds of now."""
    now = program_clock.now(skipped)
    # The program rounds seconds, so it may be half a second ahead.
    return {clock_text(now + datetime.timedelta(seconds=d)) for d in (-3, 0, 1)}
