# e2e-timeout: 120
"""The simulated modem's kinds and its telephone line on their own: how a
classic and a soft modem answer a dial, the touch tones the pager really
hears, the pager or the line hanging up (NO CARRIER unasked), and calls
rung as a line rings them (test_modem_sim.py: the rest of the simulator)."""

import time

from cases import check, run
from test_modem_sim import Rig

CODE = "1115559876#"
OK, NO_CARRIER = b"OK", b"NO CARRIER"


def far_end(sim):
    """What reached the other end of the line, and what was lost on the way."""
    texts = [e.text for e in sim.events()]

    def after(prefix):
        return [t[len(prefix):] for t in texts if t.startswith(prefix)]
    return {"display": after("PAGER DISPLAY: "), "dialed": after("DIALED NUMBER: "),
            "lost": after("TONES LOST, SENT BEFORE PAGER ANSWERED: "),
            "never sent": after("TONES NEVER SENT, THE CALL ENDED: "),
            "hung up": after("PAGER HUNG UP") + after("LINE DROPPED")}


def lost_start_of_code(got, sim):
    """The code's first tones lost before the answer, the rest shown."""
    return (len(got["display"]) == 1 and len(got["lost"]) == 1 and got["lost"][0]
            and got["lost"][0] + got["display"][0] == CODE)


def whole_code(got, sim):
    return got["display"] == [CODE] and not got["lost"] and not got["hung up"]


def ok_before_answer(got, sim):
    held = sim.find("MODEM LINE HELD")
    answered = sim.find("MODEM CALL TO 5551234 ANSWERED BY THE PAGER")
    return held and answered and held[0].t < answered[0].t


def ok_at_answer_before_tones(got, sim):
    held = sim.find("MODEM LINE HELD")
    answered = sim.find("MODEM CALL TO 5551234 ANSWERED BY THE PAGER")
    shown = sim.find("PAGER DISPLAY: ")
    return (held and answered and shown and answered[0].t <= held[0].t < shown[0].t
            and held[0].t - answered[0].t < 0.1)


def classic_wait(got, sim):
    """The classic modem's OK: dial tone (S6, 2 s), seven digits of 0.2 s."""
    dialed = sim.find("CMD ATDT5551234;")
    held = sim.find("MODEM LINE HELD")
    return dialed and held and held[0].t - dialed[0].t >= 3.35


SOFT, CLASSIC = ["--modem", "soft"], ["--modem", "classic"]

# (what, simulator arguments, steps, checks of what reached the far end and
# of the transcript, each given both). A step is a command line and its final result, or
# (None, result): a result the modem sends unasked, or ("wait", event).
DIALS = [
    ("classic held: OK once the number is out, before the pager answers; the code's first "
     "tones lost", CLASSIC + ["--answer-time", "1"],
     [("ATDT5551234;", OK), ("ATDT" + CODE + ";", OK)],
     [lost_start_of_code, ok_before_answer, classic_wait]),
    ("classic one string: the pauses cover the answer", CLASSIC + ["--answer-time", "1"],
     [("ATS8=1", OK), ("ATDT5551234,,%s;" % CODE, OK)], [whole_code]),
    ("classic one string, too short a pause: the code's first tones lost",
     CLASSIC + ["--answer-time", "2"],
     [("ATS8=1", OK), ("ATDT5551234,%s;" % CODE, OK)], [lost_start_of_code]),
    ("soft held: OK at the answer, every tone heard", SOFT + ["--answer-time", "1"],
     [("ATDT5551234;", OK), ("ATDT" + CODE + ";", OK)], [whole_code]),
    ("soft one string: OK at the answer, the pauses and tones after it",
     SOFT + ["--answer-time", "0.5"],
     [("ATS8=1", OK), ("ATDT5551234,,%s;" % CODE, OK), ("wait", "PAGER DISPLAY: ")],
     [whole_code, ok_at_answer_before_tones]),
    ("the pager hangs up after answering: NO CARRIER unasked, the code then dials a stranger",
     SOFT + ["--answer-time", "0.3", "--pager-hang-up", "answer+0.5"],
     [("ATDT5551234;", OK), (None, NO_CARRIER), ("ATDT" + CODE + ";", OK)],
     [lambda got, sim: got["display"] == [] and got["dialed"] == ["1115559876"]
      and got["hung up"] == [", CALL TO 5551234 ENDED"]]),
    ("the pager hangs up after the code: NO CARRIER unasked, the code whole",
     CLASSIC + ["--answer-time", "0.3", "--pager-hang-up", "code+0.2"],
     [("ATS8=1", OK), ("ATDT5551234,%s;" % CODE, OK), (None, NO_CARRIER)],
     [lambda got, sim: got["display"] == [CODE] and got["hung up"]]),
    ("the line drops in a classic one string's pauses: NO CARRIER for OK, no tone sent",
     CLASSIC + ["--answer-time", "0.3", "--line-drop", "answer+1"],
     [("ATS8=1", OK), ("ATDT5551234,,,%s;" % CODE, NO_CARRIER)],
     [lambda got, sim: got["display"] == [] and got["never sent"] == [CODE]]),
    ("the pager hangs up in a soft modem's pauses: the rest of the string never sent",
     SOFT + ["--answer-time", "0.3", "--pager-hang-up", "answer+0.5"],
     [("ATS8=1", OK), ("ATDT5551234,,%s;" % CODE, OK), (None, NO_CARRIER)],
     [lambda got, sim: got["display"] == [] and got["never sent"] == [CODE]]),
    ("S6=0: a classic modem dials without waiting for dial tone, and the pager answer "
     "after its number", CLASSIC + ["--answer-time", "0.5"],
     [("ATS6=0", OK), ("ATDT5551234;", OK), ("wait", "MODEM CALL TO 5551234 ANSWERED"),
      ("ATDT" + CODE + ";", OK)],
     [whole_code, lambda got, sim: not classic_wait(got, sim)]),
]


def check_got(what, checks, got, sim):
    for c in checks:
        check(c(got, sim), "%s: %s fails; the far end got %r" % (what, c.__name__, got), sim.describe())


def dials_of_each_kind(build):
    for what, args, steps, checks in DIALS:
        with Rig(build, args) as r:
            r.line.result("ATE0")
            for cmd, want in steps:
                if cmd == "wait":
                    r.sim.wait_event(want, 15)
                    continue
                if cmd is None:
                    got = r.line.read_until(b"\r\n" + want + b"\r\n", 10)
                else:
                    got = r.line.result(cmd, want, timeout=20)
                check(got.endswith(b"\r\n" + want + b"\r\n") and got.count(b"\r\n") == 2,
                      "%s: %r answered %r" % (what, cmd, got), r.sim.describe())
            check_got(what, checks, far_end(r.sim), r.sim)


def rings_of(sim):
    return [e.t for e in sim.find("RING") if e.text == "RING"]


def calls_ring_as_a_line(build):
    """A call rings every cadence until its caller gives up, whatever the
    program sends; its caller ID report comes between its first two RINGs;
    calls asked for while one rings follow it after a quiet."""
    with Rig(build, ["--ring-cadence", "1", "--call-rings", "3"]) as r:
        r.line.result("ATE0")
        r.line.result("AT+VCID=1")
        r.sim.control("call")
        first = r.line.read_until(b"RING\r\n", 5)
        check(first == b"\r\nRING\r\n", "the call began with %r" % first)
        # Hanging up on hook stops no caller.
        got = r.line.result("ATH0")
        r.sim.wait_event("CALLER GAVE UP 5550000 SMITH JOHN", 10)
        got += r.line.read_for(0.3)
        check(got.count(b"RING\r\n") == 2 and b"NMBR = 5550000" in got
              and got.index(b"NAME = SMITH JOHN") < got.index(b"RING"),
              "after the first RING and ATH0 the modem sent %r: the report, then two RINGs"
              % got, r.sim.describe())
        rang = rings_of(r.sim)
        gaps = [b - a for a, b in zip(rang, rang[1:])]
        check(len(rang) == 3 and all(0.95 <= g < 2 for g in gaps), "rings at %r" % rang)
        report = r.sim.find("CALLER ID SENT")
        check(len(report) == 1 and rang[0] < report[0].t < rang[1],
              "the report between the first two rings", r.sim.describe())

        # A call from someone given, then two calls in a row.
        r.sim.control("call 2 5550123 DOE JANE")
        r.sim.control("two-calls")
        r.sim.wait_for(lambda: len(r.sim.find("CALLER GAVE UP")) == 4, 20, "three more calls")
        gave_up = [e.text for e in r.sim.find("CALLER GAVE UP")]
        check(gave_up[1:] == ["CALLER GAVE UP 5550123 DOE JANE",
                              "CALLER GAVE UP 5550000 SMITH JOHN", "CALLER GAVE UP 5550123"],
              "the calls: %r" % gave_up)
        rang = rings_of(r.sim)
        check(len(rang) == 3 + 2 + 3 + 3, "rings %r" % rang)
        gaps = [b - a for a, b in zip(rang, rang[1:])]
        quiet = [g for g in gaps if g > 1.5]
        check(len(quiet) == 3 and all(g >= 1.95 for g in quiet),
              "between the calls, twice the cadence of quiet: %r" % gaps)
        sent = [e.text for e in r.sim.find("CALLER ID SENT")]
        check(sent == ["CALLER ID SENT (formatted): " + c for c in
                       ("5550000 SMITH JOHN", "5550123 DOE JANE", "5550000 SMITH JOHN",
                        "5550123")], "one report per call: %r" % sent)
        for bad in ("call 0", "call x", "call 2 555-1 X", "pager-hang-up soon", "modem hard"):
            r.sim.control(bad)
        r.sim.wait_for(lambda: len(r.sim.find("CONTROL ERROR")) == 5, 20, "the bad commands")


def run_time_switches(build):
    """The modem's kind and the far end's hang-up changed while it runs."""
    with Rig(build, ["--answer-time", "0.3"]) as r:
        r.line.result("ATE0")
        for command in ("modem soft", "pager-hang-up answer+0.3"):
            r.sim.control(command)
        r.sim.wait_for(lambda: len(r.sim.find("CONTROL ")) == 2, 20, "the switches")
        started = time.monotonic()
        r.line.result("ATDT5551234;", timeout=5)
        # A classic modem's 2 s for dial tone and seven digits take 3.4 s.
        check(time.monotonic() - started < 3, "a soft modem waits for no dial tone")
        check(r.line.read_until(b"\r\nNO CARRIER\r\n", 5).endswith(b"NO CARRIER\r\n"),
              "the pager's hang-up")
        r.sim.control("pager-hang-up never")
        r.sim.wait_event("PAGER HANGS UP never", 20)
        r.line.result("ATDT5551234;", timeout=5)
        r.line.result("ATDT1#;", timeout=5)
        check(r.line.read_for(1.0) == b"", "the pager hung up after never")


if __name__ == "__main__":
    run(dials_of_each_kind, calls_ring_as_a_line, run_time_switches)
