"""A run from a settings file that saves what it was given and logs every
event: a call with its full page, an alarm page and Esc, checked line by line
in the log. Then a second run from the saved file, appending to the same
log, ended by SIGTERM with the prompt below the frame. And the file saved
from a run whose settings file has the modem keys, which the form has no
field for. The program's clocks skip most of the pager delay
(program_clock.py); test_full_page waits one out whole."""
# e2e-timeout: 200

import datetime
import os
import re
import signal
import tempfile

from cases import check, run
from program_clock import SkippingClock
from scenario import (AWAITING, COUNTING, MESSAGE_COL, MESSAGE_ROW, STATUS_COL, STATUS_ROW,
                      Session, program_path, quiet_alarm, skip_countdown)
from tmuxdrive import Tmux

START_LINES = ["ATZ", "ATS0=0 S7=255 V1 E0 Q0"]
CALL_PAGE = ["ATH0", "ATDT5551234;", "ATX1", "ATDT1115559876#;", "ATH0", "ATH0"]
ALARM_PAGE = ["ATH0", "ATDT5551234;", "ATX1", "ATDT9995559876#;", "ATH0", "ATH0"]
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")


def settings_text(alarm1, alarm2):
    return ("# one modem, one pager\n"
            "pager-number = 5551234\n"
            "pager-end-code = #   # the hash needs no quotes here\n"
            "return-number = 5559876\n"
            "alarm-1 = %s\n"
            "alarm-2 = %s\n"
            "return-delay = 00\n"
            "port = 1\n"
            "speed = 2400\n" % (alarm1, alarm2))


def fields_shown(screen, alarm1, alarm2):
    """What each field of the form shows, against what the file gave."""
    places = [(9, 23, "5551234"), (10, 21, "#"), (15, 25, "5559876"), (20, 19, alarm1),
              (21, 19, alarm2), (10, 75, "00"), (14, 49, "1"), (15, 50, "2400")]
    return [(r, c, want, screen.at(r, c, len(want))) for r, c, want in places
            if not screen.shows(r, c, want)]


def log_lines(path):
    """(stamp, name, fields) for each line; a line that is not of the form
    fails the test."""
    out = []
    with open(path) as f:
        for line in f.read().splitlines():
            stamp, rest = line.split(" ", 1)
            check(STAMP.match(stamp), "log line without a local time stamp: %r" % line)
            name, _, fields = rest.partition(" ")
            out.append((stamp, name, fields))
    return out


def quoted(text):
    return '"%s"' % text if " " in text else text


def command_lines(commands):
    out = []
    for c in commands:
        out += [("command", "text=" + quoted(c)), ("reply", "command=%s result=OK" % quoted(c))]
    return out


def saved_text(alarm1, alarm2, modem_lines=""):
    """The file --save-settings writes for settings_text(alarm1, alarm2),
    byte for byte, followed by the modem keys' lines."""
    return ("# TALVEX settings: one 'key = value' a line.\n"
            "pager-number = 5551234\n"
            "pager-end-code = \"#\"\n"
            "return-number = 5559876\n"
            "alarm-1 = %s\n"
            "alarm-2 = %s\n"
            "return-delay = 00\n"
            "port = 1\n"
            "speed = 2400\n" % (alarm1, alarm2) + modem_lines)


def session_from_file_then_saved(build):
    with SkippingClock() as clock:
        runs_from_file_then_saved(build, clock)


def runs_from_file_then_saved(build, clock):
    later = quiet_alarm(400)
    # An alarm that falls due while the call page runs: a minute or two
    # after the watch has begun, before the 180-second countdown is over
    # (on the program's clock, which skips most of the countdown).
    due = (clock.now() + datetime.timedelta(seconds=150)).replace(second=0)
    alarm1 = due.strftime("%H:%M")
    alarm2 = "%s:%s" % later
    session = Session(build, args=["--settings", "talvex.conf", "--save-settings", "saved.conf",
                                   "--log", "talvex.log"], clock=clock)
    with open(os.path.join(session.dir, "talvex.conf"), "w") as f:
        f.write(settings_text(alarm1, alarm2))
    log_path = os.path.join(session.dir, "talvex.log")
    saved_path = os.path.join(session.dir, "saved.conf")
    with session as s:
        screen = s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 60)
        wrong = fields_shown(screen, alarm1, alarm2)
        check(not wrong, "fields (row, column, from the file, shown): %r" % wrong, screen)
        check(s.sim.commands() == START_LINES, "start-up commands %r" % s.sim.commands())
        check(os.path.exists(saved_path), "no saved settings once the entries were accepted")
        leftovers = [n for n in os.listdir(s.dir) if n.startswith("saved.conf.")]
        check(not leftovers, "temporary files left beside the saved one: %r" % leftovers)

        # A call as a line rings it, of a caller who gives up after two
        # rings; the pager delay outlasts it, so the dial comes once it is
        # over, as without the skip.
        s.sim.call(2)
        s.tmux.wait_for(lambda sc: sc.contains("Call  Detected"), 20, "the call counted")
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 20)
        s.sim.wait_call_over(30)
        skip_countdown(s.tmux, clock, 8)
        check(clock.now() > due + datetime.timedelta(seconds=1),
              "alarm 1 (%s) is not due by the end of the countdown" % alarm1)
        s.sim.wait_for(lambda: len(s.sim.commands()) >= 2 + 12, 120, "the call and alarm pages")
        s.tmux.wait_at(20, 26, "SENT", 60)
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 30)
        check(s.sim.commands() == START_LINES + CALL_PAGE + ALARM_PAGE,
              "commands %r" % s.sim.commands())
        s.tmux.key("Escape")
        check(s.tmux.exit_status(40) == 0, "exit status after Esc")

        lines = log_lines(log_path)
        got = [(name, fields) for _, name, fields in lines]
        want = ([("start", "version=D1.0 build=%s settings=talvex.conf"
                  % lines[0][2].split("build=")[1].split(" ")[0]),
                 ("settings", "pager-number=5551234 pager-end-code=# return-number=5559876 "
                  "alarm-1=%s alarm-2=%s return-delay=0 port=1 speed=2400" % (alarm1, alarm2)),
                 ("line-opened", "device=%s speed=2400" % s.sim.link)]
                + command_lines(START_LINES)
                + [("call", "number=1"), ("page-begin", "for=call number=1")]
                # the call's second ring, 6 s after the first, in its page
                + command_lines(CALL_PAGE)[:2]
                + [("ring-during-page", "for=call number=1 call=1")]
                + command_lines(CALL_PAGE)[2:]
                + [("page-end", "for=call number=1 result=sent"), ("page-begin", "for=alarm alarm=1")]
                + command_lines(ALARM_PAGE)
                + [("page-end", "for=alarm alarm=1 result=sent"), ("alarm-sent", "alarm=1")]
                + command_lines(["ATZ"])
                + [("exit", "status=0 why=esc")])
        for i, (g, w) in enumerate(zip(got, want)):
            check(g == w, "log line %d is %r, should be %r" % (i + 1, g, w))
        check(len(got) == len(want), "%d log lines, should be %d: %r" % (len(got), len(want), got))
        check(lines[0][2].split("build=")[1].split(" ")[0] not in ("", '""'), "empty build id")
        stamps = [stamp for stamp, _, _ in lines]
        check(stamps == sorted(stamps), "log stamps out of order")

        with open(saved_path) as f:
            saved = f.read()
        check(saved == saved_text(alarm1, alarm2),
              "saved settings %r, should be %r" % (saved, saved_text(alarm1, alarm2)))
        with open(log_path) as f:
            first_log = f.read()
    first_run = len(lines)

    # The saved file starts the next run as the original did. Its alarm 1
    # is past by now, so the watch begins with an alarm page; SIGTERM comes
    # in the middle of it.
    session = Session(build, args=["-s", "saved.conf", "-l", "talvex.log"], clock=clock)
    with open(os.path.join(session.dir, "saved.conf"), "w") as f:
        f.write(saved)
    with open(os.path.join(session.dir, "talvex.log"), "w") as f:
        f.write(first_log)
    log_path = os.path.join(session.dir, "talvex.log")
    with session as s:
        s.sim.wait_for(lambda: s.sim.commands()[:3] == START_LINES + ["ATH0"], 60,
                       "the start-up commands and the alarm page's first")
        screen = s.tmux.capture()
        wrong = fields_shown(screen, alarm1, alarm2)
        check(not wrong, "fields from the saved file (row, column, want, shown): %r" % wrong,
              screen)
        os.kill(s.tmux.program_pid(), signal.SIGTERM)
        status = s.tmux.exit_status(30)
        check(status == 128 + signal.SIGTERM, "exit status %d after SIGTERM" % status)
        screen = s.tmux.capture()
        check(screen.shows(23, 1, "╚"), "the frame's bottom border stays whole", screen)
        # What follows the program (the wrapper's shell says "Terminated"
        # first) starts at row 24, column 1, below the frame.
        after = [screen.row(r).rstrip() for r in (24, 25)]
        check(after in (["AFTER-EXIT", ""], ["Terminated", "AFTER-EXIT"]),
              "after SIGTERM the text that follows the program should start at row 24, "
              "column 1, below the frame", screen)

        lines = log_lines(log_path)
        check(len(lines) > first_run, "the second run appended nothing")
        second = [(name, fields) for _, name, fields in lines[first_run:]]
        check(second[0][0] == "start" and second[0][1].endswith("settings=saved.conf"),
              "the second run's start: %r" % (second[0],))
        check(second[-1] == ("exit", "status=143 why=signal signal=SIGTERM"),
              "the second run's last line: %r" % (second[-1],))


def modem_keys_saved_from_the_settings_file(build):
    # No modem is needed: the settings are saved once the last entry is
    # accepted, before the line is opened, and the missing device's error
    # shows that this has happened. Without a line no alarm is paged.
    alarm1, alarm2 = "23:59", "23:59"
    modem = "dial-mode = one-string\nmodem-init = \"AT &C1 #CID=1\"  # with blanks\n"
    written = "dial-mode = one-string\nmodem-init = \"AT &C1 #CID=1\"\n"
    for what, keys, saved_keys in (("the modem keys", modem, written),
                                   ("the defaults given outright",
                                    "dial-mode = held\n", "")):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "talvex.conf"), "w") as f:
                f.write(keys + settings_text(alarm1, alarm2))
            os.mkdir(os.path.join(d, "tmux"))
            with Tmux(os.path.join(d, "tmux")) as tmux:
                tmux.start([program_path(build), "-s", "talvex.conf",
                            "--save-settings", "saved.conf"],
                           env={"TALVEX_COM1": os.path.join(d, "no-modem")}, cwd=d)
                tmux.wait_at(MESSAGE_ROW, MESSAGE_COL, " Error #  68 ", 30)
                tmux.key("Escape")
                status = tmux.exit_status(20)
                check(status == 0, "%s: exit status %d after Esc" % (what, status))
            with open(os.path.join(d, "saved.conf")) as f:
                saved = f.read()
            want = saved_text(alarm1, alarm2, saved_keys)
            check(saved == want, "%s: saved %r, should be %r" % (what, saved, want))


if __name__ == "__main__":
    run(session_from_file_then_saved, modem_keys_saved_from_the_settings_file)
