"""A start that fails once the log could be opened leaves its cause in that
log (start-failed cause=... status=...): standard input not a terminal, as
under a unit gone wrong, and every file the start refuses after the log is
named (the option's, or the settings file's once the file is read). Where
no log can be named or opened nothing is written, and --check, whose log
is the watch's, writes nothing to it either."""
# e2e-timeout: 60

import os
import subprocess
import tempfile

from cases import check, run
from scenario import program_path

SETTINGS = ("pager-number = 5551234\npager-end-code = #\nreturn-number = 5559876\n"
            "alarm-1 = 23:58\nalarm-2 = 23:59\nreturn-delay = 05\nport = 1\nspeed = 2400\n")


def start(build, args, cwd):
    proc = subprocess.run([program_path(build)] + args, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=cwd, timeout=20,
                          env=dict(os.environ, TALVEX_COM1=os.path.join(cwd, "no-modem")))
    return proc.returncode, proc.stderr.decode(errors="replace")


def log_lines(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return [line.split(" ", 1)[1] for line in f.read().splitlines()]


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"') if " " in text else text


def failed_starts_are_logged(build):
    d = tempfile.mkdtemp(prefix="talvex-e2e-")
    with open(os.path.join(d, "good.conf"), "w") as f:
        f.write(SETTINGS)
    with open(os.path.join(d, "logged.conf"), "w") as f:
        f.write(SETTINGS + "log = %s\nnotify = /nonexistent/notify\n" % os.path.join(d, "file.log"))
    with open(os.path.join(d, "bad.conf"), "w") as f:
        f.write(SETTINGS + "volume = 11\n")
    os.mkdir(os.path.join(d, "state-dir"))
    not_a_terminal = ("standard input is not a terminal; "
                      "TALVEX needs one of at least 80 x 25 characters")
    cases = [
        # what, args, the log, its one line (None: no log written), status
        ("not a terminal", ["-l", "run.log"], "run.log", not_a_terminal, 1),
        ("not a terminal, settings", ["-s", "good.conf", "-l", "run.log"], "run.log",
         not_a_terminal, 1),
        ("a test page, not a modem", ["--test-page", "-s", "good.conf", "-l", "run.log"],
         "run.log", None, 1),
        ("a bad settings file", ["-s", "bad.conf", "-l", "run.log"], "run.log",
         "bad.conf:9: unknown key 'volume'", 2),
        ("the file's log, its notify program", ["-s", "logged.conf"], "file.log",
         "cannot run the notify program /nonexistent/notify: No such file or directory", 2),
        ("a state file that cannot be kept", ["-l", "run.log", "-S", "state-dir"], "run.log",
         "cannot keep the state in state-dir: is not a regular file (a directory)", 2),
        ("--check keeps its failures off the log",
         ["--check", "-s", "bad.conf", "-l", "run.log"], "run.log", None, 2),
    ]
    for what, args, log, line, status in cases:
        path = os.path.join(d, log)
        if os.path.exists(path):
            os.unlink(path)
        got, err = start(build, args, d)
        check(got == status, "%s: status %d, should be %d (stderr %r)" % (what, got, status, err))
        lines = log_lines(path)
        if line is None:
            if what.startswith("a test page"):
                # The test page starts; only its own lines, no start-failed.
                check(lines and not any(l.startswith("start-failed") for l in lines),
                      "%s: the log %r" % (what, lines))
            else:
                check(not lines, "%s: the log %r" % (what, lines))
            continue
        want = "start-failed cause=%s status=%d" % (quoted(line), status)
        check(lines == [want], "%s: the log %r, should be [%r]" % (what, lines, want))
        check(("talvex: " + line) in err, "%s: stderr %r" % (what, err))


if __name__ == "__main__":
    run(failed_starts_are_logged)
