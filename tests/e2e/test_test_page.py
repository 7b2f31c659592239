"""--test-page, as a user runs it from a shell once the settings file is
written: the modem set up, one call page made at once (no pager delay),
each step on standard output and in the log; status 0 when the page was
sent, 1 when its dial failed (with no code sent on that line), the
modem did not answer its set-up OK (no page made) or the device cannot be
opened, the reason on stderr."""
# e2e-timeout: 180

import os
import subprocess
import tempfile
import time

from cases import check, run
from scenario import program_path
from test_cli import GOOD


def run_test_page(build, args, cwd, timeout=90):
    """--test-page as a user runs it from a shell: (status, stdout lines, stderr)."""
    proc = subprocess.run([program_path(build), "--test-page"] + args, stdin=subprocess.DEVNULL,
                          capture_output=True, cwd=cwd, timeout=timeout)
    return proc.returncode, proc.stdout.decode().splitlines(), proc.stderr.decode()


def test_page_sent_and_failed(build):
    """--test-page: the modem set up, one call page at once (no pager
    delay), each step on stdout and in the log; 0 when it was sent. A pager
    dial answered NO CARRIER ends the try with one ATH0 and no code (the
    modem would dial it as a telephone number), and the status is 1."""
    from simdrive import ModemSim
    with tempfile.TemporaryDirectory() as d:
        conf = os.path.join(d, "settings.conf")
        with open(conf, "w") as f:
            f.write(GOOD)
        sim = ModemSim(build, d)
        sim.start()
        try:
            started = time.monotonic()
            status, out, err = run_test_page(build, ["-s", conf, "-d", sim.link, "-l", "t.log"], d)
            took = time.monotonic() - started
            check((status, err) == (0, ""), "a page that is sent: %d %r\n%s" % (status, err, "\n".join(out)))
            check("page-begin for=test" in out and "page-end for=test result=sent" in out,
                  "the steps said:\n" + "\n".join(out))
            check(sim.commands() == ["ATZ", "ATS0=0 S7=255 V1 E0 Q0", "ATH0", "ATDT5551234;", "ATX1",
                                     "ATDT1115559876#;", "ATH0", "ATH0", "ATZ"],
                  "the modem received %r" % sim.commands())
            check(sim.find("PAGER DISPLAY: 1115559876#"), "the pager showed nothing")
            # Seven commands of the page and the set-up, each well under 15 s:
            # no pager delay of 180 s.
            check(took < 100, "the test page took %.0f s" % took)
            with open(os.path.join(d, "t.log")) as f:
                check("page-end for=test result=sent" in f.read(), "the log has no page-end")

            closed = sim.wait_event("LINE CLOSED", 20)
            ready = sim.wait_event("LINE READY", 20, after=closed.t)
            sim.control("no-carrier on")
            before = len(sim.commands())
            status, out, err = run_test_page(build, ["-s", conf, "-d", sim.link], d)
            check(status == 1 and "page-end for=test result=failed reason=no-carrier" in out,
                  "a dial answered NO CARRIER: %d %r\n%s" % (status, err, "\n".join(out)))
            # The first run's closing byte (26) stands before the second's ATZ.
            again = [c.lstrip("\x1a") for c in sim.commands()[before:]]
            check(again == ["ATZ", "ATS0=0 S7=255 V1 E0 Q0", "ATH0", "ATDT5551234;", "ATH0",
                                              "ATZ"],
                  "after the failed dial the modem received %r" % again)
            check(not sim.find("DIALING 111"), "the code was dialed as a telephone number")
            check("talvex: the test page failed (no-carrier): no code was sent" in err,
                  "a failed dial's reason on stderr: %r" % err)

            # A silent modem: its set-up is not answered, so no page is made;
            # the reason on stderr, once the set-up's waits are over.
            # The second run closed the line too: the next opens the fresh one.
            closed = sim.wait_event("LINE CLOSED", 20, after=ready.t)
            sim.wait_event("LINE READY", 20, after=closed.t)
            sim.control("no-carrier off")
            sim.control("silent on")
            before = len(sim.commands())
            status, out, err = run_test_page(build, ["-s", conf, "-d", sim.link], d)
            again = [c.lstrip("\x1a") for c in sim.commands()[before:]]
            check(status == 1 and "ATZ: no answer within 15 seconds; no page was made" in err,
                  "a silent modem: %d %r" % (status, err))
            check(again == ["ATZ", "ATS0=0 S7=255 V1 E0 Q0", "ATZ"],
                  "a silent modem received %r" % again)
            check(not any(line.startswith("page-begin") for line in out),
                  "a page begun on a silent modem:\n" + "\n".join(out))
        finally:
            sim.stop()
        status, out, err = run_test_page(build, ["-s", conf, "-d", os.path.join(d, "no-modem")], d)
        check(status == 1 and "No such file or directory" in err, "a missing device: %d %r" % (status, err))


if __name__ == "__main__":
    run(test_page_sent_and_failed)
