"""Esc ends the program: from watching with the modem reset and the line
closed; during the configuration without a word to the modem. Either way
the exit status is 0 and the terminal is left usable. The picture of Esc,
pasted, ends nothing."""

from cases import check, run
from scenario import (AWAITING, NOTICE_COL, NOTICE_ROW, STATUS_COL, STATUS_ROW, Config, Session,
                      quiet_alarm, start_watching)
from scenario import wait_config_screen


def check_terminal_restored(tmux, message=None):
    """The terminal as the program found it, the cursor shown and the text
    after the exit below the frame. With `message`, the program said that on
    standard error at exit: it stands right below the frame instead, and the
    text after the exit follows it."""
    stty = tmux.stty_after().split()
    for mode in ("icanon", "echo", "isig", "icrnl", "opost"):
        check(mode in stty and "-" + mode not in stty,
              "after the program the terminal lacks %s:\n%s" % (mode, tmux.stty_after()))
    row, col, visible = tmux.cursor()
    check(visible, "the cursor is hidden after the program ended")
    screen = tmux.capture()
    if message is not None:
        rows = [screen.row(r) for r in range(1, 26)]
        border = max(r for r in range(25) if rows[r].startswith("\u255a"))
        below = "".join(rows[border + 1:])
        check(below.startswith(message), "right below the frame %r, not %r" % (below, message), screen)
        after = [r for r in range(border + 1, 25) if rows[r].startswith("AFTER-EXIT")]
        check(after, "no text after the exit below the message", screen)
        return screen
    # The program leaves the cursor at row 23, column 1, and one line end
    # after it: the wrapper's AFTER-EXIT, like a shell's prompt, comes below
    # the frame and leaves its bottom border whole.
    found = [(r, screen.row(r).find("AFTER-EXIT") + 1) for r in range(1, 26)
             if "AFTER-EXIT" in screen.row(r)]
    check(found == [(24, 1)], "text after the exit should start at row 24, column 1; found "
          "at %r" % found, screen)
    check(screen.shows(23, 1, "╚"), "the frame's bottom border was written over", screen)
    r, c = found[0]
    attrs = set().union(*(screen.attr(r, c + i) for i in range(len("AFTER-EXIT"))))
    check(not attrs, "text after the program is shown with attributes %r" % attrs)
    return screen


def escape_while_watching(build):
    cfg = Config(alarm1=quiet_alarm(60), alarm2=quiet_alarm(60))
    with Session(build) as s:
        start_watching(s, cfg)
        sent_before = len(s.sim.commands())
        # The screen's pictures of Esc, Backspace, Enter, Ctrl+A and DEL,
        # pasted: they are not those keys, and the watch goes on.
        received_before = len(s.sim.received())
        s.tmux.type("\u2190\u25d8\u266a\u263a\u2302")
        # The five keys arrive at once and each is read by a pass of the
        # watch as soon as it waits; one taken for Esc would have ended the
        # watch and sent the modem's reset within a second.
        screen = s.tmux.hold(lambda sc: sc.shows(STATUS_ROW, STATUS_COL, AWAITING)
                             and len(s.sim.received()) == received_before, 1.5)
        check(screen is None, "pasting the picture of Esc ended the watch or sent %r to the "
              "modem" % s.sim.sent_lines()[sent_before:], screen)
        s.tmux.key("Escape")
        s.sim.wait_event("LINE CLOSED", 30)
        status = s.tmux.exit_status(20)
        check(status == 0, "exit status %d after Esc" % status)
        lines = [l for l in s.sim.sent_lines()]
        after = [l.text for l in lines[sent_before:]]
        check(after == ["ATZ", "\x1a"], "after Esc the modem should get ATZ and then one byte "
              "26 as the line closes; it got %r" % after)
        closed = s.sim.find("LINE CLOSED")[0]
        eof = [e for e in s.sim.events() if e.text == "RX <26>"]
        check(eof and eof[-1].t <= closed.t, "byte 26 must come before the line is closed")
        screen = check_terminal_restored(s.tmux)
        # the banner is shown again on the way out; the form is gone
        blocks = [(r, c) for r in range(1, 26) for c in range(1, 81)
                  if screen.at(r, c, 1) == "█"]
        check(blocks and all(5 <= r <= 10 for r, _ in blocks),
              "the exit banner should stand in rows 5 to 10", screen)
        check(not screen.contains("Telephone Number"), "the form stays after the exit", screen)
        check(screen.at(NOTICE_ROW, NOTICE_COL, 23).strip() == "", "Esc notice after the exit",
              screen)


def escape_during_configuration(build):
    with Session(build) as s:
        wait_config_screen(s.tmux)
        s.tmux.type("555")
        s.tmux.wait_at(9, 23, "555****")
        s.tmux.key("Escape")
        status = s.tmux.exit_status(20)
        check(status == 0, "exit status %d after Esc during the configuration" % status)
        check(not s.sim.received(), "Esc during the configuration must send nothing to the "
              "modem; it got %r" % s.sim.sent_lines())
        check(not s.sim.find("LINE OPENED"), "the line was opened although Esc came first")
        check_terminal_restored(s.tmux)


if __name__ == "__main__":
    run(escape_while_watching, escape_during_configuration)
