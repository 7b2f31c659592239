"""The program on a Linux virtual console, as the service unit runs it: the
console its controlling terminal, started by a service manager (a socket of
the test's own in NOTIFY_SOCKET), the simulated modem on TALVEX_COM1.

What is read back: the screen from the console's own memory (vcsa: a 4-byte
header of rows, columns and the cursor, then a glyph and an attribute byte
per cell), so the frame must be there as the console font's glyphs of the
double-line box characters, and the notice with the blink bit and its
colours reversed; keys typed into the console's input queue (TIOCSTI), the
locks set in its keyboard flags (KDSKBLED), so that an Esc with Caps Lock
or Num Lock on ends only the field typed; a plain Esc ends the program with
status 0; the terminal settings, the keyboard mode and the display mode as
they were before. What the service manager hears: READY=1 once, with the
status line of the watch, and WATCHDOG=1 from the program's wakeups (keys
typed while watching wake it).

The tones: the speaker has no state that can be read back, so they are
seen where they are made, in the program's KIOCSOUND calls, by running it
under strace where strace is installed (tools/setup.sh e2e): tones at the
banner and at the way out, each a count for a pitch of 37 to 1037 Hz on the
console, and the speaker silenced last. Without strace that part says it
was skipped.

The test needs root (TIOCSTI on a terminal not its own, the keyboard flags,
a vcsa node of its own where /dev has none) and a virtual console (tty8, or
TALVEX_E2E_VT); without them it says it was skipped. It takes the console
under a lock, so two runs never share it, and gives it back with its lock
keys as they were and the screen cleared.
"""
# e2e-timeout: 120

import ctypes
import fcntl
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

from cases import check, run
import program_clock
from scenario import (AWAITING, NOTICE, NOTICE_COL, NOTICE_ROW, STATUS_COL, STATUS_ROW, Config,
                      fields, program_path, quiet_alarm)
from simdrive import ModemSim
from tmuxdrive import HarnessError, wait_until

VT = int(os.environ.get("TALVEX_E2E_VT", "8"))
HERE = os.path.dirname(os.path.abspath(__file__))

# <linux/kd.h>, <asm-generic/ioctls.h>
KDGKBTYPE = 0x4B33
KDGKBLED = 0x4B64
KDSKBLED = 0x4B65
GIO_UNIMAP = 0x4B66
TIOCSTI = 0x5412
K_NUMLOCK = 0x02
K_CAPSLOCK = 0x04

PIT_CLOCK = 1193180


class Skipped(Exception):
    pass


def ioctl_int(fd, request, size=4):
    return struct.unpack("i" if size == 4 else "B", fcntl.ioctl(fd, request, bytes(size)))[0]


class _UniPair(ctypes.Structure):
    _fields_ = [("unicode", ctypes.c_ushort), ("fontpos", ctypes.c_ushort)]


class _UniMapDesc(ctypes.Structure):
    _fields_ = [("entry_ct", ctypes.c_ushort), ("entries", ctypes.POINTER(_UniPair))]


def font_map(fd):
    """The console font's Unicode map: character -> glyph position."""
    room = 8192
    pairs = (_UniPair * room)()
    desc = _UniMapDesc(room, ctypes.cast(pairs, ctypes.POINTER(_UniPair)))
    fcntl.ioctl(fd, GIO_UNIMAP, desc)
    glyphs = {}
    for i in range(desc.entry_ct):
        glyphs.setdefault(chr(pairs[i].unicode), pairs[i].fontpos)
    return glyphs


class Console:
    """One virtual console: its tty, its screen memory, its keyboard."""

    def __init__(self, number, workdir):
        self.number = number
        self.path = "/dev/tty%d" % number
        if os.geteuid() != 0:
            raise Skipped("not root: typing into a console, its keyboard flags and its screen "
                          "memory need root")
        if not os.path.exists(self.path):
            raise Skipped("no %s: this machine has no virtual consoles" % self.path)
        # Two runs of the test never share the console. The lock comes before
        # the opening: the end of the other run's session hangs the console
        # up, and with it every descriptor opened on it before.
        self.lock = open(os.path.join(tempfile.gettempdir(), "talvex-e2e-tty%d.lock" % number), "w")
        wait_until(lambda: self._try_lock(), 120, "the lock of %s" % self.path, interval=0.2)
        try:
            self.fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        except OSError as e:
            raise Skipped("cannot open %s: %s" % (self.path, e.strerror))
        try:
            ioctl_int(self.fd, KDGKBTYPE, 1)
        except OSError:
            os.close(self.fd)
            raise Skipped("%s is not a virtual console" % self.path)
        self.vcsa = self._open_vcsa(workdir)
        self.glyphs = font_map(self.fd)
        if max(self.glyphs.values()) > 255:
            raise Skipped("the console font has more than 256 glyphs")
        self.chars = {}
        for ch, pos in sorted(self.glyphs.items(), key=lambda kv: (not kv[0].isascii(), kv[0])):
            self.chars.setdefault(pos, ch)
        self.leds_before = ioctl_int(self.fd, KDGKBLED, 1)
        try:
            fcntl.ioctl(self.fd, TIOCSTI, b"\0")
            termios.tcflush(self.fd, termios.TCIFLUSH)
        except OSError as e:
            raise Skipped("cannot type into %s (TIOCSTI: %s)" % (self.path, e.strerror))

    def _try_lock(self):
        try:
            fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False

    def _open_vcsa(self, workdir):
        node = "/dev/vcsa%d" % self.number
        if not os.path.exists(node):
            # Allocated consoles have their vcsa device in sysfs even where
            # /dev lacks the node (a container's /dev): make one of our own.
            try:
                with open("/sys/class/vc/vcsa%d/dev" % self.number) as f:
                    major, minor = (int(x) for x in f.read().split(":"))
            except OSError:
                raise Skipped("%s has no screen memory device (vcsa%d)" % (self.path, self.number))
            node = os.path.join(workdir, "vcsa%d" % self.number)
            try:
                os.mknod(node, 0o600 | 0o020000, os.makedev(major, minor))
            except OSError as e:
                raise Skipped("cannot make a vcsa node: %s" % e.strerror)
        return os.open(node, os.O_RDONLY)

    def close(self):
        # Opened anew: the end of the program's session hung up the old one.
        os.close(self.fd)
        try:
            fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
            try:
                fcntl.ioctl(fd, KDSKBLED, self.leds_before)
                termios.tcflush(fd, termios.TCIFLUSH)
                os.write(fd, b"\x1b[0m\x1b[H\x1b[2J")
            finally:
                os.close(fd)
        finally:
            os.close(self.vcsa)
            self.lock.close()

    # --- the keyboard -------------------------------------------------------
    def type(self, text):
        for byte in text.encode():
            fcntl.ioctl(self.fd, TIOCSTI, bytes([byte]))

    def set_locks(self, flags):
        fcntl.ioctl(self.fd, KDSKBLED, flags)
        check(ioctl_int(self.fd, KDGKBLED, 1) & 0x07 == flags, "the keyboard flags were not set")

    # --- the screen ---------------------------------------------------------
    def capture(self):
        header = os.pread(self.vcsa, 4, 0)
        rows, cols = header[0], header[1]
        return Screen(os.pread(self.vcsa, 4 + 2 * rows * cols, 0), self)

    def glyphs_of(self, text):
        """The font's glyphs of the text; None when the font lacks one."""
        if not all(ch in self.glyphs for ch in text):
            return None
        return bytes(self.glyphs[ch] for ch in text)

    def wait_for(self, want, timeout, what):
        last = [None]

        def probe():
            last[0] = self.capture()
            return want(last[0])
        wait_until(probe, timeout, what, describe=lambda: str(last[0]))
        return last[0]


class Screen:
    def __init__(self, data, console):
        self.rows, self.cols, x, y = data[0], data[1], data[2], data[3]
        self.cursor = (y + 1, x + 1)
        self.cells = data[4:]
        self.console = console

    def glyph(self, r, c):
        return self.cells[2 * ((r - 1) * self.cols + c - 1)]

    def attr(self, r, c):
        return self.cells[2 * ((r - 1) * self.cols + c - 1) + 1]

    def shows(self, r, c, text):
        """The cells hold the console font's glyphs of the text."""
        want = self.console.glyphs_of(text)
        return want is not None and bytes(self.glyph(r, c + i) for i in range(len(text))) == want

    def row(self, r):
        return "".join(self.console.chars.get(self.glyph(r, c), "?") for c in range(1, self.cols + 1))

    def __str__(self):
        return "\n".join("%2d|%s|" % (r, self.row(r)) for r in range(1, self.rows + 1)) + \
            "\ncursor at row %d, column %d" % self.cursor


def reversed_blinking(attr):
    """The attribute the console builds for blink and reverse video from the
    plain one: foreground and background swapped, the blink bit set."""
    return ((attr & 0x88) | (((attr >> 4) | (attr << 4)) & 0x77)) ^ 0x80


class ManagerSocket:
    """The service manager's end of NOTIFY_SOCKET."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.setblocking(False)
        self.got = []  # every datagram so far, in order

    def take(self):
        while True:
            try:
                self.got.append(self.sock.recv(4096).decode())
            except BlockingIOError:
                return self.got

    def close(self):
        self.sock.close()


def kiocsound_calls(trace):
    """(seconds, fd, count, result) of each KIOCSOUND in an strace -ttt log."""
    calls = []
    pattern = re.compile(r"^\d+\s+(\d+\.\d+) ioctl\((\d+), KIOCSOUND, (\d+|0x[0-9a-f]+)[^)]*\)\s+= (-?\d+)")
    with open(trace) as f:
        for line in f:
            m = pattern.match(line)
            if m:
                calls.append((float(m.group(1)), int(m.group(2)), int(m.group(3), 0), int(m.group(4))))
    return calls


def check_frame(screen):
    top = "╔" + "═" * 35 + " TALVEX " + "═" * 35 + "╗"
    check(screen.shows(1, 1, top), "the frame's top line, as the font's glyphs:\n%r" % screen.row(1),
          screen)
    bottom = "╚" + "═" * 32 + " VERSION D1.0 " + "═" * 32 + "╝"
    check(screen.shows(23, 1, bottom), "the frame's bottom line:\n%r" % screen.row(23), screen)
    for r in range(2, 23):
        check(screen.shows(r, 1, "║") and screen.shows(r, 80, "║"), "the frame's sides on row %d" % r,
              screen)


def check_notice(screen):
    plain = screen.attr(1, 1)
    notice = {(NOTICE_ROW, NOTICE_COL + i) for i in range(len(NOTICE))}
    check(screen.shows(NOTICE_ROW, NOTICE_COL, NOTICE), "the notice at row 22, column 50", screen)
    for cell in sorted(notice):
        check(screen.attr(*cell) == reversed_blinking(plain),
              "notice cell %r: attribute 0x%02x, not 0x%02x (plain 0x%02x blinking, reversed)"
              % (cell, screen.attr(*cell), reversed_blinking(plain), plain))
    others = [(r, c) for r in range(1, 24) for c in range(1, 81) if (r, c) not in notice and
              (screen.attr(r, c) & 0x80 or screen.attr(r, c) & 0x70 != plain & 0x70)]
    check(not others, "cells other than the notice blink or are reversed: %r" % others[:10])


def virtual_console(build):
    program = program_path(build)
    workdir = tempfile.mkdtemp(prefix="talvex-e2e-vt-")
    console = sim = manager = proc = None
    strace = shutil.which("strace")
    trace = os.path.join(workdir, "trace")
    try:
        console = Console(VT, workdir)
        console.set_locks(0)
        sim = ModemSim(build, workdir).start()
        manager = ManagerSocket(os.path.join(workdir, "notify"))
        # As the unit starts it: TERM=linux, the console's character set
        # (UTF-8) whatever the system's locale, the manager's socket; and the
        # tests' time zone (program_clock.py).
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "linux", "LC_CTYPE": "C.UTF-8",
               "TALVEX_COM1": sim.link, "NOTIFY_SOCKET": manager.path, "PYTHONCOERCECLOCALE": "0",
               "TZ": program_clock.TZ}
        argv = [program]
        if strace:
            argv = [strace, "-f", "-qq", "-ttt", "-e", "trace=ioctl", "-e", "signal=none", "-o",
                    trace, "--"] + argv
        result = os.path.join(workdir, "session.json")
        with open(os.path.join(workdir, "stderr"), "w") as err:
            proc = subprocess.Popen([sys.executable, os.path.join(HERE, "vtsession.py"), result] + argv,
                                    stdin=console.fd, stdout=console.fd, stderr=err, env=env,
                                    cwd=workdir, start_new_session=True)

        def describe():
            with open(os.path.join(workdir, "stderr"), errors="replace") as f:
                return "standard error: %r" % f.read()[-1000:]

        def alive():
            check(proc.poll() is None, "the program ended (%s)" % describe(), console.capture())

        screen = console.wait_for(lambda s: s.shows(9, 5, "Telephone Number: *******") and
                                  s.shows(NOTICE_ROW, NOTICE_COL, NOTICE), 30, "the form")
        check_frame(screen)
        check_notice(screen)
        print("note: on %s the frame's corners and lines are glyphs %s, the notice's attribute "
              "0x%02x over a plain 0x%02x" % (console.path, " ".join(
                  "%s=0x%02x" % (ch, console.glyphs[ch]) for ch in "╔═╗║╚╝"),
                  screen.attr(NOTICE_ROW, NOTICE_COL), screen.attr(1, 1)))

        # An Esc with a lock on is not the Esc that ends the program: it
        # ends the field being typed, and the cursor goes to the next.
        cfg = Config(alarm1=quiet_alarm(60), alarm2=quiet_alarm(60))
        entries = fields(cfg)
        console.type("555")
        console.wait_for(lambda s: s.shows(9, 23, "555****"), 10, "555 in the first field")
        for lock, name, (_, row, col, _), (nxt, nrow, ncol, _) in [
                (K_CAPSLOCK, "Caps Lock", entries[0], entries[1]),
                (K_NUMLOCK, "Num Lock", entries[2], entries[3])]:
            if (row, col) != (9, 23):
                console.wait_for(lambda s: s.cursor == (row, col), 10,
                                 "the cursor in the field at row %d, column %d" % (row, col))
            console.set_locks(lock)
            console.type("\x1b")
            console.wait_for(lambda s: s.cursor == (nrow, ncol), 10,
                             "the Esc with %s on ending the field: the cursor in the %s field"
                             % (name, nxt))
            alive()
            console.set_locks(0)
            if lock == K_CAPSLOCK:
                console.type(cfg.end_code)
        check(not sim.received(), "the modem got %r during the configuration" % sim.sent_lines())
        for name, row, col, value in entries[3:]:
            console.type(value)
        screen = console.wait_for(lambda s: s.shows(STATUS_ROW, STATUS_COL, AWAITING), 60, "the watch")
        check(screen.shows(9, 5, "Telephone Number: 555****"),
              "the number the Esc ended: %r" % screen.row(9)[4:30], screen)
        check_frame(screen)

        # The manager hears READY once, with the watch's status line, and
        # from then on keep-alives from the program's wakeups.
        wait_until(lambda: any("READY=1" in d for d in manager.take()), 10, "READY=1",
                   describe=lambda: repr(manager.got))
        got = list(manager.take())
        ready = [i for i, d in enumerate(got) if "READY=1" in d]
        check(got[ready[0]] == "READY=1\nSTATUS=watching %s, 0 calls\n" % sim.link,
              "the datagram of READY: %r" % got[ready[0]])
        for d in got[:ready[0]]:
            check(re.fullmatch(r"EXTEND_TIMEOUT_USEC=\d+\n", d),
                  "before READY only start-up keep-alives; got %r" % d)
        deadline = time.monotonic() + 30
        while not any("WATCHDOG=1" in d for d in manager.take()):
            check(time.monotonic() < deadline, "no WATCHDOG=1 from keys typed while watching in 30 s; "
                  "the manager got %r" % manager.got)
            alive()
            console.type("x")
            time.sleep(0.5)
        got = manager.got
        check([i for i, d in enumerate(got) if "READY=1" in d] == ready[:1],
              "READY more than once: %r" % got)
        check(all(d == "WATCHDOG=1\n" for d in got[ready[0] + 1:] if "WATCHDOG" in d or "EXTEND" in d),
              "after READY the keep-alives are the watchdog's: %r" % got)

        sent_before = len(sim.commands())
        esc_at = time.time()
        console.type("\x1b")
        check(proc.wait(30) == 0, "the session ended with %r: %s" % (proc.returncode, describe()))
        with open(result) as f:
            session = json.load(f)
        check(session["status"] == 0, "exit status %d after Esc: %s" % (session["status"], describe()))
        check(sim.commands()[sent_before:] == ["ATZ"],
              "after Esc the modem should get ATZ; it got %r" % sim.commands()[sent_before:])
        for what, before in session["before"].items():
            after = session["after"][what]
            check(after == before, "the console's %s after the program: %r, before: %r"
                  % (what, after, before))
        print("note: keyboard mode %d and display mode %d before and after; the manager got %r"
              % (session["after"]["keyboard mode"], session["after"]["display mode"], manager.got))

        if strace:
            calls = kiocsound_calls(trace)
            check(calls, "no KIOCSOUND in the trace:\n%s" % open(trace).read()[-2000:])
            check(all(fd == 0 and result == 0 for _, fd, _, result in calls),
                  "KIOCSOUND not on the console (standard input) or failing: %r" % calls[:5])
            tones = [(t, count) for t, _, count, _ in calls if count != 0]
            check(all(PIT_CLOCK // 1037 <= count <= PIT_CLOCK // 37 for _, count in tones),
                  "tones outside 37 to 1037 Hz: %r" % [PIT_CLOCK // c for _, c in tones])
            check(any(t < esc_at for t, _ in tones) and any(t > esc_at for t, _ in tones),
                  "tones at the banner and at the way out; at %r, Esc at %.3f" % (tones, esc_at))
            check(calls[-1][2] == 0, "the speaker is left sounding: the last KIOCSOUND is %r"
                  % (calls[-1],))
            print("note: %d tones (%d before Esc), %d KIOCSOUND calls, the last one 0"
                  % (len(tones), len([t for t, _ in tones if t < esc_at]), len(calls)))
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        if manager is not None:
            manager.close()
        if sim is not None:
            sim.stop()
        if console is not None:
            console.close()
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    try:
        with tempfile.TemporaryDirectory() as d:
            Console(VT, d).close()
    except Skipped as why:
        print("ok virtual_console (skipped: %s)" % why)
        return
    except HarnessError:
        pass  # the case says so
    if not shutil.which("strace"):
        print("ok speaker_tones (skipped: strace is not installed, and a speaker's tone "
              "cannot be read back)")
    run(virtual_console)


if __name__ == "__main__":
    main()
