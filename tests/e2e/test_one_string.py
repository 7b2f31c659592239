# e2e-timeout: 120
"""A call page in one dial string (settings file key dial-mode = one-string):
after the hang-up and the 180 s countdown the pager's number, 2-second
commas for as long as a held call gives the pager before its code (the
result set, the return delay, the code command typed) and the code go out
as one dial, the
modem's reply to it is waited for, then the two hang-ups; the simulated
pager shows the code. The program's clocks skip most of the countdown
(program_clock.py); test_full_page waits one out whole."""

import os
import time

from cases import check, run
from program_clock import SkippingClock
from scenario import (AWAITING, CALLING, COUNTING, PAGER_DELAY, SENDING, STATUS_COL, STATUS_ROW,
                      Session, quiet_alarm, skip_countdown)

ONE_STRING_PAGE = ["ATH0", "ATDT5551234,,,,1115559876#;", "ATH0", "ATH0"]


def settings_text(alarm):
    return ("pager-number = 5551234\n"
            "pager-end-code = \"#\"\n"
            "return-number = 5559876\n"
            "alarm-1 = %s\n"
            "alarm-2 = %s\n"
            "return-delay = 05\n"
            "port = 1\n"
            "speed = 2400\n"
            "dial-mode = one-string\n" % (alarm, alarm))


def call_page_in_one_dial_string(build):
    alarm = "%s:%s" % quiet_alarm(300)
    clock = SkippingClock()
    session = Session(build, args=["-s", "talvex.conf"], clock=clock)
    with open(os.path.join(session.dir, "talvex.conf"), "w") as f:
        f.write(settings_text(alarm))
    with clock, session as s:
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 60)
        before = len(s.sim.commands())
        # A call as a line rings it: 5 RINGs, 6 s apart.
        s.sim.call()
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 20)
        captions = [COUNTING]   # status captions in the order they appeared
        # The pager delay outlasts the caller: the dial comes once the call
        # has given up, as it does without the skip.
        s.sim.wait_call_over(45)
        skip_countdown(s.tmux, clock, 8)
        rang = time.monotonic()
        sending_before_display = False
        while not s.sim.find("PAGER DISPLAY: "):
            check(time.monotonic() - rang < 60, "no page reached the pager within 60 s of "
                  "the skip", s.describe())
            shown = s.tmux.capture().at(STATUS_ROW, STATUS_COL, 25)
            if not captions or captions[-1] != shown:
                captions.append(shown)
            # Read after the screen: the digits had not reached the pager
            # when the caption said they were being sent.
            if shown == SENDING and not s.sim.find("PAGER DISPLAY: "):
                sending_before_display = True
            time.sleep(0.2)
        display = s.sim.find("PAGER DISPLAY: ")[0].text
        check(display == "PAGER DISPLAY: 1115559876#",
              "the pager shows %r; it should show the call code, the return number and the "
              "end code" % display)
        s.sim.wait_for(lambda: len(s.sim.commands()) >= before + len(ONE_STRING_PAGE), 40,
                       "the two hang-ups")
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 30)

        sent = s.sim.commands()[before:]
        check(sent == ONE_STRING_PAGE, "commands of a page in one dial string: %r" % sent)
        lines = [l for l in s.sim.sent_lines() if l.cr_time is not None][before:]
        # On the program's clock: the real time between the two, and the skip.
        wait = lines[1].start - lines[0].cr_time + clock.skipped
        check(PAGER_DELAY < wait < PAGER_DELAY + 20,
              "the pager was dialed %.1f s after the hang-up (%d s of it skipped); the "
              "countdown lasts %d s" % (wait, clock.skipped, PAGER_DELAY))
        strangers = s.sim.find("DIALED NUMBER") + s.sim.find("TONES TO")
        check(not strangers, "digits went to someone else than the pager: %r" % strangers)

        # The pager's caption stands while the dial string is written out.
        order = [c for c in captions if c in (COUNTING, CALLING, SENDING)]
        check(order == [COUNTING, CALLING, SENDING],
              "captions should be %r, %r, %r in that order: %r"
              % (COUNTING, CALLING, SENDING, captions))
        check(sending_before_display, "%r was not seen while the dial string went out: %r"
              % (SENDING, captions))
        s.tmux.key("Escape")
        check(s.tmux.exit_status(40) == 0, "exit status after Esc")


if __name__ == "__main__":
    run(call_page_in_one_dial_string)
