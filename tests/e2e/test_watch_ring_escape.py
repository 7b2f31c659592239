"""Start-up against the modem, the paced reset and set-up commands, and a
detected call: caption, call log, the Esc notice taken away, the hang-up."""

import os

from cases import check, run
import program_clock
from scenario import (AWAITING, COUNTING, DETECTED, INITIALIZING, NOTICE, NOTICE_COL,
                      NOTICE_ROW, STATUS_COL, STATUS_ROW, Config, Session, clock_text,
                      clock_texts, date_texts, quiet_alarm, start_watching, type_configuration)

CHARACTER_GAP = 0.0625  # the program waits more than this before each character
# How late the simulator may read a character on a busy machine. A late read
# shortens the gap after it but not the span of the characters after it, so
# the pacing is checked over spans, each allowed one late read.
READ_DELAY = 0.25
COMMAND_PAUSE = 1.25


def check_paced(line, what):
    """Every run of characters at least the gaps it holds apart. Returns how
    long after the last character the CR came."""
    check(line.cr_time is not None, "%s was not ended by a CR" % what)
    t = line.times
    short = [(line.text[i], line.text[j], round(t[j] - t[i], 3))
             for i in range(len(t)) for j in range(i + 1, len(t))
             if t[j] - t[i] < (j - i) * CHARACTER_GAP - READ_DELAY]
    check(not short, "%s: characters sent too soon after the ones before: %r"
          % (what, short[:5]), line.times)
    return line.cr_time - line.times[-1]


def start_up_commands(build):
    cfg = Config(alarm1=quiet_alarm(60), alarm2=quiet_alarm(60))
    with Session(build) as s:
        type_configuration(s.tmux, cfg)
        s.tmux.wait_at(5, 30, INITIALIZING, 10)
        start_watching_screen = s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 60)
        lines = [l for l in s.sim.sent_lines() if l.cr_time is not None]
        texts = [l.text for l in lines]
        check(texts[:2] == ["ATZ", "ATS0=0 S7=255 V1 E0 Q0"],
              "the program must reset, then set up the modem; it sent %r" % texts)
        check(len(texts) == 2, "nothing else goes to the modem before a call: %r" % texts)
        check(s.sim.find("LINE OPENED"), "the line was never opened")
        check(10 not in [b for _, b in s.sim.received()], "a line feed was sent to the modem")
        cr_after = [check_paced(lines[0], "ATZ"), check_paced(lines[1], "the set-up command")]
        # The CR goes at once: a late read may delay one, not both.
        check(min(cr_after) < CHARACTER_GAP,
              "the CR came %r s after the last character; it goes at once" % cr_after)
        pause = lines[1].times[0] - lines[0].cr_time
        check(pause > COMMAND_PAUSE + CHARACTER_GAP - READ_DELAY,
              "the set-up command began %.3f s after the CR of ATZ; the pause after a command "
              "is more than %.2f s, then one character gap" % (pause, COMMAND_PAUSE))
        # The clock runs while watching.
        check(start_watching_screen.at(3, 69, 8) in clock_texts(),
              "clock text at row 3, column 69: %r" % start_watching_screen.at(3, 69, 8))


def logged(path, name):
    """The fields of the log's lines of that name."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError:
        return []
    return [l.split(" ", 2)[2] if l.count(" ") >= 2 else "" for l in lines
            if l.split(" ")[1:2] == [name]]


def call_detected(build):
    cfg = Config(alarm1=quiet_alarm(120), alarm2=quiet_alarm(120))
    with Session(build, args=["--log", "talvex.log"]) as s:
        start_watching(s, cfg)
        screen = s.tmux.capture()
        check(screen.shows(NOTICE_ROW, NOTICE_COL, NOTICE), "Esc notice before the call", screen)
        commands_before = len(s.sim.commands())
        # A call as a line rings it: 5 RINGs, 6 s apart.
        s.sim.call()
        rang_at = program_clock.now()
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, DETECTED, 5)
        screen = s.tmux.wait_at(19, 48, " 1  Call  Detected", 5)
        # the call log box, drawn at the first call
        check(screen.at(7, 39, 38) == "╔" + "═" * 14 + " CALLS " + "═" * 15 + "╗",
              "call log box top line at row 7, column 39: %r" % screen.at(7, 39, 38), screen)
        for row in range(8, 20):
            check(screen.at(row, 39, 1) == "║" and screen.at(row, 76, 1) == "║",
                  "call log box side at row %d" % row, screen)
        check(screen.at(20, 39, 38) == "╚" + "═" * 36 + "╝", "call log box bottom", screen)
        for col, heading in ((42, "Call"), (55, "Date"), (68, "Time")):
            check(screen.shows(9, col, heading), "heading %r at row 9, column %d"
                  % (heading, col), screen)
        check(screen.shows(11, 43, " 1 "), "call number at row 11, column 43", screen)
        check(screen.at(11, 52, 10) in date_texts(), "call date at row 11, column 52: %r"
              % screen.at(11, 52, 10), screen)
        near = clock_texts() | {clock_text(rang_at)}
        check(screen.at(11, 65, 8) in near, "call time at row 11, column 65: %r"
              % screen.at(11, 65, 8), screen)
        check(screen.at(12, 40, 36).strip() == "", "only call 1 has a row", screen)
        # the notice is gone, in normal attributes
        check(screen.at(NOTICE_ROW, NOTICE_COL, len(NOTICE)).strip() == "",
              "the Esc notice stays after a call is detected", screen)
        check(not screen.cells_with("blink") and not screen.cells_with("reverse"),
              "blinking or reversed cells after the notice was erased: %r"
              % (screen.cells_with("blink") + screen.cells_with("reverse")))
        # the page begins: hang up, then count down
        s.sim.wait_for(lambda: len(s.sim.commands()) > commands_before, 10,
                       "a command after the ring")
        check(s.sim.commands()[commands_before] == "ATH0",
              "the first command after a call is ATH0, not %r"
              % s.sim.commands()[commands_before])
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 20)
        s.tmux.wait_for(lambda sc: sc.at(6, 39, 5).strip().isdigit(), 5,
                        "the countdown figure at row 6, column 39")
        # The call's later rings during its page are its own: one
        # ring-during-page naming it, no second call, no missed call.
        log = os.path.join(s.dir, "talvex.log")
        s.sim.wait_call_over(45)
        s.sim.wait_for(lambda: logged(log, "ring-during-page"), 10,
                       "the call's ringing during the page in the log")
        check(logged(log, "ring-during-page") == ["for=call number=1 call=1"],
              "the ringing during the page logged as %r" % logged(log, "ring-during-page"))
        check(not logged(log, "missed-call"), "the paged call's own rings logged as a missed "
              "call: %r" % logged(log, "missed-call"))
        screen = s.tmux.capture()
        check(screen.shows(19, 48, " 1  Call  Detected") and screen.shows(STATUS_ROW, STATUS_COL,
              COUNTING), "a ring of the call during its page was taken as a call", screen)
        check(logged(log, "call") == ["number=1"], "calls in the log: %r" % logged(log, "call"))


if __name__ == "__main__":
    run(start_up_commands, call_detected)
