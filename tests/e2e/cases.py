"""A minimal runner for the cases of one test file.

Each case prints "ok <name>" or "FAIL <name>: <why>"; run_all.py reads those
lines. A file's exit status is 0 only when every case passed.
"""

import sys
import time
import traceback


class CheckFailed(Exception):
    pass


def check(condition, message, detail=None):
    if not condition:
        raise CheckFailed(message + ("\n" + str(detail) if detail is not None else ""))


def build_dir():
    if len(sys.argv) < 2:
        sys.exit("usage: %s BUILD_DIR" % sys.argv[0])
    return sys.argv[1]


def run(*cases):
    build = build_dir()
    failed = 0
    for case in cases:
        name = case.__name__
        started = time.monotonic()
        try:
            case(build)
        except Exception as e:  # every failure of a case is reported, never hidden
            failed += 1
            kind = "" if isinstance(e, CheckFailed) else type(e).__name__ + ": "
            print("FAIL %s (%.1f s): %s%s" % (name, time.monotonic() - started, kind, e))
            if not isinstance(e, CheckFailed) and type(e).__name__ != "HarnessError":
                traceback.print_exc(file=sys.stdout)
        else:
            print("ok %s (%.1f s)" % (name, time.monotonic() - started))
        sys.stdout.flush()
    sys.exit(1 if failed else 0)
