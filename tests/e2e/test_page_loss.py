# e2e-timeout: 200
"""The modem's line lost during a call page and while watching.

A page whose first hang-up is cut by the loss before the modem answered it
counts the whole 180 s down once the modem is back; a second loss inside
that countdown shows the away caption while the figure keeps moving, and the
page still dials the pager 180 s after the delay began and reaches it. While
watching, the loss's message and the away caption stand until the modem is
set up again, then the message line is wiped and the watch caption returns.
The program's clocks skip most of the countdown (program_clock.py)."""

import time

from cases import check, run
from program_clock import SkippingClock
from scenario import (AWAITING, CALLING, COUNTING, MESSAGE_COL, MESSAGE_ROW, NOTICE,
                      NOTICE_COL, NOTICE_ROW, PAGER_DELAY, STATUS_COL, STATUS_ROW, Config,
                      Session, figure, quiet_alarm, skip_countdown, start_watching)

AWAY = "   M O D E M   A W A Y   "
LOSS = "Device Timeout!"
START_LINES = ["ATZ", "ATS0=0 S7=255 V1 E0 Q0"]
MESSAGE_WIDTH = NOTICE_COL - MESSAGE_COL  # columns 32 to 49, up to the Esc notice
# What is left of the countdown when the modem goes away the second time:
# enough for the 8 s it stays away and the set-up after it.
LEFT_AT_SECOND_LOSS = 30


def caption(screen):
    return screen.at(STATUS_ROW, STATUS_COL, 25)


def finished_lines(sim, first=0):
    return [l for l in sim.sent_lines() if l.cr_time is not None][first:]


def wait_set_up_again(s, before, vanished, timeout=20):
    """Waits for the line to come back after the loss (its transcript event)
    and for ATZ and the set-up command after it; returns those two sent
    lines."""
    back = s.sim.wait_event("LINE BACK", timeout, after=vanished.t)
    s.sim.wait_for(lambda: s.sim.commands()[before:][:2] == START_LINES, timeout,
                   "ATZ and the set-up command once the line was back")
    lines = finished_lines(s.sim, before)
    check(lines[0].start >= back.t, "a command went to the vanished line: %r" % lines)
    return lines[:2]


def loss_in_the_hang_up_then_in_the_countdown(build):
    alarm = quiet_alarm(360)
    cfg = Config(alarm1=alarm, alarm2=alarm)
    with SkippingClock() as clock, Session(build, clock=clock) as s:
        start_watching(s, cfg)
        before = len(s.sim.commands())

        # A call whose caller gives up after one ring. The modem goes quiet
        # at the ring (both in one control write, so nothing the program
        # sends can come between), so its hang-up is still unanswered when
        # the line goes.
        s.sim.control("call 1\nsilent on")
        s.sim.wait_for(lambda: s.sim.commands()[before:] == ["ATH0"], 10,
                       "the page's first ATH0 after the ring")
        s.sim.control("vanish 3\nsilent off")
        vanished = s.sim.wait_event("LINE VANISHED", 5)
        hang_up = finished_lines(s.sim, before)[0]
        replies = [e for e in s.sim.events()
                   if e.kind == "TX" and hang_up.cr_time <= e.t <= vanished.t]
        check(not replies, "the modem answered the hang-up before the loss: %r" % replies)
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAY, 5)
        s.tmux.wait_at(MESSAGE_ROW, MESSAGE_COL, LOSS, 5)

        set_up = wait_set_up_again(s, before + 1, vanished)[1]
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 20)
        counting_from = time.monotonic()

        # A second loss inside the countdown, well into it: the figure keeps
        # moving while the modem is away and while it is set up again.
        skip_countdown(s.tmux, clock, LEFT_AT_SECOND_LOSS + 2)
        s.tmux.wait_for(lambda sc: (figure(sc) or PAGER_DELAY) <= LEFT_AT_SECOND_LOSS, 10,
                        "the countdown figure down to %d" % LEFT_AT_SECOND_LOSS)
        skipped = clock.skipped
        second = len(s.sim.commands())
        s.sim.control("vanish 8")
        vanished = s.sim.wait_event("LINE VANISHED", 5, after=vanished.t + 0.001)
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAY, 5)
        away = []   # (seconds since the countdown began, figure)
        deadline = time.monotonic() + 40
        while True:
            screen = s.tmux.capture()
            if caption(screen) != AWAY:
                break
            check(time.monotonic() < deadline, "the away caption stood for 40 s", s.describe())
            # Seconds since the countdown began on the program's clock.
            away.append((time.monotonic() - counting_from + skipped, figure(screen)))
            time.sleep(0.1)
        check(caption(screen) == COUNTING, "after the return the caption should be %r, not %r"
              % (COUNTING, caption(screen)), screen)
        wait_set_up_again(s, second, vanished)

        check(all(v is not None for _, v in away),
              "the countdown figure vanished while the modem was away: %r" % away)
        values = [v for _, v in away]
        check(all(a >= b for a, b in zip(values, values[1:])),
              "the countdown figure went up while the modem was away: %r" % values)
        spaced = [away[0]]
        for t, v in away:
            if t >= spaced[-1][0] + 1.5:
                spaced.append((t, v))
        check(len(spaced) >= 3, "the modem was away only %d readings 1.5 s apart: %r"
              % (len(spaced), away))
        check(all(a[1] > b[1] for a, b in zip(spaced, spaced[1:])),
              "the figure stood still while the modem was away (readings 1.5 s apart): %r"
              % spaced)
        far = [(round(t, 1), v) for t, v in away if abs(PAGER_DELAY - t - v) > 5]
        check(not far, "figures while away far from the time left (seconds since the "
              "countdown began, figure): %r" % far[:5])

        s.tmux.wait_at(STATUS_ROW, STATUS_COL, CALLING, LEFT_AT_SECOND_LOSS + 30)
        display = s.sim.wait_event("PAGER DISPLAY: ", 30)
        check(display.text == "PAGER DISPLAY: 1115559876#",
              "the pager shows %r" % display.text, s.describe())
        s.sim.wait_for(lambda: len(s.sim.commands()) >= before + 10, 60, "the two hang-ups")
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 30)

        sent = s.sim.commands()[before:]
        check(sent == ["ATH0"] + START_LINES * 2 + ["ATDT5551234;", "ATX1",
                                                    "ATDT1115559876#;", "ATH0", "ATH0"],
              "commands of the page cut twice: %r" % sent)
        dial = finished_lines(s.sim, before)[5]
        # Only once the modem is back and set up does the whole delay run;
        # the second loss neither stops it nor starts it again. The spans
        # are on the program's clock: the real time and the skip.
        since_set_up = dial.start - set_up.cr_time + skipped
        check(PAGER_DELAY <= since_set_up <= PAGER_DELAY + 15,
              "the pager was dialed %.1f s after the set-up that followed the first loss; "
              "the delay is %d s" % (since_set_up, PAGER_DELAY))
        since_hang_up = dial.start - hang_up.cr_time + skipped
        check(since_hang_up >= PAGER_DELAY + 3,
              "the pager was dialed %.1f s after the cut hang-up, less than the delay and "
              "the 3 s the modem was away" % since_hang_up)
        strangers = s.sim.find("DIALED NUMBER") + s.sim.find("TONES TO")
        check(not strangers, "digits went to someone else than the pager: %r" % strangers)


def return_while_watching_wipes_the_message(build):
    cfg = Config(alarm1=quiet_alarm(60), alarm2=quiet_alarm(60))
    with Session(build) as s:
        start_watching(s, cfg)
        before = len(s.sim.commands())
        s.sim.control("vanish 3")
        s.sim.wait_event("LINE VANISHED", 5)
        s.tmux.wait_for(lambda sc: caption(sc) == AWAY and sc.shows(MESSAGE_ROW, MESSAGE_COL, LOSS),
                        5, "the away caption and %r while the line is gone" % LOSS)
        s.sim.wait_event("LINE BACK", 10)

        def watching_again():
            screen = s.tmux.capture()
            wiped = screen.at(MESSAGE_ROW, MESSAGE_COL, MESSAGE_WIDTH) == " " * MESSAGE_WIDTH
            if caption(screen) == AWAITING or wiped:
                # The transcript is read after the screen: the set-up command
                # must have come by the time either was seen.
                check(s.sim.commands()[before:][:2] == START_LINES,
                      "the watch caption or the wiped message before the modem was set up "
                      "again: commands %r" % s.sim.commands()[before:], screen)
            return screen if caption(screen) == AWAITING and wiped else None
        screen = s.sim.wait_for(watching_again, 25,
                                "the watch caption and the message line wiped after the return")
        check(s.sim.commands()[before:] == START_LINES,
              "commands after the return: %r" % s.sim.commands()[before:])
        check(screen.shows(NOTICE_ROW, NOTICE_COL, NOTICE),
              "the Esc notice beside the message line stays", screen)


if __name__ == "__main__":
    run(loss_in_the_hang_up_then_in_the_countdown, return_while_watching_wipes_the_message)
