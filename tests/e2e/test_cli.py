"""The command line: --help and --version, usage errors, settings files that
are refused before the terminal is touched, a log that cannot be opened, and
the cause of a missing device and a failed save said on standard error
after the exit."""

import os
import pty
import subprocess
import tempfile

from cases import check, run
from scenario import MESSAGE_COL, MESSAGE_ROW, program_path
from tmuxdrive import Tmux

GOOD = """# a settings file
pager-number = 5551234
pager-end-code = #
return-number = 5559876
alarm-1 = 23:59
alarm-2 = 23:59
return-delay = 00
port = 1
speed = 2400
"""


def with_line(number, text):
    """GOOD with its line `number` (1 is the comment) replaced by text."""
    lines = GOOD.splitlines()
    lines[number - 1] = text
    return "\n".join(lines) + "\n"


def run_on_a_terminal(build, args, cwd):
    """Runs the program with a terminal as standard input and standard
    output into a pipe: anything drawn or asked of the terminal shows up
    there. Returns (status, stdout, stderr)."""
    master, slave = pty.openpty()
    try:
        proc = subprocess.run([program_path(build)] + args, stdin=slave, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=cwd, timeout=10)
    finally:
        os.close(slave)
        os.close(master)
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


def help_version_and_usage_errors(build):
    status, out, err = run_on_a_terminal(build, ["--help"], None)
    check(status == 0 and err == "", "--help: status %d, stderr %r" % (status, err))
    check(out.startswith("Usage: talvex [OPTION]...\n"), "--help text:\n" + out)
    for option in ("--settings FILE", "--save-settings FILE", "--log FILE", "--version"):
        check(option in out, "--help does not mention %s:\n%s" % (option, out))
    check("\x1b" not in out, "--help wrote an escape sequence")

    for flag in ("-V", "--version"):
        status, out, err = run_on_a_terminal(build, [flag], None)
        check(status == 0 and err == "", "%s: status %d, stderr %r" % (flag, status, err))
        words = out.split()
        check(out.endswith("\n") and words[:2] == ["talvex", "D1.0"] and words[2] == "(build"
              and len(words) == 4 and words[3].endswith(")") and len(words[3]) > 1,
              "%s says %r" % (flag, out))

    for args, said in ((["--frobnicate"], "unknown option '--frobnicate'"),
                       (["-x"], "unknown option '-x'"),
                       (["--settings"], "option '--settings' needs an argument"),
                       (["-l"], "option '-l' needs an argument"),
                       (["extra"], "unexpected argument 'extra'")):
        status, out, err = run_on_a_terminal(build, args, None)
        check(status == 2, "%r: exit status %d, should be 2" % (args, status))
        check(out == "", "%r wrote to standard output: %r" % (args, out))
        check(err == "talvex: %s\nTry 'talvex --help' for more information.\n" % said,
              "%r: stderr %r" % (args, err))


BAD_FILES = [
    # (what, file text or None for no file, the message after "talvex: ")
    ("no such file", None, "settings.conf: No such file or directory"),
    ("hour 24", with_line(5, "alarm-1 = 24:00"),
     "settings.conf:5: alarm-1: the hour must be 00 to 23"),
    ("minute 60", with_line(6, "alarm-2 = 12:60"),
     "settings.conf:6: alarm-2: the minute must be 00 to 59"),
    ("port 3", with_line(8, "port = 3"), "settings.conf:8: port: must be 1 or 2"),
    ("speed 9600", with_line(9, "speed = 9600"),
     "settings.conf:9: speed: must be 300, 1200 or 2400"),
    ("eight digits", with_line(2, "pager-number = 12345678"),
     "settings.conf:2: pager-number: must be 1 to 7 digits"),
    ("two-character end code", with_line(3, "pager-end-code = ##"),
     "settings.conf:3: pager-end-code: must be exactly one printable ASCII character"),
    ("delay 100", with_line(7, "return-delay = 100"),
     "settings.conf:7: return-delay: must be 0 to 99 (one or two digits)"),
    ("unknown key", GOOD + "volume = 11\n", "settings.conf:10: unknown key 'volume'"),
    ("repeated key", GOOD + "port = 2\n", "settings.conf:10: port: given again (first on line 8)"),
    ("missing key", with_line(4, "# no return number"), "settings.conf: return-number is missing"),
    ("text after the value", with_line(8, "port = 1 or 2"),
     "settings.conf:8: port: only a comment may follow the value"),
    ("dial-mode tone", GOOD + "dial-mode = tone\n",
     "settings.conf:10: dial-mode: must be held or one-string"),
    ("modem-init without AT", GOOD + "modem-init = +FCLASS=1\n",
     "settings.conf:10: modem-init: must begin with AT"),
    ("modem-init of 61 characters", GOOD + "modem-init = AT" + "S" * 59 + "\n",
     "settings.conf:10: modem-init: must be at most 60 characters"),
    ("modem-init given twice", GOOD + "modem-init = AT&C1\nmodem-init = AT&C1\n",
     "settings.conf:11: modem-init: given again (first on line 10)"),
]


def bad_settings_files_are_refused_before_the_terminal(build):
    for what, text, said in BAD_FILES:
        with tempfile.TemporaryDirectory() as d:
            if text is not None:
                with open(os.path.join(d, "settings.conf"), "w") as f:
                    f.write(text)
            status, out, err = run_on_a_terminal(build, ["--settings", "settings.conf"], d)
            check(status == 2, "%s: exit status %d, should be 2" % (what, status))
            check(out == "", "%s: the terminal was written to: %r" % (what, out))
            check(err == "talvex: %s\n" % said, "%s: stderr %r, should be %r" % (what, err, said))


def a_log_that_cannot_be_opened(build):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "settings.conf"), "w") as f:
            f.write(GOOD)
        os.mkdir(os.path.join(d, "a-folder"))
        for log, why in (("no/such/folder/talvex.log", "No such file or directory"),
                         ("a-folder", "Is a directory")):
            status, out, err = run_on_a_terminal(build, ["-s", "settings.conf", "--log", log], d)
            check(status == 2, "log %s: exit status %d, should be 2" % (log, status))
            check(out == "", "log %s: the terminal was written to: %r" % (log, out))
            check(err == "talvex: cannot open the log %s: %s\n" % (log, why),
                  "log %s: stderr %r" % (log, err))


def missing_device_cause_at_exit(build):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "settings.conf"), "w") as f:
            f.write(GOOD)
        missing = os.path.join(d, "no-modem")
        os.mkdir(os.path.join(d, "tmux"))
        with Tmux(os.path.join(d, "tmux")) as tmux:
            # Standard error into a file, so the message can be read whole.
            # The settings cannot be saved either: said at exit, after the
            # screen was left alone.
            tmux.start(["sh", "-c", 'exec "$@" 2>stderr.txt', "sh", program_path(build),
                        "--settings", "settings.conf", "--log", "talvex.log",
                        "--save-settings", "no/such/folder/saved.conf"],
                       env={"TALVEX_COM1": missing}, cwd=d)
            tmux.wait_at(MESSAGE_ROW, MESSAGE_COL, " Error #  68 ", 20)
            tmux.key("Escape")
            status = tmux.exit_status(20)
            check(status == 0, "exit status %d after Esc" % status)
        with open(os.path.join(d, "stderr.txt")) as f:
            err = f.read()
        want = ("talvex: cannot save the settings to no/such/folder/saved.conf: "
                "No such file or directory\n"
                "talvex: %s: No such file or directory (set TALVEX_COM1 to the modem's device)\n"
                % missing)
        check(err == want, "standard error after the exit: %r, should be %r" % (err, want))
        with open(os.path.join(d, "talvex.log")) as f:
            log = f.read().splitlines()
        errors = [l for l in log if " device-error " in l]
        not_saved = [l.split(" ", 1)[1] for l in log if " settings-not-saved " in l]
        check(not_saved == ['settings-not-saved file=no/such/folder/saved.conf '
                            'cause="No such file or directory"'],
              "the failed save in the log: %r" % not_saved)
        check(errors and errors[0].split(" ", 1)[1] ==
              'device-error number=68 device=%s cause="No such file or directory"' % missing,
              "the device error in the log: %r" % errors[:1])


if __name__ == "__main__":
    run(help_version_and_usage_errors, bad_settings_files_are_refused_before_the_terminal,
        a_log_that_cannot_be_opened, missing_device_cause_at_exit)
