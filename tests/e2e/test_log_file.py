"""The event log file while the program runs: moved away as a log rotation
does, it is made anew at the next line; gone with its folder, the lines
that could not be written are said on standard error at the exit."""

import os
import tempfile

from cases import check, run
from scenario import MESSAGE_COL, MESSAGE_ROW, program_path
from tmuxdrive import Tmux

SETTINGS = """pager-number = 5551234
pager-end-code = #
return-number = 5559876
alarm-1 = 23:59
alarm-2 = 23:59
return-delay = 00
port = 1
speed = 2400
"""


def run_with_a_missing_device(build, d, log, meanwhile):
    """A run from SETTINGS whose modem is missing, logging to log (relative
    to d): once the device error is shown, meanwhile() is done and Esc
    pressed. Returns what the run wrote on standard error."""
    with open(os.path.join(d, "settings.conf"), "w") as f:
        f.write(SETTINGS)
    os.mkdir(os.path.join(d, "tmux"))
    with Tmux(os.path.join(d, "tmux")) as tmux:
        tmux.start(["sh", "-c", 'exec "$@" 2>stderr.txt', "sh", program_path(build),
                    "--settings", "settings.conf", "--log", log],
                   env={"TALVEX_COM1": os.path.join(d, "no-modem")}, cwd=d)
        tmux.wait_at(MESSAGE_ROW, MESSAGE_COL, " Error #  68 ", 20)
        meanwhile()
        tmux.key("Escape")
        status = tmux.exit_status(20)
        check(status == 0, "exit status %d after Esc" % status)
    with open(os.path.join(d, "stderr.txt")) as f:
        return f.read()


def names(path):
    with open(path) as f:
        return [line.split(" ")[1] for line in f.read().splitlines()]


def a_log_moved_away_is_made_anew(build):
    with tempfile.TemporaryDirectory() as d:
        log = os.path.join(d, "talvex.log")
        err = run_with_a_missing_device(build, d, "talvex.log",
                                        lambda: os.rename(log, log + ".1"))
        check(" lost " not in err, "standard error after the exit: %r" % err)
        moved, anew = names(log + ".1"), names(log)
        check(moved == ["start", "settings", "device-error"], "the log moved away: %r" % moved)
        check(anew == ["exit"], "the log made anew: %r" % anew)
        mode = os.stat(log).st_mode & 0o777
        check(mode == 0o640 & ~current_umask(), "the new log's mode: %o" % mode)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def lines_lost_are_said_at_the_exit(build):
    with tempfile.TemporaryDirectory() as d:
        folder = os.path.join(d, "logs")
        os.mkdir(folder)

        def remove_the_folder():
            os.unlink(os.path.join(folder, "talvex.log"))
            os.rmdir(folder)

        err = run_with_a_missing_device(build, d, "logs/talvex.log", remove_the_folder)
        # The exit's line is the one lost; the device error is said first.
        lines = err.splitlines()
        check(len(lines) == 2 and "no-modem" in lines[0], "standard error after the exit: %r" % err)
        want = "talvex: the log logs/talvex.log lost 1 line: No such file or directory"
        check(lines[-1] == want, "the last line of standard error: %r, should be %r"
              % (lines[-1], want))


if __name__ == "__main__":
    run(a_log_moved_away_is_made_anew, lines_lost_are_said_at_the_exit)
