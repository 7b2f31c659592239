"""A full disk under the state file: a small tmpfs of the test's own
(mounted and unmounted here; root only, skipped and said otherwise). A call
whose state cannot be written is logged once (state-not-saved); once there
is room the state is written at a later wakeup, with no change to make it
so, and that is logged (state-saved-again); Esc then ends with status 0.
Esc while the state is still not on the disk ends with status 1, and the
log's exit line says the same status."""
# e2e-timeout: 150

import errno
import os
import re
import subprocess
import tempfile

from cases import check, run
from program_clock import SkippingClock
from scenario import (AWAITING, COUNTING, STATUS_COL, STATUS_ROW, Config, Session, quiet_alarm,
                      skip_countdown, start_watching)
from tmuxdrive import wait_until

STDERR_TO_FILE = ["sh", "-c", 'exec "$@" 2>stderr.txt', "sh"]


class SmallDisk:
    """A tmpfs of 64 KiB, filled up to its last byte by one file."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="talvex-disk-")
        self.mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0777",
                                       "tmpfs", self.dir]).returncode == 0
        self.filler = os.path.join(self.dir, "filler")

    def fill(self):
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        try:
            while True:
                os.write(fd, b"\0" * 512)
        except OSError as e:
            check(e.errno == errno.ENOSPC, "filling the tmpfs: %s" % e)
        finally:
            os.close(fd)

    def free(self):
        os.unlink(self.filler)

    def close(self):
        if self.mounted:
            subprocess.run(["umount", self.dir])
        os.rmdir(self.dir)


def log_of(session):
    with open(os.path.join(session.dir, "talvex.log")) as f:
        return [line.split(" ", 1)[1] for line in f.read().splitlines()]


def wait_logged(session, name, timeout):
    return wait_until(lambda: any(line.startswith(name + " ") for line in log_of(session)),
                      timeout, "%r in the log" % name, describe=lambda: "\n".join(log_of(session)))


def with_full_disk(build, body):
    if os.geteuid() != 0:
        print("skipped: mounting a small tmpfs needs root")
        return
    disk = SmallDisk()
    try:
        if not disk.mounted:
            print("skipped: a tmpfs could not be mounted here")
            return
        disk.fill()
        state = os.path.join(disk.dir, "run.state")
        alarm = quiet_alarm(400)
        with SkippingClock() as clock, Session(build, args=["-S", state, "-l", "talvex.log"],
                                               prefix=STDERR_TO_FILE, clock=clock) as s:
            start_watching(s, Config(alarm1=alarm, alarm2=alarm))
            s.sim.ring()
            s.tmux.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 20)
            wait_logged(s, "state-not-saved", 20)
            body(s, disk, state)
            # Esc ends the watch, not a page: the rest of the countdown is
            # skipped, and the page made.
            skip_countdown(s.tmux, clock, 3)
            s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 60)
            s.tmux.key("Escape")
            status = s.tmux.exit_status(40)
            with open(os.path.join(s.dir, "stderr.txt")) as f:
                return status, log_of(s), f.read()
    finally:
        disk.close()


def saved_again_once_there_is_room(build):
    def body(s, disk, state):
        check(not os.path.exists(state), "a state file on a full disk")
        disk.free()
        # The countdown wakes the program every second; the tries back off
        # from a second, doubling.
        wait_logged(s, "state-saved-again", 40)
        with open(state) as f:
            text = f.read()
        check("calls 1\n" in text, "the state saved again: %r" % text)
    ended = with_full_disk(build, body)
    if ended is None:
        return
    status, lines, _ = ended
    check(status == 0, "exit status %d after Esc with the state saved again" % status)
    again = [line for line in lines if line.startswith("state-saved-again ")]
    check(len(again) == 1 and re.fullmatch(r"state-saved-again file=\S+ failed=[1-9]\d*", again[0]),
          "the saved-again line: %r" % again)
    check(lines[-1] == "exit status=0 why=esc", "the log's last line: %r" % lines[-1])


def escape_with_the_state_unsaved_exits_one_and_says_so(build):
    states = []
    ended = with_full_disk(build, lambda s, disk, state: states.append(state))
    if ended is None:
        return
    status, lines, err = ended
    check(status == 1, "exit status %d after Esc with the state not saved" % status)
    check(lines[-1] == "exit status=1 why=esc", "the log's last line: %r" % lines[-1])
    check(not any(line.startswith("state-saved-again ") for line in lines), "saved again: %r" % lines)
    check("talvex: cannot keep the state in %s: No space left on device\n" % states[0] in err,
          "standard error: %r" % err)


if __name__ == "__main__":
    run(saved_again_once_there_is_room, escape_with_the_state_unsaved_exits_one_and_says_so)
