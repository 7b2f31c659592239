"""The time the program under test sees.

Its time zone is the tests' own: every program a test starts gets TZ set to
a fixed offset from UTC, chosen when the test file starts so that the local
time is then about noon. An alarm of 23:59 falls due half a day later, and
the date does not change, however long a test runs and at whatever hour it
starts; no test waits for a new day.

A test that would otherwise wait out most of the 180 s pager delay moves the
program's clocks ahead instead (SkippingClock): libfaketime, preloaded into
the program and nothing else, reads an offset from a file at every reading
of a clock, and the test writes a larger offset there. The wall clock and
the monotonic clock move together, as if the machine had stalled for that
long: the program sees time pass, not the clock being set. Its own clock is
the only one moved; the simulated modem's transcript and the test keep real
time, and a test adds `skipped` to a span it measures across a skip.
"""

import datetime
import glob
import os
import tempfile
import time


def _harness_error(text):
    # Imported when needed: tmuxdrive imports this module, for the TZ it
    # gives every pane.
    from tmuxdrive import HarnessError
    return HarnessError(text)


def _zone():
    """The offset from UTC that makes now about 12:00, in whole minutes."""
    now = datetime.datetime.now(datetime.timezone.utc)
    minutes = (12 * 60 - (now.hour * 60 + now.minute)) % (24 * 60)
    if minutes > 12 * 60:
        minutes -= 24 * 60
    return datetime.timedelta(minutes=minutes)


OFFSET = _zone()
ZONE = datetime.timezone(OFFSET)


def _posix_tz(offset):
    # POSIX counts the other way round: "TST-02:00" is two hours east of UTC.
    minutes = int(offset.total_seconds()) // 60
    sign = "-" if minutes >= 0 else "+"
    return "TST%s%02d:%02d" % (sign, abs(minutes) // 60, abs(minutes) % 60)


TZ = _posix_tz(OFFSET)
ENV = {"TZ": TZ}

# The latest local time at which no alarm of 23:59 can have fired.
_LAST_QUIET = datetime.time(23, 58)


def now(skipped=0.0):
    """The program's local time now, its clocks moved `skipped` s ahead."""
    return datetime.datetime.now(ZONE) + datetime.timedelta(seconds=skipped)


def local_seconds(skipped=0.0):
    """The program's local wall clock now, as it counts it: seconds since
    the epoch with the zone's offset added, its clocks moved `skipped` s
    ahead."""
    return time.time() + OFFSET.total_seconds() + skipped


def quiet_for(seconds):
    """Fails unless an alarm of 23:59 stays quiet for `seconds` from now."""
    end = now() + datetime.timedelta(seconds=seconds)
    if end.date() != now().date() or end.time() >= _LAST_QUIET:
        raise _harness_error("a run of %.0f s from %s would reach an alarm of 23:59"
                             % (seconds, now().strftime("%H:%M")))


def _library():
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1")
                   + glob.glob("/usr/lib/faketime/libfaketimeMT.so.1"))
    if not found:
        raise _harness_error("libfaketime is not installed: tests that move the program's "
                           "clock need it (apt-get install faketime)")
    return found[0]


class SkippingClock:
    """The program's clocks, which the test can move ahead.

    clock = SkippingClock()
    tmux.start(clock.wrap([program, ...]))   # every run of the program on it
    clock.skip(150)                          # now 150 s later for the program
    clock.skipped                            # 150: the sum of all skips
    """

    def __init__(self):
        self.library = _library()
        self.dir = tempfile.mkdtemp(prefix="talvex-clock-")
        self.path = os.path.join(self.dir, "offset")
        self.skipped = 0
        self._write()

    def _write(self):
        # Replaced whole: the program reads the file at each reading of its
        # clocks and must never find it half written.
        with open(self.path + ".new", "w") as f:
            f.write("+%d\n" % self.skipped)
        os.rename(self.path + ".new", self.path)

    def skip(self, seconds):
        """Moves the program's clocks `seconds` (whole, > 0) ahead."""
        seconds = int(seconds)
        if seconds <= 0:
            raise _harness_error("a skip of %d s moves nothing" % seconds)
        self.skipped += seconds
        self._write()

    def env(self):
        return {"LD_PRELOAD": self.library, "FAKETIME_TIMESTAMP_FILE": self.path,
                # Read at every reading of a clock, so that a skip counts at once.
                "FAKETIME_NO_CACHE": "1",
                # File times stay as they are; only the clocks move.
                "NO_FAKE_STAT": "1"}

    def wrap(self, argv):
        """argv run with these clocks (through env(1), in the same process)."""
        return ["env", "-u", "FAKETIME"] + ["%s=%s" % kv for kv in self.env().items()] + list(argv)

    def now(self):
        return now(self.skipped)

    def local_seconds(self):
        return local_seconds(self.skipped)

    def close(self):
        for name in (self.path, self.path + ".new"):
            try:
                os.unlink(name)
            except OSError:
                pass
        try:
            os.rmdir(self.dir)
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
