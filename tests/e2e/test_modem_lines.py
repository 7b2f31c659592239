# e2e-timeout: 120
"""A port with modem lines (the shim of modem_lines.py on the simulated
modem's pseudo-terminal): DSR going off is the modem gone, shown as
"Device Timeout!"; once DSR is back the line is taken up and the modem set
up again. The same where the driver cannot wait for the lines (TIOCMIWAIT
fails) and the program reads them once a second instead."""

from cases import check, run
from modem_lines import LinesSession, line_watchers
from scenario import (AWAITING, MESSAGE_COL, MESSAGE_ROW, STATUS_COL, STATUS_ROW, Config,
                      quiet_alarm, start_watching)

START_LINES = ["ATZ", "ATS0=0 S7=255 V1 E0 Q0"]
LOSS = "Device Timeout!"


def off_and_back(build, wait, watchers):
    cfg = Config(alarm1=quiet_alarm(90), alarm2=quiet_alarm(90))
    with LinesSession(build, wait=wait) as s:
        start_watching(s, cfg)
        pid = s.tmux.program_pid()
        check(line_watchers(pid) == watchers,
              "%d threads wait for the lines, should be %d (TIOCMIWAIT %s)"
              % (line_watchers(pid), watchers, wait))
        before = len(s.sim.commands())
        s.lines.set(dsr=False)
        s.tmux.wait_at(MESSAGE_ROW, MESSAGE_COL, LOSS, 10)
        s.lines.set(dsr=True)
        s.sim.wait_for(lambda: s.sim.commands()[before:][:2] == START_LINES, 30,
                       "ATZ and the set-up command once DSR is back")
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 30)
        s.tmux.wait_for(lambda scr: not scr.contains(LOSS), 30, "the loss wiped")
        s.tmux.key("Escape")
        status = s.tmux.exit_status(20)
        check(status == 0, "exit status %d after Esc" % status)


def dsr_off_while_the_lines_are_watched(build):
    off_and_back(build, "ok", 1)


def dsr_off_where_the_lines_cannot_be_waited_on(build):
    off_and_back(build, "EINVAL", 0)


if __name__ == "__main__":
    run(dsr_off_while_the_lines_are_watched, dsr_off_where_the_lines_cannot_be_waited_on)
