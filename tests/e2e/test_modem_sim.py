# e2e-timeout: 250
"""The simulated modem on its own: what the program relies on it for."""

import os
import select
import signal
import tempfile
import shutil
import time
import tty

from cases import check, run
from simdrive import ModemSim
from tmuxdrive import wait_until


class Line:
    """The program's side of the simulated serial line."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def write(self, data):
        os.write(self.fd, data if isinstance(data, bytes) else data.encode())

    def read_for(self, seconds, until_any=False, quiet=False):
        """What comes within `seconds`; with until_any, returns at the first
        bytes; with quiet, the time starts again after every read."""
        out, end = b"", time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return out
            try:
                out += os.read(self.fd, 4096)
            except OSError:
                return out
            if until_any:
                return out
            if quiet:
                end = time.monotonic() + seconds

    def read_until(self, want, timeout=5.0):
        out, end = b"", time.monotonic() + timeout
        while want not in out:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("waited %.1f s for %r, got %r" % (timeout, want, out))
            if select.select([self.fd], [], [], left)[0]:
                out += os.read(self.fd, 4096)
        return out

    def read_reply(self, settle=0.3, first=3.0):
        """What the modem sends in answer: everything until it has been quiet
        for `settle` seconds, once something came; nothing if nothing came
        within `first` seconds. A busy machine may delay the first byte well
        past the settle time, never the ones after it by that much."""
        out = self.read_for(first, until_any=True)
        return out + self.read_for(settle, quiet=True) if out else out

    def command(self, text, settle=0.3):
        self.write(text + "\r")
        return self.read_reply(settle)

    def result(self, text, want=b"OK", timeout=5.0):
        """Sends a command line and waits for its final result code."""
        self.write(text + "\r")
        return self.read_until(b"\r\n" + want + b"\r\n", timeout)

    def close(self):
        os.close(self.fd)


class Rig:
    def __init__(self, build, args=()):
        self.dir = tempfile.mkdtemp(prefix="talvex-sim-test-")
        self.sim = ModemSim(build, self.dir, list(args)).start()
        self.line = Line(self.sim.link)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.line.close()
        except OSError:
            pass
        self.sim.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def command_replies(build):
    # command sent -> reply expected, in this order, on one modem
    table = [
        ("ATZ", b"ATZ\r\r\nOK\r\n"),                      # echo is on after a reset
        ("ATS0=0 S7=255 V1 E0 Q0", b"ATS0=0 S7=255 V1 E0 Q0\r\r\nOK\r\n"),
        ("ATS7?", b"\r\n255\r\n\r\nOK\r\n"),              # echo now off
        ("ats0?s7?", b"\r\n000\r\n\r\n255\r\n\r\nOK\r\n"),
        ("AtE0V1Q0X1", b"\r\nOK\r\n"),
        ("AT", b"\r\nOK\r\n"),
        ("ATI", b"\r\nTALVEX MODEM SIMULATOR\r\n\r\nOK\r\n"),
        ("ATFOO", b"\r\nERROR\r\n"),
        ("ATS300=1", b"\r\nERROR\r\n"),
        ("ATE2", b"\r\nERROR\r\n"),
        ("ATH0", b"\r\nOK\r\n"),
        ("ATV0", b"0\r"),
        ("ATX9", b"4\r"),
        ("ATV1Q1", b""),
        ("ATQ0", b"\r\nOK\r\n"),
        ("noise without a prefix", b""),
        ("garbageATH0", b"\r\nOK\r\n"),
        ("ATZ", b"\r\nOK\r\n"),                         # sent while echo was off
        ("AT", b"AT\r\r\nOK\r\n"),                      # and on again after it
    ]
    with Rig(build) as r:
        for cmd, want in table:
            got = r.line.command(cmd)
            check(got == want, "%r answered %r, expected %r" % (cmd, got, want))


def line_editing(build):
    with Rig(build) as r:
        r.line.command("ATE0")
        # backspace takes back a character, LF is ignored
        got = r.line.command("ATX2\x081\n")
        check(got == b"\r\nOK\r\n", "ATX2<BS>1 gave %r" % got)
        check(r.sim.commands()[-1] == "ATX2\x081\n", "transcript keeps the raw line")
        r.line.write("\nATH0\r\n")
        got = r.line.read_reply()
        check(got == b"\r\nOK\r\n", "LF around a command gave %r" % got)
        # paced one character at a time, as the program sends
        for ch in "ATS0=0 S7=255":
            r.line.write(ch)
            time.sleep(0.02)
        r.line.write("\r")
        check(r.line.read_reply() == b"\r\nOK\r\n", "paced command not answered OK")
        check(r.sim.find("CMD ")[-1].text == "CMD ATS0=0 S7=255",
              "transcript lost the paced command", r.sim.find("CMD "))


def paging(build):
    # A soft modem answers the dial at the pager's answer: the tones that
    # follow it are all heard (test_modem_line.py: the classic modem).
    with Rig(build, ["--modem", "soft", "--dial-time", "0.5"]) as r:
        r.line.command("ATE0")
        started = time.monotonic()
        r.line.write("ATDT5551234;\r")
        reply = r.line.read_until(b"OK\r\n", 5)
        took = time.monotonic() - started
        check(reply == b"\r\nOK\r\n", "pager dial answered %r" % reply)
        check(took >= 0.5, "pager call answered after %.2f s, before the dial time" % took)
        check(r.line.command("ATX1") == b"\r\nOK\r\n", "ATX1 while the line is held")
        r.line.write("ATDT1115559876#;\r")
        check(r.line.read_until(b"OK\r\n", 5) == b"\r\nOK\r\n", "tones not answered OK")
        shown = [e.text for e in r.sim.find("PAGER DISPLAY: ")]
        check(shown == ["PAGER DISPLAY: 1115559876#"], "pager showed %r" % shown)
        check(r.line.command("ATH0") == b"\r\nOK\r\n", "hang up")
        # after hanging up, a dial is a new call again, not tones
        r.line.write("ATDT9995559876#;\r")
        r.line.read_until(b"OK\r\n", 5)
        check(len(r.sim.find("PAGER DISPLAY")) == 1, "a dial from on hook reached the pager")
        # a character during a call being placed aborts it
        r.line.command("ATH0")
        dials = len(r.sim.find("CMD ATDT5551234;"))
        r.line.write("ATDT5551234;\r")
        r.sim.wait_for(lambda: len(r.sim.find("CMD ATDT5551234;")) > dials, 3,
                       "the simulator to take the dial")
        r.line.write("A")
        check(r.line.read_until(b"NO CARRIER\r\n", 2) == b"\r\nNO CARRIER\r\n", "abort")


def far_end(sim):
    """What reached the other end of the line: pager displays, numbers
    dialed that are not the pager's, tones heard by those numbers."""
    texts = [e.text for e in sim.events()]
    def after(prefix):
        return [t[len(prefix):] for t in texts if t.startswith(prefix)]
    return {"display": after("PAGER DISPLAY: "), "dialed": after("DIALED NUMBER: "),
            "tones": after("TONES TO ")}


RECOVERY = "ATZ S0=0 S7=255 E0 V1 Q0"

# (what, simulator arguments, steps, what reached the far end). A step is a
# command line and its final result code, or ("control", command).
HELD_CALLS = [
    ("tones on a held pager call", [],
     [("ATDT5551234;", b"OK"), ("ATX1", b"OK"), ("ATDT1115559876#;", b"OK")],
     {"display": ["1115559876#"], "dialed": [], "tones": []}),
    ("code digits on a fresh line after ATZ", [],
     [("ATZ", b"OK"), ("ATDT1115559876#;", b"OK")],
     {"display": [], "dialed": ["1115559876"], "tones": []}),
    ("the recovery line ends a held pager call", [],
     [("ATDT5551234;", b"OK"), (RECOVERY, b"OK"), ("ATDT1115559876#;", b"OK")],
     {"display": [], "dialed": ["1115559876"], "tones": []}),
    ("ATH0 ends a held pager call", [],
     [("ATDT5551234;", b"OK"), ("ATH0", b"OK"), ("ATDT1115559876#;", b"OK")],
     {"display": [], "dialed": ["1115559876"], "tones": []}),
    ("AT&F ends a held pager call", [],
     [("ATDT5551234;", b"OK"), ("AT&F", b"OK"), ("ATDT1115559876#;", b"OK")],
     {"display": [], "dialed": ["1115559876"], "tones": []}),
    ("off hook by ATH1 is no call", [],
     [("ATH1", b"OK"), ("ATDT1115559876#;", b"OK")],
     {"display": [], "dialed": ["1115559876"], "tones": []}),
    ("tones on a held call to a stranger", [],
     [("ATDT5550000;", b"OK"), ("ATDT1115559876#;", b"OK")],
     {"display": [], "dialed": ["5550000"], "tones": ["5550000: 1115559876#"]}),
    ("one string to a stranger", ["--modem", "classic"],
     [("ATS8=1", b"OK"), ("ATDT5550000,,1115559876#;", b"OK")],
     {"display": [], "dialed": ["5550000"], "tones": ["5550000: 1115559876#"]}),
    ("a data call to the pager with tones", [],
     [("ATS8=1", b"OK"), ("ATDT5551234,1115559876#", b"NO CARRIER"),
      ("ATDT9#;", b"OK")],
     {"display": ["1115559876#"], "dialed": ["9"], "tones": []}),
    ("--pager-number moves the pager", ["--pager-number", "5550000"],
     [("ATDT5551234;", b"OK"), ("ATDT1#;", b"OK"), ("ATH0", b"OK"),
      ("ATDT5550000;", b"OK"), ("ATDT2#;", b"OK")],
     {"display": ["2#"], "dialed": ["5551234"], "tones": ["5551234: 1#"]}),
    ("pager-number moves the pager for the next calls", [],
     [("ATDT5551234;", b"OK"), ("control", "pager-number 5550000"), ("ATDT1#;", b"OK"),
      ("ATH0", b"OK"), ("ATDT5551234;", b"OK"), ("ATDT2#;", b"OK"), ("ATH0", b"OK"),
      ("ATDT5550000;", b"OK"), ("ATDT3#;", b"OK")],
     {"display": ["1#", "3#"], "dialed": ["5551234"], "tones": ["5551234: 2#"]}),
]


def held_calls(build):
    for what, args, steps, want in HELD_CALLS:
        with Rig(build, ["--modem", "soft", "--dial-time", "0.2"] + args) as r:
            r.line.result("ATE0")
            for cmd, reply in steps:
                if cmd == "control":
                    controls = len(r.sim.find("CONTROL "))
                    r.sim.control(reply)
                    r.sim.wait_for(lambda: len(r.sim.find("CONTROL ")) > controls, 3,
                                   "the control command %r" % reply)
                    continue
                got = r.line.result(cmd, reply, timeout=15)
                # The reply is only the result code (after the echo, if on).
                check(got.endswith(b"\r\n" + reply + b"\r\n") and
                      got.count(b"\r\n") == 2, "%s: %r answered %r" % (what, cmd, got))
            got = far_end(r.sim)
            check(got == want, "%s: the far end got %r, expected %r" % (what, got, want),
                  r.sim.describe())
            check(not r.sim.find("CONTROL ERROR"), "%s: control refused" % what,
                  r.sim.describe())


def bad_pager_number_refused(build):
    with Rig(build, ["--modem", "soft", "--dial-time", "0.2"]) as r:
        r.line.result("ATE0")
        bad = ("pager-number 555x", "pager-number", "pager-number 1 2",
               "pager-number 123456789012345678901")
        for n, command in enumerate(bad, 1):
            r.sim.control(command)
            r.sim.wait_for(lambda: len(r.sim.find("CONTROL ERROR")) == n, 3,
                           "%r to be refused" % command)
        r.line.result("ATDT5551234;")
        r.line.result("ATDT1#;")
        check(far_end(r.sim)["display"] == ["1#"], "a refused number moved the pager",
              r.sim.describe())


def line_loss_ends_held_call(build):
    for loss in ("close", "vanish 1"):
        with Rig(build, ["--dial-time", "0.2"]) as r:
            r.line.result("ATE0")
            r.line.result("ATDT5551234;")
            if loss == "close":
                r.line.close()
                r.sim.wait_event("LINE READY", 3)
            else:
                r.sim.control(loss)
                r.sim.wait_event("LINE VANISHED", 3)
                r.line.close()
                r.sim.wait_event("LINE BACK", 5)
            ended = r.sim.find("MODEM ON HOOK")
            check(len(ended) == 1 and ended[0].text.endswith("CALL TO 5551234 ENDED"),
                  "%s: the held call did not end" % loss, r.sim.describe())
            r.line = Line(r.sim.link)
            r.line.result("ATDT1115559876#;")
            got = far_end(r.sim)
            check(got == {"display": [], "dialed": ["1115559876"], "tones": []},
                  "%s: after the loss the far end got %r" % (loss, got), r.sim.describe())


def one_string_dial(build):
    with Rig(build, ["--dial-time", "0.3"]) as r:
        r.line.result("ATE0")
        check(r.line.result("ATS8?") == b"\r\n002\r\n\r\nOK\r\n", "S8 is not 2 s")
        started = time.monotonic()
        reply = r.line.result("ATDT5551234,,,1115559876#;", timeout=15)
        took = time.monotonic() - started
        check(reply == b"\r\nOK\r\n", "the one-string dial answered %r" % reply)
        # dial time, three pauses of S8 = 2 s, eleven tones of 0.1 s
        check(took >= 0.3 + 3 * 2 + 1.0, "OK came %.2f s after the dial, before its end" % took)
        # The simulator records what happened before it sends the reply, so
        # the display is in the transcript by the time OK is read.
        answered = r.sim.find("MODEM CALL TO 5551234 ANSWERED")
        display = r.sim.find("PAGER DISPLAY: ")
        check(len(answered) == 1 and [e.text for e in display] == ["PAGER DISPLAY: 1115559876#"],
              "answer and display by the time of OK", r.sim.describe())
        check(display[0].t - answered[0].t >= 3 * 2 + 1.0,
              "the tones were shown %.2f s after the answer, before the pauses and tones"
              % (display[0].t - answered[0].t))
        check(not r.sim.find("DIALED NUMBER"), "the pager's number was a stranger's")
        # the line is held to the pager
        r.line.result("ATDT2#;")
        check(far_end(r.sim)["display"] == ["1115559876#", "2#"], "the held line",
              r.sim.describe())


def misbehaviours(build):
    with Rig(build, ["--modem", "soft", "--dial-time", "0.2"]) as r:
        r.line.command("ATE0")
        cases = [
            ("no-carrier", "ATDT5551234;", b"\r\nNO CARRIER\r\n"),
            ("no-dialtone", "ATDT5551234;", b"\r\nNO DIALTONE\r\n"),
            ("lowercase", "AT", b"\r\nok\r\n"),
            ("numeric", "AT", b"0\r"),
            ("numeric", "ATFOO", b"4\r"),
            ("silent", "AT", b""),
            ("silent", "ATDT5551234;", b""),
        ]
        def switch(*commands):
            done = len(r.sim.find("CONTROL "))
            for c in commands:
                r.sim.control(c)
            r.sim.wait_for(lambda: len(r.sim.find("CONTROL ")) >= done + len(commands), 3,
                           "the simulator to take %r" % (commands,))
        for quirk, cmd, want in cases:
            switch("normal", quirk)
            got = r.line.command(cmd, settle=1.0)
            check(got == want, "%s: %r answered %r, expected %r" % (quirk, cmd, got, want))
            r.line.command("ATH0")
        switch("normal")
        check(r.line.command("AT") == b"\r\nOK\r\n", "normal restores OK")
        r.sim.control("eof")
        check(r.line.read_reply() == b"\x1a", "eof sends one byte 26")
        r.sim.control("flood 100")
        junk = r.line.read_reply(0.5)
        check(len(junk) == 100, "flood 100 sent %d bytes" % len(junk))
        for word in (b"OK", b"RING", b"NO CARRIER", b"\x1a"):
            check(word not in junk, "flood contains %r" % word)


def rings(build):
    with Rig(build, ["--ring-at", "0.8"]) as r:
        r.line.command("ATE0")
        check(b"\r\nRING" in r.line.read_until(b"RING", 3), "--ring-at ring")
        r.sim.ring()
        check(b"\r\nRING\r\n" in r.line.read_reply(), "control ring")
        os.kill(r.sim.proc.pid, signal.SIGUSR1)
        check(b"\r\nRING\r\n" in r.line.read_reply(), "SIGUSR1 ring")
        r.line.command("ATV0")
        r.sim.ring()
        check(r.line.read_reply() == b"2\r", "numeric ring")
        # a modem set to answer reports the failed answer after S0 rings
        # (the second ring of the call comes 5 s after the first)
        r.line.command("ATV1S0=2S1=0")
        r.sim.control("ring 2")
        got = r.line.read_until(b"NO CARRIER\r\n", 15)
        check(got == b"\r\nRING\r\n\r\nRING\r\n\r\nNO CARRIER\r\n", "S0=2 answered %r" % got)
        # off hook, an incoming call does not ring: once the simulator has
        # said so, the reply to an AT is all there is to read
        r.line.command("ATH1")
        r.sim.ring()
        r.sim.wait_event("RING NOT REPORTED: THE MODEM IS OFF HOOK", 3)
        got = r.line.command("AT")
        check(got == b"\r\nOK\r\n", "ring while off hook: %r" % got)
    with Rig(build, ["--ring-every", "0.4"]) as r:
        rings = r.sim.wait_for(lambda: r.sim.find("RING")[2:], 5, "three rings")
        check(rings[0].t <= 1.5, "--ring-every 0.4 rang the third time %.2f s after the start"
              % rings[0].t)


def caller_id_stamps():
    """The date and time a report sent now may carry, in the two forms."""
    stamps = []
    for t in (time.localtime(), time.localtime(time.time() + 60)):
        stamps.append({"mmdd": time.strftime("%m%d", t), "hhmm": time.strftime("%H%M", t),
                       "md": time.strftime("%m-%d", t), "hm": time.strftime("%H:%M", t)})
    return stamps


def ring_output(r, ok=b"OK"):
    """Rings once and returns all the ring sent: up to the OK of an AT sent
    once the simulator has recorded the ring."""
    rings = len(r.sim.find("RING"))
    r.sim.ring()
    r.sim.wait_for(lambda: len(r.sim.find("RING")) > rings, 3, "the ring")
    return r.line.result("AT", ok)[:-len(b"\r\n" + ok + b"\r\n")]


FORMATTED = ("\r\nRING\r\n\r\nDATE = {mmdd}\r\nTIME = {hhmm}\r\n"
             "NMBR = 5550000\r\nNAME = SMITH JOHN\r\n")

# (dialect, command switching reports on, control commands before the ring,
# what the ring sends, what the transcript says was sent)
CALLER_ID_DIALECTS = [
    ("formatted", "AT+VCID=1", [], FORMATTED,
     "CALLER ID SENT (formatted): 5550000 SMITH JOHN"),
    ("formatted", "AT#CID=1", ["caller 5550123"],
     "\r\nRING\r\n\r\nDATE = {mmdd}\r\nTIME = {hhmm}\r\nNMBR = 5550123\r\n",
     "CALLER ID SENT (formatted): 5550123"),
    ("formatted", "AT%CCID=1", ["caller private"],
     "\r\nRING\r\n\r\nDATE = {mmdd}\r\nTIME = {hhmm}\r\nNMBR = P\r\nNAME = P\r\n",
     "CALLER ID SENT (formatted): PRIVATE"),
    ("formatted", "at+vcid=1", ["lowercase on"], FORMATTED.lower(),
     "CALLER ID SENT (formatted): 5550000 SMITH JOHN"),
    ("formatted", "AT+VCID=1", ["caller none"], "\r\nRING\r\n",
     "CALLER ID NOT SENT: NONE ON THIS CALL"),
    ("compact", "AT+VCID=1", [],
     "\r\nDATE={mmdd}\r\nTIME={hhmm}\r\nNAME=SMITH JOHN\r\nNMBR=5550000\r\n\r\nRING\r\n",
     "CALLER ID SENT (compact): 5550000 SMITH JOHN"),
    ("compact", "AT#CID=1", ["caller out-of-area"],
     "\r\nDATE={mmdd}\r\nTIME={hhmm}\r\nNAME=O\r\nNMBR=O\r\n\r\nRING\r\n",
     "CALLER ID SENT (compact): OUT OF AREA"),
    ("named", "AT+VCID=1", ["caller 5559876  DOE  JANE"],
     "\r\nRING\r\n\r\nTIME: {md} {hm}\r\nCALLER NUMBER: 5559876\r\n"
     "CALLER NAME: DOE  JANE\r\n",
     "CALLER ID SENT (named): 5559876 DOE  JANE"),
    ("named", "AT%CCID=1", ["caller private"],
     "\r\nRING\r\n\r\nTIME: {md} {hm}\r\nREASON FOR NO CALLER NUMBER: P\r\n"
     "REASON FOR NO CALLER NAME: P\r\n",
     "CALLER ID SENT (named): PRIVATE"),
]


def caller_id_dialects(build):
    for dialect, switch_on, controls, sent, note in CALLER_ID_DIALECTS:
        what = "%s, %s, %s" % (dialect, switch_on, controls)
        args = [] if dialect == "formatted" else ["--caller-id-dialect", dialect]
        with Rig(build, args) as r:
            r.line.result("ATE0")
            check(r.line.result(switch_on) == b"\r\nOK\r\n", "%s: not OK" % what)
            for n, command in enumerate(controls, 1):
                r.sim.control(command)
                r.sim.wait_for(lambda: len(r.sim.find("CONTROL ")) == n, 3, command)
            ok = b"ok" if "lowercase on" in controls else b"OK"
            stamps = caller_id_stamps()
            got = ring_output(r, ok)
            wants = [sent.format(**stamp).encode() for stamp in stamps]
            check(got in wants, "%s: the ring sent %r, expected %r" % (what, got, wants[0]))
            notes = [e.text for e in r.sim.find("CALLER ID ")]
            check(notes[-1:] == [note] and not r.sim.find("CONTROL ERROR"),
                  "%s: transcript notes %r" % (what, notes), r.sim.describe())
            # Later rings of the same call carry no report.
            check(ring_output(r, ok) == (b"\r\nRING\r\n" if ok == b"OK" else b"\r\nring\r\n"),
                  "%s: a second ring" % what)


# (what, simulator arguments, command lines and their results before the
# ring, whether the ring comes with a report)
CALLER_ID_SWITCHING = [
    ("off until switched on", [], [], False),
    ("ATZ switches it off", [], [("AT+VCID=1", b"OK"), ("ATZ", b"OK"), ("ATE0", b"OK")], False),
    ("Z within a longer line", [], [("AT#CID=1", b"OK"), ("ATE0Z", b"OK"), ("ATE0", b"OK")],
     False),
    ("AT&F switches it off", [], [("AT%CCID=1", b"OK"), ("AT&F", b"OK"), ("ATE0", b"OK")], False),
    ("=0 switches it off", [], [("AT+VCID=1", b"OK"), ("AT+VCID=0", b"OK")], False),
    ("on again after a reset", [],
     [("AT+VCID=1", b"OK"), ("ATZ", b"OK"), ("ATE0", b"OK"), ("AT+VCID=1", b"OK")], True),
    ("in one line with other commands", [], [("ATZ+VCID=1;E0V1", b"OK")], True),
    ("values other than 0 and 1 are errors", [],
     [("AT+VCID=2", b"ERROR"), ("AT+VCID", b"ERROR"), ("AT+VCID?", b"ERROR"),
      ("AT#CIDX=1", b"ERROR"), ("AT+CID=1", b"ERROR")], False),
    ("a modem without caller ID", ["--caller-id-dialect", "none"],
     [("AT+VCID=1", b"ERROR"), ("AT#CID=1", b"ERROR"), ("AT%CCID=1", b"ERROR"),
      ("AT+VCID=0", b"ERROR")], False),
]


def caller_id_switching(build):
    for what, args, steps, reported in CALLER_ID_SWITCHING:
        with Rig(build, args) as r:
            r.line.result("ATE0")
            for cmd, reply in steps:
                got = r.line.result(cmd, reply, timeout=15)
                check(got.endswith(b"\r\n" + reply + b"\r\n") and got.count(b"\r\n") == 2,
                      "%s: %r answered %r" % (what, cmd, got))
            got = ring_output(r)
            check((got != b"\r\nRING\r\n") == reported and got.startswith(b"\r\nRING\r\n"),
                  "%s: the ring sent %r" % (what, got), r.sim.describe())
            notes = [e.text for e in r.sim.find("CALLER ID ")
                     if not e.text.startswith("CALLER ID REPORTS ")]
            if "none" in args:
                want = []
            elif reported:
                want = ["CALLER ID SENT (formatted): 5550000 SMITH JOHN"]
            else:
                want = ["CALLER ID NOT SENT (REPORTS OFF): 5550000 SMITH JOHN"]
            check(notes == want, "%s: transcript notes %r" % (what, notes))


def caller_id_call_and_callers(build):
    with Rig(build) as r:
        r.line.result("ATE0")
        r.line.result("AT+VCID=1")
        # One call ringing twice: the report after the first RING only, the
        # second RING 5 s after the first.
        r.sim.control("ring 2")
        got = r.line.read_until(b"NAME = SMITH JOHN\r\n", 3)
        check(got.startswith(b"\r\nRING\r\n\r\nDATE = "), "ring 2 began with %r" % got)
        check(r.line.read_until(b"RING\r\n", 15) == b"\r\nRING\r\n", "the second ring")
        rang = [e.t for e in r.sim.find("RING")]
        check(len(rang) == 2 and 4.99 <= rang[1] - rang[0] < 8,
              "the rings of ring 2 came at %r" % rang)
        check(len(r.sim.find("CALLER ID SENT")) == 1, "one report for one call")
        # caller next goes round the sample callers; bad callers are refused
        for _ in range(6):
            r.sim.control("caller next")
        bad = ("caller", "caller 555-0000 SMITH", "caller private SMITH", "caller none x",
               "caller 5550000 SM\x01ITH")
        for command in bad:
            r.sim.control(command)
        r.sim.wait_for(lambda: len(r.sim.find("CONTROL ERROR")) == len(bad), 3,
                       "the bad callers to be refused")
        shown = [e.text for e in r.sim.find("CALLER NOW ")]
        check(shown == ["CALLER NOW 5550123", "CALLER NOW PRIVATE", "CALLER NOW OUT OF AREA",
                        "CALLER NOW 5559876 DOE JANE", "CALLER NOW NONE",
                        "CALLER NOW 5550000 SMITH JOHN"], "caller next showed %r" % shown)


def line_close_and_vanish(build):
    with Rig(build) as r:
        r.line.command("ATE0")
        r.line.write(b"\x1a")
        r.line.close()
        r.sim.wait_event("LINE CLOSED", 3)
        # the same path offers a fresh line
        wait_until(lambda: r.sim.find("LINE READY"), 3, "a fresh line")
        r.line = Line(r.sim.link)
        got = r.line.command("AT")
        check(got == b"\r\nOK\r\n", "reopened line answered %r (settings kept, as on DTR drop)"
              % got)
        events = [e.kind for e in r.sim.events() if e.kind in ("LINE", "RX")]
        check("LINE" in events, "no LINE events")
        rx26 = [e for e in r.sim.events() if e.text == "RX <26>"]
        closed = r.sim.find("LINE CLOSED")[0]
        check(rx26 and rx26[0].t <= closed.t, "byte 26 not recorded before LINE CLOSED")
        # vanish: link gone, then back with a modem just switched on (E1)
        r.sim.control("vanish 1")
        wait_until(lambda: not os.path.lexists(r.sim.link), 2, "the link to go")
        r.line.close()
        wait_until(lambda: os.path.islink(r.sim.link), 3, "the link to come back")
        r.line = Line(r.sim.link)
        got = r.line.command("AT")
        check(got == b"AT\r\r\nOK\r\n", "after vanish answered %r" % got)
        r.sim.control("quit")
        check(r.sim.proc.wait(5) == 0, "quit exit status")
        check(not os.path.lexists(r.sim.link), "link left behind after quit")
    with Rig(build, ["--exit-on-close"]) as r:
        r.line.close()
        check(r.sim.proc.wait(5) == 0, "--exit-on-close did not exit 0")
        check(not os.path.lexists(r.sim.link), "link left behind")


def idle_is_asleep(build):
    with Rig(build) as r:
        def ticks():
            with open("/proc/%d/stat" % r.sim.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])
        # Two seconds of nothing to do: a simulator that woke even every ten
        # milliseconds would use more than two ticks (20 ms) in them.
        before = ticks()
        time.sleep(2)
        check(ticks() - before <= 2, "the idle simulator used %d ticks in 2 s"
              % (ticks() - before))


def transcript_pacing_record(build):
    with Rig(build) as r:
        # Written half a second apart: each byte keeps a time of its own,
        # even if a busy machine delays one read by a good part of that.
        for ch in "ATZ":
            r.line.write(ch)
            time.sleep(0.5)
        r.line.write("\r")
        r.line.read_until(b"OK\r\n")
        lines = r.sim.sent_lines()
        check([l.text for l in lines] == ["ATZ"], "sent lines %r" % lines)
        gaps = [b - a for a, b in zip(lines[0].times, lines[0].times[1:])]
        check(all(g > 0.2 for g in gaps), "per-byte timestamps %r" % lines[0].times)


def help_text(build):
    import subprocess
    out = subprocess.run([os.path.join(build, "talvex-modem-sim"), "--help"],
                         stdout=subprocess.PIPE, text=True, timeout=5)
    check(out.returncode == 0, "--help exit status %d" % out.returncode)
    for word in ("--link", "--transcript", "--control", "--ring-every", "--ring-at",
                 "--dial-time", "--exit-on-close", "silent", "no-carrier", "no-dialtone",
                 "lowercase", "numeric", "eof", "flood", "vanish", "PAGER DISPLAY",
                 "--pager-number", "pager-number", "DIALED NUMBER", "5551234",
                 "--caller-id-dialect", "formatted", "compact", "named", "AT+VCID=1",
                 "AT#CID=1", "AT%CCID=1", "caller NUMBER", "caller private", "out-of-area",
                 "caller next", "CALLER ID SENT", "--modem", "classic", "soft",
                 "--answer-time", "--pager-hang-up", "--line-drop", "--ring-cadence",
                 "--call-rings", "call [N", "two-calls", "PAGER HUNG UP", "TONES LOST"):
        check(word in out.stdout, "--help does not mention %s" % word)
    for args in (["--link"], ["--link", "x", "--pager-number", "555-1234"],
                 ["--link", "x", "--pager-number", ""],
                 ["--link", "x", "--caller-id-dialect", "fancy"],
                 ["--link", "x", "--caller-id-dialect"], ["--link", "x", "--modem", "hard"],
                 ["--link", "x", "--pager-hang-up", "later"],
                 ["--link", "x", "--line-drop", "answer+x"],
                 ["--link", "x", "--call-rings", "0"], ["--link", "x", "--ring-cadence", "0"]):
        bad = subprocess.run([os.path.join(build, "talvex-modem-sim")] + args,
                             stderr=subprocess.PIPE, text=True, timeout=5)
        check(bad.returncode == 2, "%r should exit 2, not %d" % (args, bad.returncode))


if __name__ == "__main__":
    run(command_replies, line_editing, paging, held_calls, bad_pager_number_refused,
        line_loss_ends_held_call, one_string_dial, misbehaviours, rings,
        caller_id_dialects, caller_id_switching, caller_id_call_and_callers,
        line_close_and_vanish, idle_is_asleep, transcript_pacing_record, help_text)
