"""A kill -9 of the program while its notify program runs and events wait
behind it: the notify program (deaf to SIGTERM) and what it started end
all the same, within its time limit; the next run, on the same state
file, logs the events that never ran (notify-lost first=N last=M) and
numbers on after them."""
# e2e-timeout: 120

import os
import signal

from cases import check, run
from scenario import AWAITING, COUNTING, STATUS_COL, STATUS_ROW, quiet_alarm
from test_restart import LOG, Runs, SETTINGS, alarm_setting
from test_settings_log import log_lines, settings_text
from tmuxdrive import wait_until


def ended(pid):
    """Gone, or only waiting to be reaped by whoever took it over."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def killed_with_events_waiting(build):
    quiet = alarm_setting(quiet_alarm(100))
    with Runs(build) as r:
        runs = r.path("runs")
        # Each run: its event, its number, its pid and the pid of what it
        # leaves; deaf to SIGTERM, and slow.
        r.write("notify.sh", "#!/bin/sh\ntrap '' TERM\nsleep 100000 &\n"
                "echo \"$TALVEX_EVENT $TALVEX_SEQ $$ $!\" >> '%s'\n"
                "while :; do sleep 0.05; done\n" % runs)
        os.chmod(r.path("notify.sh"), 0o755)
        r.write(SETTINGS, settings_text(quiet, quiet) + "notify = %s\n" % r.path("notify.sh"))
        first = r.start()
        first.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 60)
        r.sim.ring()
        first.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 20)
        wait_until(lambda: os.path.exists(runs) and r.read(runs).endswith("\n"), 20,
                   "the call's notify run")
        wait_until(lambda: any(name == "page-begin" for _, name, _ in log_lines(r.path(LOG))), 20,
                   "the page's beginning, queued behind the call's run")
        os.kill(first.program_pid(), signal.SIGKILL)
        check(first.exit_status(15) == 128 + signal.SIGKILL, "the first run killed")
        event, seq, program, left = r.read(runs).split()
        check((event, seq) == ("call", "1"), "the first run's notify run: %r" % r.read(runs))
        # Its time limit is 30 s, and 5 more after SIGTERM.
        wait_until(lambda: ended(int(program)) and ended(int(left)), 35,
                   "the notify program (%s) and what it left (%s) to end" % (program, left))
        log_start = len(log_lines(r.path(LOG)))

        second = r.start()
        second.wait_for(lambda sc: sc.contains("Call  Detected"), 30, "the call taken up")
        wait_until(lambda: len(r.read(runs).splitlines()) >= 2, 30, "the second run's notify run")
        lines = r.log_since(log_start)
        lost = [fields for name, fields in lines if name == "notify-lost"]
        check(lost == ["first=2 last=2"], "notify-lost in the second run's log: %r" % lines)
        second_run = r.read(runs).splitlines()[1].split()
        check(second_run[1] == "3", "the second run's first notify number: %r" % second_run)
        os.kill(second.program_pid(), signal.SIGTERM)
        check(second.exit_status(30) == 128 + signal.SIGTERM, "the second run ended by SIGTERM")
        for pid in second_run[2:]:
            if not ended(int(pid)):
                os.kill(int(pid), signal.SIGKILL)


if __name__ == "__main__":
    run(killed_with_events_waiting)
