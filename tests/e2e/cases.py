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


def _outcome(case, build):
    """Runs one case: (passed, the lines to print)."""
    name = case.__name__
    started = time.monotonic()
    try:
        case(build)
    except Exception as e:  # every failure of a case is reported, never hidden
        kind = "" if isinstance(e, CheckFailed) else type(e).__name__ + ": "
        text = "FAIL %s (%.1f s): %s%s" % (name, time.monotonic() - started, kind, e)
        if not isinstance(e, CheckFailed) and type(e).__name__ != "HarnessError":
            text += "\n" + traceback.format_exc()
        return False, text
    return True, "ok %s (%.1f s)" % (name, time.monotonic() - started)


def run(*cases):
    build = build_dir()
    failed = 0
    for case in cases:
        passed, text = _outcome(case, build)
        failed += not passed
        print(text)
        sys.stdout.flush()
    sys.exit(1 if failed else 0)


def run_at_once(*cases):
    """As run(), each case in a thread of its own, all at once: for cases
    that mostly wait, each with its own program and simulator."""
    import concurrent.futures
    build = build_dir()
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
        running = [pool.submit(_outcome, case, build) for case in cases]
        for done in concurrent.futures.as_completed(running):
            passed, text = done.result()
            failed += not passed
            print(text)
            sys.stdout.flush()
    sys.exit(1 if failed else 0)
