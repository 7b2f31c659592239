"""A page through a real modem, read at the far end: the program's modem is
an iaxmodem instance whose calls go to an IAX2 far end of the test's own
(iax_peer.py), which answers after a ring time and records the DTMF digits
the modem sends. The program makes one test page (--test-page: the modem
set up, a call page at once, without the pager delay) in one dial string
(dial-mode = one-string, modem-init = AT+FCLASS=1): the far end must have
been called at the pager's number once and have received exactly the call
code, the return number and the end code, the log must say the page was
sent, and the program's modem must still be running after the program's
hang-ups (iaxmodem has crashed on a
hang-up that came while it was still to send the digits).

The first case drives the modem by hand with the same kind of dial string,
so that a fault of the wiring shows apart from one of the program.

Both run in a network namespace of their own (softmodems.py): the
test needs root, unshare, ip and iaxmodem, and says it was skipped and why
without them.
"""
# e2e-timeout: 150

import os
import shutil
import subprocess
import sys
import tempfile
import time

from cases import check, run
from iax_peer import read_events
from scenario import program_path
from softmodems import Line, SoftModems, modem, skip_reason
from test_settings_log import log_lines
from tmuxdrive import wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
PEER_PORT = 4569
RING_TIME = 2.0            # seconds from the far end's RINGING to its ANSWER
PAGER = "5551234"
CODE = "111" + "5559876" + "#"    # the call code, the return number, the end code
RETURN_DELAY = 4           # seconds
PAUSES = RETURN_DELAY // 2  # the dial string's commas, 2 s each
WATCHED = modem("watched", 4571, PEER_PORT, "Watch Desk", "5550199")
LONGEST_COMMA = 5          # seconds: iaxmodem's S8 after ATZ
FAR_END_EVENTS = "far-end.events"


def network():
    """The program's modem and the far end its calls reach; the far end's
    events in FAR_END_EVENTS in the namespace's folder."""
    peer = [sys.executable, os.path.join(HERE, "iax_peer.py"), "--port", str(PEER_PORT),
            "--events", FAR_END_EVENTS, "--ring-time", str(RING_TIME)]
    return SoftModems([WATCHED], [("far-end", peer, "listening on")])


class FarEnd:
    """What the far end has recorded, read from its events file."""

    def __init__(self, net):
        self.path = os.path.join(net.dir, FAR_END_EVENTS)

    def events(self, name=None):
        return [e for e in read_events(self.path) if name is None or e["event"] == name]

    def digits(self):
        return "".join(e["digit"] for e in self.events("dtmf"))

    def ended(self):
        return bool(self.events("hangup"))

    def figures(self):
        """The far end's view of its one call, in seconds, as a note."""
        answer = self.events("answer")
        dtmf = self.events("dtmf")
        hangup = self.events("hangup")
        parts = ["digits %r" % self.digits()]
        if answer and dtmf:
            parts.append("first digit %.3f s after ANSWER" % (dtmf[0]["t"] - answer[0]["t"]))
            gaps = [b["t"] - a["t"] for a, b in zip(dtmf, dtmf[1:])]
            if gaps:
                parts.append("digits %.2f-%.2f ms apart" % (min(gaps) * 1e3, max(gaps) * 1e3))
        if answer and hangup:
            parts.append("hang-up %.3f s after ANSWER" % (hangup[0]["t"] - answer[0]["t"]))
        if dtmf and hangup:
            parts.append("%.3f s after the last digit" % (hangup[0]["t"] - dtmf[-1]["t"]))
        return ", ".join(parts)

    def check_one_page(self, describe):
        """One call, placed at the pager's number, answered, given the whole
        code, ended by the modem once the code was through."""
        news = self.events("new")
        check(len(news) == 1, "the far end was called %d times, not once: %r"
              % (len(news), news), describe())
        check(news[0]["called"] == PAGER, "the far end was called at %r, not at the pager's "
              "number %r" % (news[0]["called"], PAGER), describe())
        check(self.digits() == CODE, "the far end received %r as DTMF; it should have "
              "received %r" % (self.digits(), CODE), describe())
        hangup = self.events("hangup")
        check(hangup and hangup[0]["by"] == "modem", "the call should end with the modem's "
              "hang-up: %r" % hangup, describe())
        check(hangup[0]["t"] > self.events("dtmf")[-1]["t"],
              "the modem hung up before the last digit", describe())


def wait_for_moment(moment):
    """Waits until the monotonic clock reads moment: for something that
    would have happened by then, when nothing shows that it did not."""
    wait_until(lambda: time.monotonic() >= moment, moment - time.monotonic() + 5,
               "the clock to reach %.1f" % moment)


def check_still_running(net, line):
    """The program's modem still runs and answers AT."""
    check(net.alive("watched"), "the program's modem is no longer running", net.describe())
    check(line.command("AT") == "OK", "the program's modem does not answer AT", net.describe())
    check(net.alive("watched"), "the program's modem ended after AT", net.describe())


# --- the cases -----------------------------------------------------------------

def the_modem_sends_the_code_to_the_far_end(build):
    """The wiring on its own: a one-string dial typed at the modem."""
    with network() as net:
        far = FarEnd(net)
        line = Line(net.device("watched"), "watched")
        try:
            for command in ("ATZ", "AT+FCLASS=1", "ATS8=2"):
                check(line.command(command) == "OK", "%s refused by the modem" % command)
            mark = len(line.read())
            line.send("ATDT%s%s%s;\r" % (PAGER, "," * PAUSES, CODE))
            wait_until(lambda: "OK" in line.lines(mark), 20, "the dial's OK", interval=0.002,
                       describe=lambda: "modem sent %r\n%s" % (line.text[mark:], net.describe()))
            said_ok = time.monotonic()
            wait_until(lambda: len(far.digits()) >= len(CODE), 20, "the digits at the far end",
                       describe=lambda: "%r\n%s" % (far.events(), net.describe()))
            answered = far.events("answer")[0]["t"]
            check(line.command("ATH0") == "OK", "ATH0 refused by the modem")
            wait_until(far.ended, 10, "the far end to see the hang-up",
                       describe=lambda: "%r\n%s" % (far.events(), net.describe()))
            far.check_one_page(lambda: "%r\n%s" % (far.events(), net.describe()))
            print("note: by hand, S8=2, %d commas: OK %.1f ms after ANSWER; %s"
                  % (PAUSES, (said_ok - answered) * 1e3, far.figures()))
            check_still_running(net, line)
        finally:
            line.close()


def settings_text(alarm):
    return ("pager-number = %s\n"
            "pager-end-code = #\n"
            "return-number = 5559876\n"
            "alarm-1 = %s\n"
            "alarm-2 = %s\n"
            "return-delay = %02d\n"
            "port = 1\n"
            "speed = 2400\n"
            "dial-mode = one-string\n"
            "modem-init = AT+FCLASS=1\n" % (PAGER, alarm, alarm, RETURN_DELAY))


def make_page(build, work, net, describe):
    """The program makes one test page (--test-page: the modem set up, one
    call page at once, without the pager delay) on the watched modem from
    the settings file in work, logging to work/talvex.log; returns once it
    has ended with status 0."""
    with open(os.path.join(work, "talvex.conf"), "w") as f:
        f.write(settings_text("23:59"))
    proc = subprocess.run([program_path(build), "--test-page", "-s", "talvex.conf", "-l", "talvex.log"],
                          cwd=work, env=dict(os.environ, TALVEX_COM1=net.device("watched")),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    check(proc.returncode == 0, "--test-page ended with status %d\nstdout:\n%s\nstderr:\n%s"
          % (proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")),
          describe())


def the_program_pages_through_a_real_modem(build):
    with network() as net:
        far = FarEnd(net)
        work = tempfile.mkdtemp(prefix="talvex-e2e-")
        log = os.path.join(work, "talvex.log")

        def describe():
            text = open(log).read() if os.path.exists(log) else "(no log)"
            return "log:\n%s\nfar end: %r\nthe program's modem %s\n%s" % (
                text, far.events(), "runs" if net.alive("watched") else "has ended",
                net.describe())
        try:
            make_page(build, work, net, describe)
            wait_until(far.ended, 10, "the far end to see the hang-up", describe=describe)
            answers = far.events("answer")
            check(answers, "the far end never answered", describe())
            if far.digits() != CODE:
                # Digits cut by a hang-up crash iaxmodem once it comes to
                # send them, after the commas however long they last: the
                # failure waits for that moment, so that it tells both.
                wait_for_moment(answers[0]["t"] + PAUSES * LONGEST_COMMA + 2)
            commands = [f for _, n, f in log_lines(log) if n == "command"]
            print("note: through the program: %s; the program's commands: %s"
                  % (far.figures(), " | ".join(commands)))
            far.check_one_page(describe)
            ends = [f for _, n, f in log_lines(log) if n == "page-end"]
            check(len(ends) == 1, "page-end lines: %r" % ends, describe())
            check("result=sent" in ends[0].split(), "the page ended %r" % ends[0], describe())
            line = Line(net.device("watched"), "watched")
            try:
                check_still_running(net, line)
            finally:
                line.close()
        finally:
            shutil.rmtree(work, ignore_errors=True)


def main():
    why = skip_reason()
    cases = (the_modem_sends_the_code_to_the_far_end, the_program_pages_through_a_real_modem)
    if why:
        for case in cases:
            print("ok %s (skipped: %s)" % (case.__name__, why))
        return
    run(*cases)


if __name__ == "__main__":
    main()
