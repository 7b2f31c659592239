"""A real caller: two soft modems (iaxmodem, spandsp's AT interpreter on a
pseudo-terminal, talking IAX2 over UDP) wired to each other over loopback
in a network namespace of their own, where nothing else listens. The one
the test drives dials the other, presenting its caller number and name;
the program watches the called one with caller ID on, and logs that
number and name in its call line, shows the number's last digits in the
call log and counts the call once.

The two instances point at each other: each listens on its own port, and
its server is the other's port on 127.0.0.1 (refresh 0: nothing
registers); ATDT on the caller sends an IAX2 call to its server, and the
called instance takes any call that comes. Configurations are read by name
below /etc/iaxmodem; the test's own live in its temp folder and are named
by a path through it ("../../tmp/...").

The test needs root (a network namespace, unshare -n), unshare, ip and
iaxmodem (tools/setup.sh e2e installs it); without them it says it was
skipped and why.
"""
# e2e-timeout: 240

import os
import shutil
import signal
import tempfile
import time

from cases import check, run
from scenario import AWAITING, STATUS_COL, STATUS_ROW, program_path, quiet_alarm
from softmodems import Line, SoftModems, dial, modem, skip_reason
from test_settings_log import log_lines, settings_text
from tmuxdrive import Tmux, wait_until

# The caller presents this number and name (with a blank, which the log
# quotes); the called instance is reached by dialing CALLED_NUMBER.
CALLER = modem("caller", 4570, 4571, "Ada Lovelace", "5550147")
CALLED = modem("called", 4571, 4570, "Watch Desk", "5550199")
CALLED_NUMBER = "5550199"


def modem_pair():
    """The two instances, each the other's server."""
    return SoftModems([CALLER, CALLED])


# --- the cases -----------------------------------------------------------------

def the_called_modem_reports_the_caller(build):
    """The wiring itself: the called instance, asked for caller ID, reports
    the caller's number and name before its first RING."""
    with modem_pair() as pair:
        called = Line(pair.device("called"), "called")
        caller = Line(pair.device("caller"), "caller")
        try:
            check(called.command("AT+VCID=1") == "OK", "AT+VCID=1 refused by the called modem")
            check(caller.command("ATZ") == "OK", "ATZ refused by the calling modem")
            mark = len(called.read())
            started = time.monotonic()
            dial(caller, CALLED_NUMBER, lambda: "RING" in called.lines(mark), 30,
                 lambda: "caller sent %r\ncalled sent %r\n%s"
                 % (caller.text, called.text, pair.describe()))
            lines = called.lines(mark)
            report = lines[:lines.index("RING")]
            print("note: the called modem said before its first RING, %.1f s after the dial: %s"
                  % (time.monotonic() - started, " | ".join(report)))
            for want in ("NMBR=" + CALLER["cidnumber"], "NAME=" + CALLER["cidname"]):
                check(want in report, "%r missing before the first RING" % want, called.text)
            check(caller.command("ATH0") == "OK", "ATH0 refused by the calling modem")
        finally:
            caller.close()
            called.close()


def the_program_logs_a_real_caller(build):
    alarm = "%s:%s" % quiet_alarm(180)
    program = program_path(build)
    with modem_pair() as pair:
        work = tempfile.mkdtemp(prefix="talvex-e2e-")
        tmux = caller = None
        try:
            with open(os.path.join(work, "talvex.conf"), "w") as f:
                f.write(settings_text(alarm, alarm) + "caller-id = on\n")
            log = os.path.join(work, "talvex.log")
            os.mkdir(os.path.join(work, "tmux"))
            tmux = Tmux(os.path.join(work, "tmux"))
            tmux.start([program, "-s", "talvex.conf", "-l", "talvex.log"],
                       env={"TALVEX_COM1": pair.device("called")}, cwd=work)

            def logged(name):
                if not os.path.exists(log):
                    return []
                return [(stamp, fields) for stamp, n, fields in log_lines(log) if n == name]

            def describe():
                text = open(log).read() if os.path.exists(log) else "(no log)"
                return "screen:\n%s\nlog:\n%s\ncaller sent %r\n%s" % (
                    tmux.capture(), text, caller.text if caller else "", pair.describe())

            tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 60)
            wait_until(lambda: logged("caller-id"), 30, "the caller-id line", describe=describe)
            check([f for _, f in logged("caller-id")] == ["command=AT+VCID=1"],
                  "the called modem should take AT+VCID=1 first: %r" % logged("caller-id"),
                  describe())

            caller = Line(pair.device("caller"), "caller")
            check(caller.command("ATZ") == "OK", "ATZ refused by the calling modem")
            started = time.monotonic()
            dials = dial(caller, CALLED_NUMBER, lambda: logged("call"), 60, describe)
            took = time.monotonic() - started
            want = 'number=1 caller=%s name="%s"' % (CALLER["cidnumber"], CALLER["cidname"])
            calls = [f for _, f in logged("call")]
            check(calls == [want], "call lines %r, should be [%r]" % (calls, want), describe())
            screen = tmux.wait_at(19, 48, " 1  Call  Detected", 10)
            check(screen.shows(11, 73, CALLER["cidnumber"][-3:]),
                  "call 1's row should show the caller's last digits %r at column 73"
                  % CALLER["cidnumber"][-3:], screen)
            print("note: logged %.1f s after the first of %d dials: call %s" % (took, dials, want))

            # The page's first command hangs up: the called modem rings no
            # more after an ATH0 (so iaxmodem does), and the caller, hanging
            # up too, leaves the call counted once.
            def after_page_begin():
                got = [(n, f) for _, n, f in log_lines(log)]
                names = [n for n, _ in got]
                return got[names.index("page-begin") + 1:] if "page-begin" in names else []
            wait_until(lambda: len(after_page_begin()) >= 2, 20, "the page's first command",
                       describe=describe)
            check(after_page_begin()[:2] == [("command", "text=ATH0"),
                                             ("reply", "command=ATH0 result=OK")],
                  "the page should begin with ATH0, answered OK", describe())
            check(caller.command("ATH0") == "OK", "ATH0 refused by the calling modem")
            screen = tmux.capture()
            check(screen.shows(19, 48, " 1  Call  Detected"),
                  "the call was counted more than once", screen)
            names = [n for _, n, _ in log_lines(log)]
            check(names.count("call") == 1, "more than one call line: %r" % names, describe())
            check(names.index("caller-id") < names.index("call")
                  < names.index("page-begin"), "the caller-id, call and page lines out of "
                  "order: %r" % names)

            os.kill(tmux.program_pid(), signal.SIGTERM)
            status = tmux.exit_status(30)
            check(status == 128 + signal.SIGTERM, "exit status %d after SIGTERM" % status)
            stty = tmux.stty_after().split()
            for mode in ("icanon", "echo", "isig", "icrnl", "opost"):
                check(mode in stty and "-" + mode not in stty,
                      "after the program the terminal lacks %s:\n%s" % (mode, tmux.stty_after()))
            check(tmux.capture().shows(23, 1, "╚"), "the frame's bottom border was written over",
                  tmux.capture())
            last = log_lines(log)[-1]
            check(last[1:] == ("exit", "status=143 why=signal signal=SIGTERM"),
                  "the log's last line: %r" % (last,))
        finally:
            if caller is not None:
                caller.close()
            if tmux is not None:
                tmux.close()
            shutil.rmtree(work, ignore_errors=True)


def main():
    why = skip_reason()
    if why:
        for case in (the_called_modem_reports_the_caller, the_program_logs_a_real_caller):
            print("ok %s (skipped: %s)" % (case.__name__, why))
        return
    run(the_called_modem_reports_the_caller, the_program_logs_a_real_caller)


if __name__ == "__main__":
    main()
