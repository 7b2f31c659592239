# e2e-timeout: 200
"""The modem's line vanishes and comes back (the simulator's `vanish N`):
while watching and during the pager countdown the program shows the loss,
opens the line again, sets the modem up anew and goes on, counting the next
ring; with the modem gone for good Esc still ends it at once. The program's
clocks skip most of the countdown (program_clock.py)."""

import os
import time

from cases import check, run
from program_clock import SkippingClock
from scenario import (AWAITING, CALLING, COUNTING, MESSAGE_COL, MESSAGE_ROW, PAGER_DELAY,
                      STATUS_COL, STATUS_ROW, Config, Session, quiet_alarm, skip_countdown,
                      start_watching)
from test_escape_exit import check_terminal_restored

START_LINES = ["ATZ", "ATS0=0 S7=255 V1 E0 Q0"]
LOSS = "Device Timeout!"


def vanish_and_come_back(s, seconds):
    """Drops the line; returns the commands sent after it came back, once the
    modem has been set up anew."""
    before = len(s.sim.commands())
    vanished_at = time.monotonic()
    s.sim.control("vanish %d" % seconds)
    s.sim.wait_event("LINE VANISHED", 5)
    s.tmux.wait_at(MESSAGE_ROW, MESSAGE_COL, LOSS, 3)
    back = s.sim.wait_event("LINE BACK", seconds + 5)
    s.sim.wait_for(lambda: s.sim.find("LINE OPENED", back.t), 5,
                   "the program to open the line again")
    s.sim.wait_for(lambda: s.sim.commands()[before:][:2] == START_LINES, 20,
                   "ATZ and the set-up command again after the line came back")
    after = [l for l in s.sim.sent_lines()[before:] if l.cr_time is not None]
    check(after[0].start >= back.t, "a command went to the vanished line: %r" % after)
    # The loss's message is wiped once the set-up command is answered; a
    # ring before that is thrown away with the reply, as at start-up.
    s.tmux.wait_for(lambda sc: sc.at(MESSAGE_ROW, MESSAGE_COL, len(LOSS)).strip() == "", 20,
                    "the loss's message wiped once the modem is set up again")
    check(time.monotonic() - vanished_at < seconds + 25, "the line was taken up too late")
    return before


def watching_and_countdown(build):
    cfg = Config(alarm1=quiet_alarm(120), alarm2=quiet_alarm(120))
    with SkippingClock() as clock, Session(build, clock=clock) as s:
        start_watching(s, cfg)
        # While watching: the watch goes on once the modem is set up again.
        vanish_and_come_back(s, 3)
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 10)
        # A call as a line rings it, of a caller who gives up after two rings.
        s.sim.call(2)
        s.tmux.wait_at(19, 48, " 1  Call  Detected", 5)
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 20)
        counting_from = time.monotonic()
        # During the pager countdown: once the modem is back and set up, the
        # rest of the 180 s is counted down (neither cut short nor begun
        # again) and the page is made from its dial.
        before = vanish_and_come_back(s, 3)
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 5)
        # The pager delay outlasts the caller: the dial comes once the call
        # has given up, as it does without the skip.
        s.sim.wait_call_over(30)
        skip_countdown(s.tmux, clock, 10)
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, CALLING, 40)
        # On the program's clock: the real time and the skip.
        waited = time.monotonic() - counting_from + clock.skipped
        check(PAGER_DELAY - 5 <= waited <= PAGER_DELAY + 15,
              "the pager delay lasted %.0f s (%d s of it skipped), not %d s"
              % (waited, clock.skipped, PAGER_DELAY))
        s.sim.wait_for(lambda: "ATDT1115559876#;" in s.sim.commands()[before:], 30,
                       "the page's code after the dial")
        redone = s.sim.commands()[before:]
        check(redone[:4] == START_LINES + ["ATDT5551234;", "ATX1"],
              "after the return the page goes on from its dial: %r" % redone)
        s.sim.wait_event("PAGER DISPLAY: 1115559876", 10)
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 20)
        # The next call is counted.
        s.sim.call(2)
        s.tmux.wait_at(19, 48, " 2  Calls Detected", 20)


def escape_with_the_modem_gone(build):
    cfg = Config(alarm1=quiet_alarm(60), alarm2=quiet_alarm(60))
    with Session(build) as s:
        start_watching(s, cfg)
        sent = len(s.sim.received())
        s.sim.control("vanish 600")
        s.tmux.wait_at(MESSAGE_ROW, MESSAGE_COL, LOSS, 3)
        s.tmux.key("Escape")
        status = s.tmux.exit_status(10)
        check(status == 0, "exit status %d after Esc with the modem gone" % status)
        check(len(s.sim.received()) == sent, "something was sent to the vanished modem")
        check_terminal_restored(s.tmux, message="talvex: %s: the modem went away" % s.sim.link)


def a_simulator_killed_outright_takes_its_link_along(build):
    """Killed without a chance to tidy up (a crash, or a whole run killed at
    once), the simulator leaves its link to /dev/pts/N behind, and Linux gives
    that number to the next pseudo-terminal made anywhere on the machine. The
    program, opening its link again once a second, would take that line from
    whoever made it: the next session's program then finds its modem in use
    (error 68) for as long as the first one runs."""
    cfg = Config(alarm1=quiet_alarm(90), alarm2=quiet_alarm(90))
    with Session(build) as first:
        start_watching(first, cfg)
        first.sim.kill()
        first.tmux.wait_at(MESSAGE_ROW, MESSAGE_COL, LOSS, 5)
        first.sim.wait_for(lambda: not os.path.lexists(first.sim.link), 5,
                           "the link of the killed simulator to be taken away")
        with Session(build) as second:
            start_watching(second, cfg)
            opened = second.sim.find("LINE OPENED")
            check(len(opened) == 1, "the second modem's line was opened %d times" % len(opened),
                  second.sim.describe())
        # The first program still waits for its modem; only the way to a
        # line that is no longer its own is gone.
        check(first.tmux.capture().shows(MESSAGE_ROW, MESSAGE_COL, LOSS),
              "the first program no longer shows the loss", first.tmux.capture())


if __name__ == "__main__":
    run(watching_and_countdown, escape_with_the_modem_gone,
        a_simulator_killed_outright_takes_its_link_along)
