#!/usr/bin/env python3
"""Runs every tests/e2e/test_*.py against a build directory.

usage: run_all.py BUILD_DIR [-j JOBS] [-k SUBSTRING]

Each test file runs in its own process and prints one "ok NAME" or
"FAIL NAME: why" line per case. A file that ends without reporting (a crash,
a missing tool, its time limit) counts as one failure. The last line is
"N passed, M failed"; the exit status is 1 when anything failed.
A file may set its own time limit with a line "# e2e-timeout: SECONDS";
the limits also say which files take longest, and those start first.
The files mostly wait (for the program, the simulated modem, the
terminal), so more of them run at once than there are cores: four for
each core this process may use (JOBS, or TALVEX_E2E_JOBS, says
otherwise); before the last line comes each file's time.
"""

import argparse
import concurrent.futures
import glob
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TIMEOUT = 150
# Files run at once for each core: a file spends most of its time waiting.
FILES_PER_CORE = 4


def time_limit(path):
    with open(path) as f:
        m = re.search(r"^# e2e-timeout: (\d+)", f.read(), re.M)
    return int(m.group(1)) if m else DEFAULT_TIMEOUT


def run_file(path, build):
    name = os.path.splitext(os.path.basename(path))[0]
    limit = time_limit(path)
    started = time.monotonic()
    try:
        proc = subprocess.run([sys.executable, path, build], cwd=HERE, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=limit)
        output, status = proc.stdout, proc.returncode
    except subprocess.TimeoutExpired as e:
        out = e.stdout or ""
        output = (out.decode(errors="replace") if isinstance(out, bytes) else out)
        output += "\n(killed after its time limit of %d s)" % limit
        status = None
    return name, output, status, time.monotonic() - started


def report(name, output, status, took):
    passed = failed = 0
    lines = []
    for line in output.splitlines():
        if line.startswith("ok "):
            passed += 1
            lines.append("PASS %s::%s" % (name, line[3:]))
        elif line.startswith("FAIL "):
            failed += 1
            lines.append("FAIL %s::%s" % (name, line[5:]))
    if status != 0 and failed == 0:
        failed += 1
        why = "timed out" if status is None else "exit status %s" % status
        lines.append("FAIL %s (%s, %.1f s)" % (name, why, took))
    for line in lines:
        print(line)
    if failed:
        print("  --- output of %s ---" % name)
        for line in output.splitlines():
            print("  | " + line)
    sys.stdout.flush()
    return passed, failed


def cores():
    """The cores this process may run on (fewer under taskset)."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("-j", "--jobs", type=int,
                        default=int(os.environ.get("TALVEX_E2E_JOBS", "0")) or
                        FILES_PER_CORE * cores())
    parser.add_argument("-k", "--only", default="")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    files = sorted(f for f in glob.glob(os.path.join(HERE, "test_*.py")) if args.only in f)
    if not files:
        print("no test files matched")
        print("0 passed, 1 failed")
        return 1
    passed = failed = 0
    took = {}
    # The longest files first, so that running in parallel ends soonest.
    files.sort(key=time_limit, reverse=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        running = [pool.submit(run_file, f, build) for f in files]
        for done in concurrent.futures.as_completed(running):
            name, output, status, seconds = done.result()
            took[name] = seconds
            p, f = report(name, output, status, seconds)
            passed += p
            failed += f
    print("time per file, %d at once: %s" % (max(1, args.jobs), ", ".join(
        "%s %.1f s" % (n, t) for n, t in sorted(took.items(), key=lambda nt: -nt[1]))))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
