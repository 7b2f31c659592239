#!/usr/bin/env python3
"""Runs a program on a virtual console as its controlling terminal, the way
a shell logged in there (or the service manager) would, and records what
the console's settings were before and after it.

usage: PYTHONCOERCECLOCALE=0 vtsession.py RESULT PROGRAM [ARG...]
  with standard input and output on the console, started in a session of
  its own (setsid). The console becomes the session's controlling
  terminal (TIOCSCTTY), the program runs in the foreground, and RESULT gets
  a JSON object: "status" (the exit status, or minus the signal), and
  "before" and "after", each with the terminal's settings (tcgetattr), the
  keyboard mode (KDGKBMODE) and the display mode (KDGETMODE).

It stays the session's leader until it has taken the settings after the
program: when the leader ends, the kernel hangs the console up and puts
its settings back to the defaults, which would hide what the program left.
"""

import fcntl
import json
import os
import struct
import subprocess
import sys
import termios

KDGETMODE = 0x4B3B
KDGKBMODE = 0x4B44
TIOCSCTTY = 0x540E


def state(fd):
    def mode(request):
        return struct.unpack("i", fcntl.ioctl(fd, request, bytes(4)))[0]
    attrs = termios.tcgetattr(fd)
    attrs[6] = [c if isinstance(c, int) else c[0] for c in attrs[6]]
    return {"termios": attrs, "keyboard mode": mode(KDGKBMODE), "display mode": mode(KDGETMODE)}


def main():
    result, argv = sys.argv[1], sys.argv[2:]
    fcntl.ioctl(0, TIOCSCTTY, 0)
    before = state(0)
    # Started with PYTHONCOERCECLOCALE=0, so that Python leaves a C locale
    # alone instead of setting LC_CTYPE for the program too.
    env = dict(os.environ)
    env.pop("PYTHONCOERCECLOCALE", None)
    status = subprocess.call(argv, env=env)
    after = state(0)
    with open(result + ".tmp", "w") as f:
        json.dump({"status": status, "before": before, "after": after}, f)
    os.rename(result + ".tmp", result)


if __name__ == "__main__":
    main()
