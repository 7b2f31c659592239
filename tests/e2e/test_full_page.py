"""A whole call page: hang up, the 180-second countdown on screen, the pager
dialed, the call code sent as touch tones, hang up twice."""
# e2e-timeout: 330

import re
import time

from cases import check, run
from scenario import (AWAITING, CALLING, COUNTING, DETECTED, NOTICE, NOTICE_COL, NOTICE_ROW,
                      SENDING, STATUS_COL, STATUS_ROW, Config, Session, quiet_alarm,
                      start_watching)

PAGER_DELAY = 180


def full_call_page(build):
    alarm = quiet_alarm(300)
    cfg = Config(alarm1=alarm, alarm2=alarm, return_delay="00")
    with Session(build) as s:
        start_watching(s, cfg)
        before = len(s.sim.commands())
        # A call as a line rings it: 5 RINGs, 6 s apart, all within the delay.
        s.sim.call()
        rang = time.monotonic()
        figures = []      # (seconds since the ring, figure at row 6)
        captions = []     # status captions in the order they appeared
        samples = []      # (caption, countdown figure shown, Esc notice shown)
        while not s.sim.find("PAGER DISPLAY: "):
            check(time.monotonic() - rang < 260, "no page reached the pager within 260 s",
                  s.describe())
            screen = s.tmux.capture()
            caption = screen.at(STATUS_ROW, STATUS_COL, 25)
            if not captions or captions[-1] != caption:
                captions.append(caption)
            notice = (screen.shows(NOTICE_ROW, NOTICE_COL, NOTICE)
                      and "blink" in screen.attr(NOTICE_ROW, NOTICE_COL + 1))
            m = re.fullmatch(r" (\d{1,3}) +", screen.at(6, 39, 6))
            if m:
                figures.append((time.monotonic() - rang, int(m.group(1))))
            samples.append((caption, bool(m), notice))
            time.sleep(0.2)
        display = s.sim.find("PAGER DISPLAY: ")[0].text
        check(display == "PAGER DISPLAY: 1115559876#",
              "the pager shows %r; it should show the call code, the return number and the "
              "end code" % display)
        s.sim.wait_for(lambda: len(s.sim.commands()) >= before + 6, 60, "the two hang-ups")
        screen = s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 30)
        captions.append(AWAITING)

        sent = s.sim.commands()[before:]
        check(sent == ["ATH0", "ATDT5551234;", "ATX1", "ATDT1115559876#;", "ATH0", "ATH0"],
              "commands of a call page: %r" % sent)
        lines = [l for l in s.sim.sent_lines() if l.cr_time is not None][before:]
        wait = lines[1].start - lines[0].cr_time
        check(PAGER_DELAY + 1.25 < wait < PAGER_DELAY + 20,
              "the pager was dialed %.1f s after the hang-up; the countdown lasts %d s"
              % (wait, PAGER_DELAY))

        values = [v for _, v in figures]
        check(values and values[0] >= PAGER_DELAY - 5, "the countdown should begin at %d; "
              "the first figure seen was %r" % (PAGER_DELAY, values[:1]))
        check(all(a >= b for a, b in zip(values, values[1:])),
              "the countdown figure went up: %r" % [p for p in zip(values, values[1:]) if p[0] < p[1]])
        check(len(set(values)) >= 150, "only %d different countdown figures seen"
              % len(set(values)))
        check(min(values) <= 1, "the countdown never got near 0: lowest %d" % min(values))
        # the figure follows the clock: PAGER_DELAY - elapsed, give or take a second
        # (the return delay's countdown of 0 shows " 0 " once more after the dial)
        late = [(round(t), v) for t, v in figures
                if t < PAGER_DELAY and abs((PAGER_DELAY - (t - 2)) - v) > 4]
        check(not late, "countdown figures far from the time left: %r" % late[:5])
        check(screen.at(6, 38, 6).strip() == "", "the figure is wiped after the countdown",
              screen)

        order = [c for c in captions if c in (DETECTED, COUNTING, CALLING, SENDING, AWAITING)]
        first = {c: order.index(c) for c in reversed(order)}
        for earlier, later in ((COUNTING, CALLING), (CALLING, SENDING), (SENDING, AWAITING)):
            check(earlier in first and later in first and first[earlier] < first[later],
                  "caption %r should come before %r: %r" % (earlier, later, order))
        check(not [1 for c, figure, notice in samples if c == COUNTING and figure and notice],
              "the Esc notice must stay away during the countdown")
        check([1 for c, _, notice in samples if c == CALLING and notice],
              "the Esc notice is shown again (blinking) before the pager is called")

        s.tmux.key("Escape")
        check(s.tmux.exit_status(40) == 0, "exit status after Esc")


if __name__ == "__main__":
    run(full_call_page)
