"""What the screen shows from the banner to the watching screen: the frame,
the banner, the form at its places, the blinking notice, and a rejected
value typed again."""

from cases import check, run
from tmuxdrive import wait_until
from scenario import (AWAITING, NOTICE, NOTICE_COL, NOTICE_ROW, STATUS_COL, STATUS_ROW,
                      Session, clock_texts, date_texts, quiet_alarm, type_field, wait_watching)

LETTER_COLUMNS = [range(11 + 10 * i, 19 + 10 * i) for i in range(6)]  # 11-18, 21-28 ...

# The form: (row, column, text), each text at its place.
FORM = [
    (1, 37, " TALVEX "),
    (23, 34, " VERSION D1.0 "),
    (7, 5, "PAGER INFORMATION"),
    (9, 5, "Telephone Number: *******"),
    (10, 5, "Pager End Code: *"),
    (12, 5, "RETURN CALL INFO"),
    (14, 5, "Call Detected Code: 111"),
    (15, 5, "Call Return Number: *******"),
    (17, 5, "ALARM DETAILS"),
    (19, 5, "Alarm Code: 999"),
    (20, 5, "Alarm Time 1: **:**"),
    (21, 5, "Alarm Time 2: **:**"),
    (7, 39, "PAGER DIALING INFO"),
    (9, 39, "Pager Dialing Delay (Sec.):  180 "),
    (10, 39, "Return Number Dialing Delay (Sec.): **"),
    (12, 39, "MODEM INFORMATION"),
    (14, 39, "COM Port: *"),
    (15, 39, "Baud Rate: ****"),
]


def check_frame(screen, captions=False):
    top, bottom = screen.row(1), screen.row(23)
    if captions:
        top = top[:36] + "═" * 8 + top[44:]
        bottom = bottom[:33] + "═" * 14 + bottom[47:]
    check(top == "╔" + "═" * 78 + "╗", "frame top line, row 1: %r" % screen.row(1), screen)
    check(bottom == "╚" + "═" * 78 + "╝", "frame bottom line, row 23: %r" % screen.row(23),
          screen)
    for r in range(2, 23):
        check(screen.at(r, 1, 1) == "║" and screen.at(r, 80, 1) == "║",
              "frame sides on row %d" % r, screen)
    check(screen.row(24).strip() == "" and screen.row(25).strip() == "",
          "rows 24 and 25 are not the program's", screen)


def banner_and_frame(build):
    with Session(build) as s:
        screen = s.tmux.wait_for(lambda sc: sc.contains("█"), 15, "the banner")
        screen = s.tmux.wait_for(lambda sc: sc.contains("VERSION D1.0"), 3, "the credit lines")
        check_frame(screen)
        blocks = [(r, c) for r in range(1, 26) for c in range(1, 81) if screen.at(r, c, 1) == "█"]
        outside = [(r, c) for r, c in blocks
                   if not (5 <= r <= 10 and any(c in cols for cols in LETTER_COLUMNS))]
        check(not outside, "full blocks outside the six letter cells of rows 5 to 10: %r"
              % outside[:10], screen)
        for i, cols in enumerate(LETTER_COLUMNS):
            lit = sum(1 for r, c in blocks if c in cols)
            check(lit >= 6, "banner letter %d has only %d lit cells" % (i + 1, lit), screen)
        check(screen.shows(12, 34, "VERSION D1.0"), "VERSION D1.0 at row 12, column 34", screen)


def configuration_form(build):
    with Session(build) as s:
        screen = s.tmux.wait_at(15, 39, "Baud Rate: ****", 20)
        screen = s.tmux.wait_at(NOTICE_ROW, NOTICE_COL, NOTICE, 5)
        check_frame(screen, captions=True)
        for row, col, text in FORM:
            check(screen.shows(row, col, text), "%r at row %d, column %d; found %r"
                  % (text, row, col, screen.at(row, col, len(text))), screen)
        check(screen.at(3, 5, 10) in date_texts(), "date at row 3, column 5: %r"
              % screen.at(3, 5, 10), screen)
        check(screen.at(3, 69, 8) in clock_texts(), "clock at row 3, column 69: %r"
              % screen.at(3, 69, 8), screen)
        notice = [(NOTICE_ROW, NOTICE_COL + i) for i in range(len(NOTICE))]
        for cell in notice:
            check({"blink", "reverse"} <= screen.attr(*cell),
                  "notice cell %r lacks blink and reverse: %r" % (cell, screen.attr(*cell)))
        others = set(screen.cells_with("blink") + screen.cells_with("reverse")) - set(notice)
        check(not others, "cells other than the notice blink or are reversed: %r"
              % sorted(others)[:10])
        row, col, visible = s.tmux.cursor()
        check((row, col, visible) == (9, 23, True),
              "the cursor should wait, visible, in the first field (row 9, column 23); it is "
              "at %r" % ((row, col, visible),))


def rejected_value_typed_again(build):
    alarm = quiet_alarm(60)
    with Session(build) as s:
        s.tmux.wait_at(15, 39, "Baud Rate: ****", 20)
        type_field(s.tmux, "telephone number", 9, 23, "5551234")
        type_field(s.tmux, "end code", 10, 21, "#")
        # letters are dropped in a digit field
        s.tmux.type("555x9")
        s.tmux.type("876")
        s.tmux.wait_at(15, 25, "5559876")
        check(not s.tmux.bell_seen(), "a bell before any value was rejected")
        s.tmux.type("24")
        s.tmux.wait_for(lambda sc: s.tmux.bell_seen(), 5, "the beep for hour 24")
        screen = s.tmux.wait_at(20, 19, "24:**", 3)
        wait_until(lambda: s.tmux.cursor()[:2] == (20, 19), 3,
                   "the cursor back in the hour's first cell (row 20, column 19) after the beep",
                   describe=lambda: "cursor at %r" % (s.tmux.cursor(),))
        s.tmux.type(alarm[0])
        s.tmux.wait_at(20, 19, alarm[0] + ":**")
        for name, row, col, value in [("minute", 20, 22, alarm[1]), ("hour 2", 21, 19, alarm[0]),
                                      ("minute 2", 21, 22, alarm[1]),
                                      ("delay", 10, 75, "00"), ("port", 14, 49, "1"),
                                      ("speed", 15, 50, "2400")]:
            type_field(s.tmux, name, row, col, value)
        screen = wait_watching(s.tmux)
        check(screen.shows(STATUS_ROW, STATUS_COL, AWAITING), "watching screen", screen)
        check(screen.shows(20, 19, "%s:%s" % alarm) and screen.shows(21, 19, "%s:%s" % alarm),
              "alarm times stay shown while watching", screen)
        notice = {(NOTICE_ROW, NOTICE_COL + i) for i in range(len(NOTICE))}
        others = set(screen.cells_with("blink") + screen.cells_with("reverse")) - notice
        check(not others, "only the notice may blink or be reversed; so are %r"
              % sorted(others)[:10], screen)


if __name__ == "__main__":
    run(banner_and_frame, configuration_form, rejected_value_typed_again)
