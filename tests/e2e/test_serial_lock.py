# e2e-timeout: 120
"""Serial lock files in /run/lock: a live lock of another program keeps the
port from being opened (error 68, tried again each second; the cause,
"locked by PID N (name)", in the log and at exit); once that program is
gone its stale lock is removed and the port taken up. The program's own
lock holds its PID while the port is open and is gone after it ends; so is
a lock file naming the program's PID that it found in place (left by an
earlier process of the same PID).
Where /run/lock cannot be written the port is used without a lock file."""

import contextlib
import os
import subprocess

from cases import check, run
from scenario import (AWAITING, MESSAGE_COL, MESSAGE_ROW, STATUS_COL, STATUS_ROW, Config,
                      Session, quiet_alarm, start_watching, type_configuration)

FOLDER = "/run/lock"
ERROR_68 = " Error #  68 "


def lock_of(device):
    return os.path.join(FOLDER, "LCK.." + os.path.basename(os.path.realpath(device)))


def read(path):
    with open(path) as f:
        return f.read()


def read_if_there(path):
    try:
        return read(path)
    except FileNotFoundError:
        return None


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


@contextlib.contextmanager
def session_with_its_own_lock(build, **kwargs):
    """A session whose device's lock name no other process holds. The name
    is the pseudo-terminal's number, which the kernel gives again once it is
    free: a program of another test killed without removing its lock (its
    PID gone) leaves a stale one, removed here as the program would; one
    still running whose modem went away keeps its own, and another
    pseudo-terminal is taken while that session is kept open."""
    with contextlib.ExitStack() as held:
        for _ in range(8):
            s = held.enter_context(Session(build, **kwargs))
            lock = lock_of(s.sim.link)
            try:
                pid = int(read(lock).split()[0])
            except (FileNotFoundError, ValueError, IndexError):
                pid = None
            if pid is not None and not alive(pid):
                os.unlink(lock)
            if not os.path.exists(lock):
                yield s
                return
        raise AssertionError("every pseudo-terminal's lock name was held by another process")


def locked_by_another_then_stale(build):
    cfg = Config(alarm1=quiet_alarm(90), alarm2=quiet_alarm(90))
    with session_with_its_own_lock(build, args=["--log", "talvex.log"]) as s:
        lock = lock_of(s.sim.link)
        holder = subprocess.Popen(["sleep", "600"])
        try:
            with open(lock, "x") as f:
                f.write("%10d\n" % holder.pid)
            type_configuration(s.tmux, cfg)
            s.tmux.wait_at(MESSAGE_ROW, MESSAGE_COL, ERROR_68, 15)
            check(not s.sim.find("LINE OPENED"), "the locked port was opened")
            check(read(lock) == "%10d\n" % holder.pid, "another's lock was touched")
            # Its holder ends without removing it: the next attempt takes over.
            holder.kill()
            holder.wait()
            s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 30)
            pid = s.tmux.program_pid()
            check(read(lock) == "%10d\n" % pid, "the lock should be the program's: %r" % read(lock))
            s.tmux.key("Escape")
            status = s.tmux.exit_status(20)
            check(status == 0, "exit status %d after Esc" % status)
            # The name is the pseudo-terminal's number: a program of another
            # test whose modem went away may try it once its own is gone.
            left = read_if_there(lock)
            check(left != "%10d\n" % pid, "the program's lock is left after its end")
            screen = s.tmux.capture()
            said = "locked by PID %d (sleep)" % holder.pid
            below = "".join(screen.row(r) for r in range(23, 26))  # wrapped at 80 columns
            check("talvex: %s: %s" % (s.sim.link, said) in below and "(in use" not in below,
                  "the cause at exit should be %r" % said, screen)
            with open(os.path.join(s.dir, "talvex.log")) as f:
                log = f.read()
            errors = [l for l in log.splitlines() if " device-error number=68 " in l]
            check(errors and errors[0].endswith(' cause="%s"' % said), "the cause in the log", log)
        finally:
            holder.kill()
            holder.wait()
            if os.path.exists(lock) and read(lock) == "%10d\n" % holder.pid:
                os.unlink(lock)


def without_a_writable_lock_folder(build):
    """Only where /run/lock cannot be written (the tests run as a user
    without the right): the port is used, and no lock file made."""
    cfg = Config(alarm1=quiet_alarm(60), alarm2=quiet_alarm(60))
    with Session(build) as s:
        start_watching(s, cfg)
        check(not os.path.exists(lock_of(s.sim.link)), "a lock file where none can be made")
        s.tmux.key("Escape")
        check(s.tmux.exit_status(20) == 0, "exit status after Esc")


def a_lock_naming_the_programs_own_pid_is_removed_at_exit(build):
    """A lock file that already names the program's PID when it starts (an
    earlier process of that PID, killed, left it): taken as the program's,
    and gone once it ends."""
    cfg = Config(alarm1=quiet_alarm(60), alarm2=quiet_alarm(60))
    # The shell writes the lock with its PID, then becomes the program.
    prefix = ["sh", "-c", 'lock=/run/lock/LCK..$(basename "$(readlink -f "$TALVEX_COM1")"); '
              'printf "%10d\\n" $$ > "$lock"; exec "$@"', "sh"]
    with Session(build, prefix=prefix) as s:
        lock = lock_of(s.sim.link)
        try:
            start_watching(s, cfg)
            check(read(lock) == "%10d\n" % s.tmux.program_pid(), "the lock: %r" % read(lock))
            s.tmux.key("Escape")
            check(s.tmux.exit_status(20) == 0, "exit status after Esc")
            check(not os.path.exists(lock), "the lock naming the program was left after its end")
        finally:
            if os.path.exists(lock):
                os.unlink(lock)


if __name__ == "__main__":
    if os.access(FOLDER, os.W_OK):
        run(locked_by_another_then_stale, a_lock_naming_the_programs_own_pid_is_removed_at_exit)
    else:
        run(without_a_writable_lock_folder)
