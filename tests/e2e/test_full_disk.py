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
import subprocess
import tempfile

from cases import check, run
from scenario import COUNTING, STATUS_COL, STATUS_ROW, Config, Session, quiet_alarm, start_watching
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
        with open(self.filler, "ab") as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
            except OSError as e:
                check(e.errno == errno.ENOSPC, "filling the tmpfs: %s" % e)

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
        alarm = quiet_alarm(120)
        with Session(build, args=["-S", state, "-l", "talvex.log"], prefix=STDERR_TO_FILE) as s:
            start_watching(s, Config(alarm1=alarm, alarm2=alarm))
            s.sim.ring()
            s.tmux.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 20)
            wait_logged(s, "state-not-saved", 20)
            body(s, disk, state)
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
        s.tmux.key("Escape")
        status = s.tmux.exit_status(40)
        check(status == 0, "exit status %d after Esc with the state saved again" % status)
        lines = log_of(s)
        again = [line for line in lines if line.startswith("state-saved-again ")]
        check(again == ["state-saved-again file=%s failed=%s" % (state, again[0].split("=")[-1])],
              "the saved-again line: %r" % again)
        check(lines[-1] == "exit status=0 why=esc", "the log's last line: %r" % lines[-1])
    with_full_disk(build, body)


def escape_with_the_state_unsaved_exits_one_and_says_so(build):
    def body(s, disk, state):
        s.tmux.key("Escape")
        status = s.tmux.exit_status(40)
        check(status == 1, "exit status %d after Esc with the state not saved" % status)
        lines = log_of(s)
        check(lines[-1] == "exit status=1 why=esc", "the log's last line: %r" % lines[-1])
        with open(os.path.join(s.dir, "stderr.txt")) as f:
            err = f.read()
        check("talvex: cannot keep the state in %s: No space left on device\n" % state in err,
              "standard error: %r" % err)
    with_full_disk(build, body)


if __name__ == "__main__":
    run(saved_again_once_there_is_room, escape_with_the_state_unsaved_exits_one_and_says_so)
