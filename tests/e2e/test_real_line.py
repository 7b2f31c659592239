# e2e-timeout: 180
"""Call pages against a simulated line that rings and dials as a real one
does, with the classic and the soft modem, in held and one-string mode:

- a call rung as a line rings it (5 RINGs, 6 s apart, with caller ID) is
  paged once, and its own rings leave no missed call; a second call during
  its page leaves exactly one;
- a pager that hangs up in the return delay gets no code (nothing is
  dialed after it, nor to anyone else), the try is failed and tried again,
  and the next try reaches it.

The cases run at once, each with its own program, simulator and clock; the
program's clocks skip most of the pager delay and the retry's wait
(program_clock.py), while the rings and the dials keep real time."""

import os

from cases import check, run_at_once
from program_clock import SkippingClock
from scenario import AWAITING, COUNTING, STATUS_COL, STATUS_ROW, Session, skip_countdown
from test_settings_log import log_lines
from tmuxdrive import wait_until

CODE = "1115559876#"   # the call code, the return number, the end code
RETRY_DELAY = 30       # the shortest page-retry-delay
SECOND_CALLER = ("5550123", "DOE JANE")

MODEMS = {"classic": ["--modem", "classic"], "soft": ["--modem", "soft"]}
MODES = ("held", "one-string")


def settings_text(mode):
    return ("pager-number = 5551234\n"
            "pager-end-code = #\n"
            "return-number = 5559876\n"
            "alarm-1 = 23:59\n"
            "alarm-2 = 23:59\n"
            "return-delay = 04\n"
            "port = 1\n"
            "speed = 2400\n"
            "caller-id = on\n"
            "dial-mode = %s\n"
            "page-retries = 1\n"
            "page-retry-delay = %d\n" % (mode, RETRY_DELAY))


class Run:
    """One case's program on the simulated line, its log read as events."""

    def __init__(self, build, mode, sim_args):
        self.clock = SkippingClock()
        self.session = Session(build, sim_args=sim_args, clock=self.clock,
                               args=["-s", "talvex.conf", "-l", "talvex.log"])
        with open(os.path.join(self.session.dir, "talvex.conf"), "w") as f:
            f.write(settings_text(mode))
        self.log = os.path.join(self.session.dir, "talvex.log")

    def __enter__(self):
        self.clock.__enter__()
        self.s = self.session.__enter__()
        self.sim = self.s.sim
        return self

    def __exit__(self, *exc):
        self.session.__exit__(*exc)
        self.clock.__exit__(*exc)

    def logged(self, name=None):
        if not os.path.exists(self.log):
            return []
        return [(n, f) for _, n, f in log_lines(self.log) if name is None or n == name]

    def describe(self):
        text = open(self.log).read() if os.path.exists(self.log) else "(no log)"
        return "%s\nlog:\n%s" % (self.s.describe(), text)

    def wait_logged(self, name, timeout, count=1):
        return wait_until(lambda: self.logged(name)[count - 1:], timeout,
                          "%d %r line(s) in the log" % (count, name), describe=self.describe)

    def watching(self):
        self.s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 60)
        # Caller ID is on once the modem has taken its command.
        self.wait_logged("caller-id", 30)

    def far_end(self):
        texts = [e.text for e in self.sim.events()]
        return {"display": [t[15:] for t in texts if t.startswith("PAGER DISPLAY: ")],
                "strangers": [t for t in texts if t.startswith(("DIALED NUMBER", "TONES TO"))]}


def calls_paged_once(build, mode, sim_args):
    with Run(build, mode, sim_args) as r:
        r.watching()
        r.sim.call()
        r.s.tmux.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 30)
        first = r.sim.wait_call_over(45)
        # The second call, once the first has given up: 12 s of quiet after
        # its last ring, then two rings, all within the pager delay.
        r.sim.call(2, "%s %s" % SECOND_CALLER)
        r.sim.wait_call_over(45, after=first.t + 0.001)
        calls = r.logged("call")
        check(len(calls) == 1, "one call for the first caller's five rings: %r" % calls,
              r.describe())
        check(r.logged("page-begin") and not r.logged("page-end"),
              "the second call came during the page", r.describe())
        skip_countdown(r.s.tmux, r.clock, 8)
        r.wait_logged("page-end", 60)
        r.s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 30)
        ends = r.logged("page-end")
        check(len(ends) == 1 and "result=sent" in ends[0][1], "page-end %r" % ends, r.describe())
        got = r.far_end()
        check(got == {"display": [CODE], "strangers": []},
              "the pager should show %r once, nobody else be reached: %r" % (CODE, got),
              r.describe())
        missed = r.logged("missed-call")
        check(len(missed) == 1 and "caller=%s" % SECOND_CALLER[0] in missed[0][1],
              "exactly one missed-call, the second caller's: %r" % missed, r.describe())
        check(len(r.logged("page-begin")) == 1, "one page", r.describe())


def pager_hangs_up_in_the_return_delay(build, mode, sim_args):
    # The pager hangs up a second after answering: in the return delay of
    # 4 s (held mode: after the dial's OK; one string: in its pauses).
    with Run(build, mode, sim_args + ["--pager-hang-up", "answer+1"]) as r:
        r.watching()
        r.sim.call()
        r.s.tmux.wait_at(STATUS_ROW, STATUS_COL, COUNTING, 30)
        # A pager delay of 180 s outlasts any caller: the dial comes once
        # the call has given up, as it would without the skip.
        r.sim.wait_call_over(45)
        skip_countdown(r.s.tmux, r.clock, 5)
        retry = r.wait_logged("page-retry", 60)[0][1]
        hung_up = r.sim.find("PAGER HUNG UP")
        check(hung_up, "the pager did not hang up", r.describe())
        got = r.far_end()
        check(got == {"display": [], "strangers": []},
              "after the pager hung up nothing should reach anyone: %r" % (got,), r.describe())
        reason = [f for f in retry.split() if f.startswith("reason=")]
        check(reason in (["reason=carrier-lost"], ["reason=no-carrier"]),
              "the try failed for the lost call: page-retry %s" % retry, r.describe())
        # No command but hang-ups after the call was gone.
        after = [l.text for l in r.sim.sent_lines()
                 if l.cr_time is not None and l.start > hung_up[0].t]
        check(all(c == "ATH0" for c in after),
              "after the hang-up the program sent %r" % after, r.describe())
        # The next try reaches a pager that stays.
        r.sim.control("pager-hang-up never")
        r.sim.wait_event("PAGER HANGS UP never", 5)
        r.clock.skip(RETRY_DELAY - 3)
        ends = r.wait_logged("page-end", 60)
        check("result=sent" in ends[0][1] and "tries=2" in ends[0][1], "page-end %r" % ends,
              r.describe())
        got = r.far_end()
        check(got == {"display": [CODE], "strangers": []}, "the second try: %r" % got,
              r.describe())
        check(not r.logged("missed-call"), "a missed-call for the paged call's own rings",
              r.describe())


def cases():
    made = []
    for scenario in (calls_paged_once, pager_hangs_up_in_the_return_delay):
        for kind, sim_args in MODEMS.items():
            for mode in MODES:
                def case(build, scenario=scenario, mode=mode, sim_args=sim_args):
                    scenario(build, mode, sim_args)
                case.__name__ = "%s_%s_%s" % (scenario.__name__, kind, mode.replace("-", "_"))
                made.append(case)
    return made


if __name__ == "__main__":
    run_at_once(*cases())
