"""The command line: --help and --version (and a standard output that cannot
be written), usage errors, settings files, save targets, logs and notify
programs that are refused before the terminal is touched, files that pass
those checks, the cause of a missing device and a failed save said on
standard error after the exit, with the bytes a terminal would act on shown
as \\xHH, and a notify program run at a call and at the exit, with the
caller's number and name when caller ID is on. Then what a daemon's users
need: closed standard descriptors, two end signals at once, the modem named
with -d or the device key, events in the journal, --status of a state file
and --check of the files and the modem, without a terminal."""
# e2e-timeout: 240

import os
import pty
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time

from cases import check, run
from scenario import (DETECTED, MESSAGE_COL, MESSAGE_ROW, STATUS_COL, STATUS_ROW, Config,
                      Session, program_path, quiet_alarm, start_watching, type_configuration,
                      wait_config_screen, wait_watching)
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


# What the program says when every file passed its checks and it goes on to
# the terminal, which standard input from /dev/null is not.
NOT_A_TERMINAL = ("talvex: standard input is not a terminal; "
                  "TALVEX needs one of at least 80 x 25 characters\n")


def run_without_a_terminal(build, args, cwd):
    """Runs the program with standard input from /dev/null: it gets past the
    checks of its files, or is stopped by them. Returns (status, stderr)."""
    proc = subprocess.run([program_path(build)] + args, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=cwd, timeout=10)
    return proc.returncode, proc.stderr.decode(errors="replace")


# Bytes that clear the screen and set the window title, where a terminal
# acts on them; and how the program shows them instead.
CONTROLS = "\x1b]0;owned\x07\x1b[2J"
CONTROLS_SHOWN = "\\x1B]0;owned\\x07\\x1B[2J"


def make_socket(path):
    s = socket.socket(socket.AF_UNIX)
    s.bind(path)
    s.close()


def a_copy_of_dev_full(path):
    """A device node like /dev/full in the scratch folder (as root): a test
    of the refusal that can harm nothing if the refusal is missing. False
    where no node can be made."""
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        return True
    except OSError:
        return False


def help_version_and_usage_errors(build):
    status, out, err = run_on_a_terminal(build, ["--help"], None)
    check(status == 0 and err == "", "--help: status %d, stderr %r" % (status, err))
    check(out.startswith("Usage: talvex [-s FILE] "), "--help text:\n" + out)
    for option in ("--settings FILE", "--save-settings FILE", "--log FILE", "--notify PROGRAM",
                   "--version"):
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
                       (["extra"], "unexpected argument 'extra'"),
                       (["--version=1"], "option '--version' doesn't allow an argument"),
                       (["--help=x"], "option '--help' doesn't allow an argument"),
                       (["-s", ""], "option '--settings' needs a file name"),
                       (["--log="], "option '--log' needs a file name"),
                       (["-l", ""], "option '--log' needs a file name"),
                       (["--save-settings", ""], "option '--save-settings' needs a file name"),
                       (["--notify"], "option '--notify' needs an argument"),
                       (["--notify", ""], "option '--notify' needs a program"),
                       (["--" + CONTROLS], "unknown option '--%s'" % CONTROLS_SHOWN)):
        status, out, err = run_on_a_terminal(build, args, None)
        check(status == 2, "%r: exit status %d, should be 2" % (args, status))
        check(out == "", "%r wrote to standard output: %r" % (args, out))
        check(err == "talvex: %s\nTry 'talvex --help' for more information.\n" % said,
              "%r: stderr %r" % (args, err))


def a_write_error_on_standard_output(build):
    for args in (["--help"], ["--version"]):
        for where, redirect, why in (("/dev/full", ">/dev/full", "No space left on device"),
                                     ("closed", ">&-", "Bad file descriptor")):
            proc = subprocess.run(["sh", "-c", 'exec "$@" ' + redirect, "sh", program_path(build)]
                                  + args, stderr=subprocess.PIPE, timeout=10)
            err = proc.stderr.decode(errors="replace")
            check(proc.returncode == 1, "%s to %s: status %d, should be 1"
                  % (args[0], where, proc.returncode))
            check(err == "talvex: write error: %s\n" % why, "%s to %s: stderr %r"
                  % (args[0], where, err))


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
    ("caller-id yes", GOOD + "caller-id = yes\n",
     "settings.conf:10: caller-id: must be on, off or a command beginning with AT"),
    ("caller-id of 61 characters", GOOD + "caller-id = AT" + "S" * 59 + "\n",
     "settings.conf:10: caller-id: must be at most 60 characters"),
    ("page-code number", GOOD + "page-code = number\n",
     "settings.conf:10: page-code: must be return or caller"),
    ("notify in a relative path", GOOD + "notify = bin/notify\n",
     "settings.conf:10: notify: must be an absolute path or a name found on PATH"),
    ("notify given twice", GOOD + "notify = /bin/true\nnotify = true\n",
     "settings.conf:11: notify: given again (first on line 10)"),
    # What the file holds is shown with the bytes outside printable ASCII as
    # \\xHH; a byte-order mark is skipped only at the very start.
    ("controls in a key", GOOD + CONTROLS + " = 1\n",
     "settings.conf:10: unknown key '%s'" % CONTROLS_SHOWN),
    ("a byte-order mark inside", GOOD + "\ufeffvolume = 3\n",
     "settings.conf:10: unknown key '\\xEF\\xBB\\xBFvolume'"),
    ("64 KiB and a byte", GOOD + "#" * (65536 - len(GOOD)) + "\n",
     "settings.conf: is larger than 64 KiB"),
    # Not a regular file: nothing is waited for, nothing read without end.
    ("a FIFO with no writer", os.mkfifo, "settings.conf: is not a regular file (a FIFO)"),
    ("a link to /dev/zero", lambda p: os.symlink("/dev/zero", p),
     "settings.conf: is not a regular file (a character device)"),
    ("a folder", os.mkdir, "settings.conf: is not a regular file (a directory)"),
]


def bad_settings_files_are_refused_before_the_terminal(build):
    for what, text, said in BAD_FILES:
        with tempfile.TemporaryDirectory() as d:
            if callable(text):
                text(os.path.join(d, "settings.conf"))
            elif text is not None:
                with open(os.path.join(d, "settings.conf"), "w", encoding="utf-8") as f:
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
        os.mkfifo(os.path.join(d, "log.fifo"))
        make_socket(os.path.join(d, "log.socket"))
        os.symlink("/dev/zero", os.path.join(d, "zero"))
        for log, why in (("no/such/folder/talvex.log", "No such file or directory"),
                         ("a-folder", "Is a directory"),
                         # Nothing reads it: refused at once, not waited on.
                         ("log.fifo", "is a FIFO with no reader"),
                         ("log.socket", "is not a regular file, a FIFO or a terminal (a socket)"),
                         ("zero", "is not a regular file, a FIFO or a terminal "
                          "(a character device)")):
            status, out, err = run_on_a_terminal(build, ["-s", "settings.conf", "--log", log], d)
            check(status == 2, "log %s: exit status %d, should be 2" % (log, status))
            check(out == "", "log %s: the terminal was written to: %r" % (log, out))
            check(err == "talvex: cannot open the log %s: %s\n" % (log, why),
                  "log %s: stderr %r" % (log, err))


def save_targets_refused_before_the_terminal(build):
    with tempfile.TemporaryDirectory() as d:
        os.mkfifo(os.path.join(d, "fifo"))
        os.mkdir(os.path.join(d, "folder"))
        # Executable, and no program: no #! line, not a binary.
        with open(os.path.join(d, "text"), "w") as f:
            f.write("echo hello\n")
        os.chmod(os.path.join(d, "text"), 0o755)
        make_socket(os.path.join(d, "socket"))
        os.symlink("fifo", os.path.join(d, "to-fifo"))
        os.symlink("loop", os.path.join(d, "loop"))
        cases = [("fifo", "is not a regular file (a FIFO)"),
                 ("folder", "is not a regular file (a directory)"),
                 ("socket", "is not a regular file (a socket)"),
                 ("to-fifo", "fifo: is not a regular file (a FIFO)"),
                 ("loop", "Too many levels of symbolic links"),
                 ("no/such/folder/saved.conf", "no/such/folder: No such file or directory")]
        if a_copy_of_dev_full(os.path.join(d, "full")):
            cases.append(("full", "is not a regular file (a character device)"))
        for target, why in cases:
            before = os.lstat(os.path.join(d, target)) if os.path.lexists(
                os.path.join(d, target)) else None
            status, out, err = run_on_a_terminal(build, ["--save-settings", target], d)
            check(status == 2, "save to %s: exit status %d, should be 2" % (target, status))
            check(out == "", "save to %s: the terminal was written to: %r" % (target, out))
            want = "talvex: cannot save the settings to %s: %s\n" % (target, why)
            check(err == want, "save to %s: stderr %r, should be %r" % (target, err, want))
            if before is not None:
                after = os.lstat(os.path.join(d, target))
                check((after.st_ino, after.st_mode) == (before.st_ino, before.st_mode),
                      "save to %s: the file was replaced" % target)


def files_that_pass_the_start_checks(build):
    with tempfile.TemporaryDirectory() as d:
        def write(name, text):
            with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                f.write(text)
        write("bom.conf", "\ufeff" + GOOD)
        write("full.conf", GOOD + "#" * (65535 - len(GOOD)) + "\n")
        os.symlink("full.conf", os.path.join(d, "link.conf"))
        write("saved.conf", "")
        os.symlink("saved.conf", os.path.join(d, "to-saved.conf"))
        os.mkfifo(os.path.join(d, "log.fifo"))
        reader = os.open(os.path.join(d, "log.fifo"), os.O_RDONLY | os.O_NONBLOCK)
        try:
            for args in (["-s", "bom.conf"], ["-s", "full.conf"], ["-s", "link.conf"],
                         ["--save-settings", "to-saved.conf"], ["--save-settings", "new.conf"],
                         ["-l", "log.fifo"], ["-l", "/dev/null"]):
                status, err = run_without_a_terminal(build, args, d)
                check((status, err) == (1, NOT_A_TERMINAL),
                      "%r: status %d, stderr %r: stopped at the start checks" % (args, status, err))
        finally:
            os.close(reader)
        check(os.path.getsize(os.path.join(d, "full.conf")) == 65536, "the 64 KiB file's size")


def write_script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


def notify_programs_refused_before_the_terminal(build):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "plain"), "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(os.path.join(d, "plain"), 0o644)
        os.mkdir(os.path.join(d, "folder"))
        # Executable, and no program: no #! line, not a binary.
        with open(os.path.join(d, "text"), "w") as f:
            f.write("echo hello\n")
        os.chmod(os.path.join(d, "text"), 0o755)
        with open(os.path.join(d, "key.conf"), "w") as f:
            f.write(GOOD + "notify = /no/such/program\n")
        plain, folder, text = (os.path.join(d, n) for n in ("plain", "folder", "text"))
        for args, why in ((["--notify", "/no/such/program"],
                           "/no/such/program: No such file or directory"),
                          (["--notify", "talvex-no-such-notifier"],
                           "talvex-no-such-notifier: not found on PATH"),
                          (["--notify", plain], plain + ": is not executable"),
                          (["--notify", folder], folder + ": is not a regular file (a directory)"),
                          (["--notify", text], text + ": is not a program (no #! line and not an "
                           "executable binary)"),
                          (["--notify", "bin/notify"],
                           "bin/notify: must be an absolute path or a name found on PATH"),
                          # The settings file's, when no option overrides it.
                          (["-s", "key.conf"], "/no/such/program: No such file or directory")):
            status, out, err = run_on_a_terminal(build, args, d)
            check(status == 2, "%r: exit status %d, should be 2" % (args, status))
            check(out == "", "%r: the terminal was written to: %r" % (args, out))
            want = "talvex: cannot run the notify program %s\n" % why
            check(err == want, "%r: stderr %r, should be %r" % (args, err, want))

        # What can run passes; the option is taken over the file's key.
        notify = os.path.join(d, "notify")
        write_script(notify, "exit 0\n")
        with open(os.path.join(d, "runs.conf"), "w") as f:
            f.write(GOOD + "notify = %s\n" % notify)
        for args in (["--notify", notify], ["--notify", "sh"], ["-s", "runs.conf"],
                     ["-s", "key.conf", "--notify", notify]):
            status, err = run_without_a_terminal(build, args, d)
            check((status, err) == (1, NOT_A_TERMINAL),
                  "%r: status %d, stderr %r: stopped at the start checks" % (args, status, err))


def missing_device_cause_at_exit(build):
    with tempfile.TemporaryDirectory() as d:
        # The device's name holds controls: said at exit as \\xHH.
        missing = os.path.join(d, "no-modem" + CONTROLS)
        os.mkdir(os.path.join(d, "tmux"))
        os.mkdir(os.path.join(d, "out"))
        with Tmux(os.path.join(d, "tmux")) as tmux:
            # Standard error into a file, so the message can be read whole.
            # The folder of the save passes the check at start and is gone
            # when the entries are accepted: the failed save is said at exit,
            # after the screen was left alone, and the status is 1.
            tmux.start(["sh", "-c", 'exec "$@" 2>stderr.txt', "sh", program_path(build),
                        "--log", "talvex.log", "--save-settings", "out/saved.conf"],
                       env={"TALVEX_COM1": missing}, cwd=d)
            wait_config_screen(tmux)
            os.rmdir(os.path.join(d, "out"))
            type_configuration(tmux, Config())
            tmux.wait_at(MESSAGE_ROW, MESSAGE_COL, " Error #  68 ", 20)
            tmux.key("Escape")
            status = tmux.exit_status(20)
            check(status == 1, "exit status %d after Esc with the settings not saved" % status)
        with open(os.path.join(d, "stderr.txt"), "rb") as f:
            err = f.read().decode(errors="replace")
        shown = os.path.join(d, "no-modem" + CONTROLS_SHOWN)
        want = ("talvex: cannot save the settings to out/saved.conf: No such file or directory\n"
                "talvex: %s: No such file or directory (set TALVEX_COM1 to the modem's device)\n"
                % shown)
        check(err == want, "standard error after the exit: %r, should be %r" % (err, want))
        with open(os.path.join(d, "talvex.log")) as f:
            log = f.read().splitlines()
        errors = [l for l in log if " device-error " in l]
        not_saved = [l.split(" ", 1)[1] for l in log if " settings-not-saved " in l]
        check(not_saved == ['settings-not-saved file=out/saved.conf '
                            'cause="No such file or directory"'],
              "the failed save in the log: %r" % not_saved)
        check(errors and errors[0].split(" ", 1)[1] ==
              'device-error number=68 device="%s" cause="No such file or directory"' % shown,
              "the device error in the log: %r" % errors[:1])


# A notify program that keeps each run's TALVEX_ variables in a file of its
# own in the folder RUNS, whole once it is there, and its number and event
# in RUNS/order in the order the runs came.
KEEP_RUN = ("env | grep '^TALVEX_' > \"$RUNS/.$$\" && mv \"$RUNS/.$$\" \"$RUNS/run.$$\"\n"
            "echo \"$TALVEX_SEQ $TALVEX_EVENT\" >> \"$RUNS/order\"\n")


def read_runs(folder):
    """The notify program's runs so far for the watch's own events: each
    one's TALVEX_ variables. A step of the machine's clock (another program
    may set it while a test runs) is an event too, and left out."""
    runs = []
    for name in sorted(os.listdir(folder)):
        if name.startswith("run."):
            with open(os.path.join(folder, name)) as f:
                run = dict(line.split("=", 1) for line in f.read().splitlines())
            if run.get("TALVEX_EVENT") != "clock-step":
                runs.append(run)
    return runs


def check_run_order(folder, events):
    """The runs came one at a time in the order of their numbers, 1, 2, ...,
    and were for `events` in that order (and any clock steps)."""
    with open(os.path.join(folder, "order")) as f:
        order = [line.split(" ", 1) for line in f.read().splitlines()]
    check([int(n) for n, _ in order] == list(range(1, len(order) + 1))
          and [e for _, e in order if e != "clock-step"] == events,
          "the runs in the order they came: %r" % order)


def notify_program_run_at_a_call_and_at_the_exit(build):
    cfg = Config(alarm1=quiet_alarm(120), alarm2=quiet_alarm(120))
    with tempfile.TemporaryDirectory() as d:
        env = os.path.join(d, "runs")
        os.mkdir(env)
        log = os.path.join(d, "talvex.log")
        notify = os.path.join(d, "notify.sh")
        # Each run's variables, and a line of output for the log.
        write_script(notify, "RUNS='%s'\n%secho \"notified $TALVEX_EVENT\"\n" % (env, KEEP_RUN))
        with Session(build, args=["--log", log, "--notify", notify]) as s:
            device = s.sim.link
            start_watching(s, cfg)
            s.sim.call()
            s.tmux.wait_at(STATUS_ROW, STATUS_COL, DETECTED, 5)
            deadline = time.monotonic() + 20
            while not any(r.get("TALVEX_EVENT") == "page-begin" for r in read_runs(env)):
                check(time.monotonic() < deadline, "no run for the call and its page: %r"
                      % read_runs(env))
                time.sleep(0.1)
            # The call's later rings, during its page: one run for them all.
            s.sim.wait_call_over(45)
            deadline = time.monotonic() + 10
            while not any(r.get("TALVEX_EVENT") == "ring-during-page" for r in read_runs(env)):
                check(time.monotonic() < deadline, "no run for the ringing during the page: %r"
                      % read_runs(env))
                time.sleep(0.1)
            # Esc is not taken during the page: ended from outside.
            os.kill(s.tmux.program_pid(), signal.SIGTERM)
            status = s.tmux.exit_status(20)
            check(status == 128 + signal.SIGTERM, "exit status %d after SIGTERM" % status)
        # The exit's run had its grace before the program ended.
        runs = {r["TALVEX_EVENT"]: r for r in read_runs(env)}
        events = sorted(r["TALVEX_EVENT"] for r in read_runs(env))
        # The page cut by the end signal, in a run without a state file to
        # take it up, ends failed before the exit.
        check(events == ["call", "exit", "page-begin", "page-end", "ring-during-page"],
              "the runs (one for the call's four rings during its page, no missed call): %r"
              % read_runs(env))
        check((runs["page-end"].get("TALVEX_RESULT"), runs["page-end"].get("TALVEX_REASON")) ==
              ("failed", "cut"), "the page's end: %r" % runs["page-end"])
        call = runs["call"]
        check(all(call.get(k) == v for k, v in (("TALVEX_NUMBER", "1"),
                                                ("TALVEX_DEVICE", device)))
              and "TALVEX_CALL_NUMBER" not in call,
              "the call's variables: %r" % call)
        check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d",
                           call.get("TALVEX_TIME", "")), "TALVEX_TIME: %r" % call)
        check(runs["page-begin"].get("TALVEX_FOR") == "call", "the page's: %r" % runs["page-begin"])
        # One at a time, in the order of the events, numbered from 1.
        check_run_order(env, ["call", "page-begin", "ring-during-page", "page-end", "exit"])
        check((runs["page-end"].get("TALVEX_RESULT"), runs["page-end"].get("TALVEX_REASON")) ==
              ("failed", "cut"), "the cut page's end: %r" % runs["page-end"])
        check((runs["exit"].get("TALVEX_STATUS"), runs["exit"].get("TALVEX_SIGNAL")) ==
              ("143", "SIGTERM"), "the exit's: %r" % runs["exit"])
        with open(log) as f:
            lines = [l.split(" ", 1)[1] for l in f.read().splitlines()]
        for event in ("call", "page-begin", "exit"):
            want = 'notify-output line="notified %s" event=%s stream=stdout' % (event, event)
            check(want in lines, "%r is not in the log:\n%s" % (want, "\n".join(lines)))
        check(not [l for l in lines if l.startswith("notify-status")],
              "a run said to have failed:\n%s" % "\n".join(lines))


def notify_program_gets_the_caller(build):
    """caller-id and notify from the settings file: the simulated modem's
    caller (its default, 5550000 SMITH JOHN) reaches the program."""
    quiet_alarm(60)
    with tempfile.TemporaryDirectory() as d:
        env = os.path.join(d, "runs")
        os.mkdir(env)
        notify = os.path.join(d, "notify.sh")
        write_script(notify, "RUNS='%s'\n%s" % (env, KEEP_RUN))
        conf = os.path.join(d, "settings.conf")
        with open(conf, "w") as f:
            f.write(GOOD + "caller-id = on\nnotify = %s\n" % notify)
        with Session(build, args=["-s", conf]) as s:
            wait_watching(s.tmux)
            s.sim.call()
            deadline = time.monotonic() + 20
            while not any(r.get("TALVEX_EVENT") == "call" for r in read_runs(env)):
                check(time.monotonic() < deadline, "no run for the call: %r" % read_runs(env))
                time.sleep(0.1)
            os.kill(s.tmux.program_pid(), signal.SIGTERM)
            s.tmux.exit_status(20)
        call = [r for r in read_runs(env) if r.get("TALVEX_EVENT") == "call"][0]
        want = {"TALVEX_NUMBER": "1", "TALVEX_CALLER": "5550000", "TALVEX_NAME": "SMITH JOHN"}
        check(all(call.get(k) == v for k, v in want.items())
              and "TALVEX_CALLER_NAME" not in call, "the call's variables: %r" % call)
        # Its page's beginning says whose call it is too.
        begun = [r for r in read_runs(env) if r.get("TALVEX_EVENT") == "page-begin"][0]
        check(all(begun.get(k) == v for k, v in want.items()), "the page's variables: %r" % begun)
        # The call, logged once its caller is known, still comes before its
        # page.
        check_run_order(env, ["call", "page-begin", "page-end", "exit"])
        ended = [r for r in read_runs(env) if r.get("TALVEX_EVENT") == "page-end"][0]
        check(all(ended.get(k) == v for k, v in want.items()), "the page's end: %r" % ended)


# A line of the event log: its stamp, a blank, an event's name and its fields.
LOG_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d [a-z-]+( .*)?")


def wait_for(what, predicate, limit):
    deadline = time.monotonic() + limit
    while not predicate():
        check(time.monotonic() < deadline, "waited %d s for %s" % (limit, what))
        time.sleep(0.05)


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


def closed_standard_descriptors_get_dev_null(build):
    """Started with standard output (and standard error) closed, the program
    opens /dev/null on them first: the log it opens then is not descriptor
    1, and the screen does not go into it."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "settings.conf"), "w") as f:
            f.write(GOOD)
        log = os.path.join(d, "talvex.log")
        for redirect in (">&-", ">&- 2>&-"):
            if os.path.exists(log):
                os.unlink(log)
            master, slave = pty.openpty()
            try:
                proc = subprocess.Popen(
                    ["sh", "-c", 'exec "$@" ' + redirect, "sh", program_path(build),
                     "-s", "settings.conf", "-l", log],
                    stdin=slave, cwd=d, env=dict(os.environ, TALVEX_COM1=os.path.join(d, "none")))
                # The keys of the settings file are typed, the line is tried.
                wait_for("the device error in the log",
                         lambda: " device-error " in read_text(log), 20)
                proc.send_signal(signal.SIGTERM)
                proc.wait(10)
            finally:
                os.close(slave)
                os.close(master)
            lines = read_text(log).split("\n")
            check(lines[-1] == "" and all(LOG_LINE.fullmatch(l) for l in lines[:-1]),
                  "%s: the log holds more than log lines: %r" % (redirect, read_text(log)[:300]))
            check(proc.returncode == -signal.SIGTERM, "%s: status %r" % (redirect, proc.returncode))


def two_end_signals_at_once_let_the_ending_finish(build):
    """SIGHUP and SIGTERM at once (the second comes while the first is being
    taken in): the ending still runs to its end, with the exit logged, the
    notify program run for it and the lock file removed."""
    cfg = Config(alarm1=quiet_alarm(60), alarm2=quiet_alarm(60))
    with tempfile.TemporaryDirectory() as d:
        runs = os.path.join(d, "runs")
        os.mkdir(runs)
        notify = os.path.join(d, "notify.sh")
        write_script(notify, "RUNS='%s'\n%s" % (runs, KEEP_RUN))
        log = os.path.join(d, "talvex.log")
        with Session(build, args=["--log", log, "--notify", notify]) as s:
            lock = os.path.join("/run/lock", "LCK.." + os.path.basename(os.path.realpath(s.sim.link)))
            start_watching(s, cfg)
            pid = s.tmux.program_pid()
            os.kill(pid, signal.SIGTERM)
            os.kill(pid, signal.SIGHUP)
            status = s.tmux.exit_status(20)
            # Signals pending together are taken lowest first: SIGHUP.
            check(status in (128 + signal.SIGHUP, 128 + signal.SIGTERM), "exit status %d" % status)
            check(not os.path.exists(lock), "the lock file was left: %r" % read_text(lock))
        exits = [l for l in read_text(log).splitlines() if " exit " in l]
        check(len(exits) == 1 and " why=signal " in exits[0], "the exit in the log: %r" % exits)
        check([r["TALVEX_EVENT"] for r in read_runs(runs) if r.get("TALVEX_EVENT") == "exit"]
              == ["exit"], "the notify runs: %r" % read_runs(runs))


def the_modem_named_directly(build):
    """--device and the settings key device open the device named, whatever
    TALVEX_COM1 says; the port entry is typed and shown as before, and the
    option wins over the key."""
    for how in ("option", "key", "option over key"):
        with tempfile.TemporaryDirectory() as d:
            nowhere = os.path.join(d, "no-modem")
            s = Session(build, env={"TALVEX_COM1": nowhere})
            key = {"option": "", "key": s.sim.link, "option over key": nowhere}[how]
            conf = os.path.join(d, "settings.conf")
            with open(conf, "w") as f:
                f.write(GOOD + ("device = %s\n" % key if key else ""))
            s.args = ["-s", conf, "--log", os.path.join(d, "talvex.log")]
            if how != "key":
                s.args += ["-d", s.sim.link]
            with s:
                screen = wait_watching(s.tmux)
                check(screen.contains("COM Port: 1"), "%s: the port entry as typed" % how, screen)
                s.tmux.key("Escape")
                check(s.tmux.exit_status(20) == 0, "%s: exit status after Esc" % how)
                link = s.sim.link
            opened = [l.split(" ", 1)[1] for l in read_text(os.path.join(d, "talvex.log")).splitlines()
                      if " line-opened " in l]
            check(opened == ["line-opened device=%s speed=2400" % link],
                  "%s: the line opened: %r" % (how, opened))

def journal_entries(sock):
    """The datagrams the socket holds now, each as a dict of its items
    (values without a line feed only, as the program sends its own)."""
    entries = []
    while True:
        try:
            data = sock.recv(65536, socket.MSG_DONTWAIT)
        except BlockingIOError:
            return entries
        entries.append(dict(item.split("=", 1) for item in data.decode().split("\n") if item))


def events_in_the_journal(build):
    """--log journal, and the settings key log = journal: each event an
    entry at the journal's socket, which the test's own stands in for (in a
    mount namespace of the program's, over /run/systemd). Needs root and
    unshare; says so and passes without them."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: needs root and unshare for a journal of the test's own")
        return
    for how in ("--log journal", "log = journal"):
        with tempfile.TemporaryDirectory() as d:
            os.mkdir(os.path.join(d, "journal"))
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            sock.bind(os.path.join(d, "journal", "socket"))
            with open(os.path.join(d, "settings.conf"), "w") as f:
                f.write(GOOD + ("log = journal\n" if how.startswith("log") else ""))
            args = ["-s", "settings.conf"] + (["--log", "journal"] if how.startswith("--") else [])
            master, slave = pty.openpty()
            try:
                proc = subprocess.Popen(
                    ["unshare", "-m", "--propagation", "private", "sh", "-c",
                     'mount --bind "$0" /run/systemd && exec "$@"', d, program_path(build)] + args,
                    stdin=slave, stdout=slave, stderr=subprocess.PIPE, cwd=d,
                    env=dict(os.environ, TALVEX_COM1=os.path.join(d, "none")))
                entries = []

                def device_error_seen():
                    entries.extend(journal_entries(sock))
                    return any(e.get("TALVEX_EVENT") == "device-error" for e in entries)
                wait_for("a device-error entry", device_error_seen, 20)
                proc.send_signal(signal.SIGTERM)
                proc.wait(10)
                entries.extend(journal_entries(sock))
            finally:
                os.close(slave)
                os.close(master)
                sock.close()
            names = [e.get("TALVEX_EVENT") for e in entries]
            check(names[:2] == ["start", "settings"] and names[-1] == "exit",
                  "%s: the entries: %r" % (how, names))
            check(all(e.get("SYSLOG_IDENTIFIER") == "talvex" for e in entries), "%s: identifier" % how)
            error = [e for e in entries if e.get("TALVEX_EVENT") == "device-error"][0]
            check(error.get("PRIORITY") == "4" and error.get("TALVEX_NUMBER") == "68"
                  and error.get("MESSAGE", "").startswith("device-error number=68 device="),
                  "%s: the device error: %r" % (how, error))
            exit_entry = entries[-1]
            check(exit_entry.get("PRIORITY") == "6" and exit_entry.get("TALVEX_SIGNAL") == "SIGTERM",
                  "%s: the exit: %r" % (how, exit_entry))


STATE = ("talvex-state 1\ncalls 2\ncall 1 12-21-2026  9:01 AM\ncall 2 12-21-2026 10:07 AM\n"
         "caller 1 5550147\ncaller-name 1 Ada Lovelace\nalarm 1 12-20-2026\npage call 2\nend\n")


def status_of_a_state_file(build):
    """--status prints what the state file holds, one line a finding or as
    one JSON object, without a terminal; a file that does not read back is
    status 1 with why."""
    import json
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "tty8.state")
        with open(path, "w") as f:
            f.write(STATE)
        for args in (["--status", path], ["-S", path, "--status"], ["--status=" + path]):
            proc = subprocess.run([program_path(build)] + args, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=10)
            out = proc.stdout.decode()
            check(proc.returncode == 0 and proc.stderr == b"", "%r: %d %r" % (args, proc.returncode,
                                                                          proc.stderr))
            lines = out.splitlines()
            check(len(lines) > 3 and lines[0] == "state file: %s" % path
                  and lines[1].startswith("written: ") and lines[1].endswith(" ago)")
                  and lines[2] == "watcher: none runs on this file"
                  and "\n".join(lines[3:6]) ==
                  "calls: 2\n"
                  "call 1: 12-21-2026 9:01 AM, caller 5550147 (Ada Lovelace)\n"
                  "call 2: 12-21-2026 10:07 AM"
                  and out.endswith("page: call 2 under way, before its first hang-up was answered;"
                                   " it dials 180 s after that answer\n"
                                   "last page: none yet\n"),
                  "%r printed:\n%s" % (args, out))
        proc = subprocess.run([program_path(build), "--status", path, "--json"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        got = json.loads(proc.stdout)
        check(proc.returncode == 0 and got["calls"] == 2 and got["call_log"][0]["name"] == "Ada Lovelace"
              and got["page"] == {"for": "call", "number": 2, "try": 1, "hung_up_at": None,
                                  "dials_at": None}
              and got["watcher"] is None and got["written"]["age_seconds"] >= 0
              and [a["paged_on"] for a in got["alarms"]] == ["12-20-2026", None]
              and [a["paged_on_iso"] for a in got["alarms"]] == ["2026-12-20", None]
              and got["call_log"][0]["at"][:16] == "2026-12-21T09:01",
              "--json printed %r" % proc.stdout)
        with open(path, "w") as f:
            f.write(STATE[:40])
        for missing, why in ((path, "the last line is cut short"),
                             (os.path.join(d, "none"), "No such file or directory")):
            proc = subprocess.run([program_path(build), "--status", missing], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=10)
            check((proc.returncode, proc.stdout, proc.stderr.decode()) ==
                  (1, b"", "talvex: %s: %s\n" % (missing, why)), "%s: %r" % (missing, proc))


def run_check(build, args, cwd, timeout=60):
    """--check with standard input from /dev/null and standard output a
    pipe, as a script or a unit runs it: (status, stdout lines, stderr)."""
    proc = subprocess.run([program_path(build), "--check"] + args, stdin=subprocess.DEVNULL,
                          capture_output=True, cwd=cwd, timeout=timeout)
    return proc.returncode, proc.stdout.decode().splitlines(), proc.stderr.decode()


def check_of_the_files_and_the_modem(build):
    """--check: the files named, then the modem's set-up as at the start on
    the device named, the line closed; 0 when the modem answered OK, 1 when
    the device cannot be opened or the modem did not answer (the cause on
    stderr), 2 for a usage or settings error. No terminal needed."""
    from simdrive import ModemSim
    with tempfile.TemporaryDirectory() as d:
        conf = os.path.join(d, "settings.conf")
        with open(conf, "w") as f:
            f.write(GOOD + "caller-id = on\n")
        sim = ModemSim(build, d)
        sim.start()
        try:
            status, out, err = run_check(build, ["-s", conf, "-d", sim.link, "-S", "tty8.state"], d)
            check((status, err) == (0, ""), "a modem that answers: %d %r\n%s" % (status, err, "\n".join(out)))
            check(out == ["settings: %s: read, port 1 at 2400 bit/s" % conf,
                          "state: tty8.state: none yet: a run begins afresh and makes it",
                          "device: %s: opened at 2400 bit/s for this program alone, DTR and RTS on" % sim.link,
                          "ATZ: OK", "ATS0=0 S7=255 V1 E0 Q0: OK", "AT+VCID=1: OK",
                          "caller ID: AT+VCID=1 taken",
                          "modem: answered OK; the line is closed, DTR dropped"],
                  "the findings:\n" + "\n".join(out))
            check(sim.commands() == ["ATZ", "ATS0=0 S7=255 V1 E0 Q0", "AT+VCID=1"],
                  "the modem received %r" % sim.commands())
            closed = sim.wait_event("LINE CLOSED", 5)
            # The simulator makes its line anew for the next program.
            sim.wait_event("LINE READY", 5, after=closed.t)
            check(not os.path.exists(os.path.join(d, "tty8.state")), "the check wrote the state file")

            # A modem that says nothing: each reply waited for its 15 s.
            plain = os.path.join(d, "plain.conf")
            with open(plain, "w") as f:
                f.write(GOOD)
            sim.control("silent on")
            started = time.monotonic()
            status, out, err = run_check(build, ["-s", plain, "-d", sim.link], d)
            check(status == 1 and out[-1] == "modem: did not answer OK" and
                  err == "talvex: %s: ATZ: no answer within 15 seconds\n" % sim.link,
                  "a silent modem: %d %r\n%s" % (status, err, "\n".join(out)))
            took = time.monotonic() - started
            # ATZ and the initialisation, each with its pacing and its 15 s,
            # and no more.
            check(took < 2 * (0.0625 * 25 + 1.25 + 15) + 5, "the silent modem's check took %.1f s" % took)
        finally:
            sim.stop()

        missing = os.path.join(d, "no-modem")
        status, out, err = run_check(build, ["-s", conf, "-d", missing], d)
        check((status, out[-1], err) == (1, "modem: not reached", "talvex: %s: No such file or directory "
              "(name the modem's device with --device or the settings key device)\n" % missing),
              "a missing device: %d %r %r" % (status, out, err))
        with open(conf, "a") as f:
            f.write("volume = 11\n")
        for args, said in ((["-s", conf], "talvex: %s:11: unknown key 'volume'\n" % conf),
                           ([], "talvex: option '--check' needs the settings file (-s FILE): the port and "
                                "the speed come from it\nTry 'talvex --help' for more information.\n")):
            status, out, err = run_check(build, args, d)
            check((status, out, err) == (2, [], said), "%r: %d %r %r" % (args, status, out, err))


if __name__ == "__main__":
    run(help_version_and_usage_errors, a_write_error_on_standard_output,
        bad_settings_files_are_refused_before_the_terminal, a_log_that_cannot_be_opened,
        save_targets_refused_before_the_terminal, files_that_pass_the_start_checks,
        notify_programs_refused_before_the_terminal, missing_device_cause_at_exit,
        notify_program_run_at_a_call_and_at_the_exit, notify_program_gets_the_caller,
        closed_standard_descriptors_get_dev_null, two_end_signals_at_once_let_the_ending_finish,
        the_modem_named_directly, events_in_the_journal, status_of_a_state_file,
        check_of_the_files_and_the_modem)
