#!/usr/bin/env python3
"""Writes the first corpus of each fuzz target from the tables of the unit
tests: the caller-ID dialects and the sessions' reports, the terminal key
sequences, the good and bad settings files, the state files, the command
lines. Run once when a target is new (or its input format changes); what
fuzzing finds is added to the same folders by `make fuzz`.

usage: tests/fuzz/make_seeds.py [CORPUS_DIR]   (default tests/fuzz/corpus)
"""
import hashlib
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def source(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


# --- C++ string expressions, as the tables write them ----------------------

ESCAPES = {"n": b"\n", "r": b"\r", "t": b"\t", "0": b"\0", "\\": b"\\", '"': b'"', "'": b"'", "b": b"\b"}


def unescape(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            j = i + 2
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(body[i + 2:j], 16) & 0xFF)
            i = j
        else:
            out += ESCAPES[n]
            i += 2
    return bytes(out)


TERM = re.compile(
    r'\s*(?:"((?:[^"\\]|\\.)*)"s?|(ESC)\b|std::string\((\d+),\s*\'(.)\'\)|(sixty)\b|(bom)\b)', re.S)


def expression(text, pos, names=None):
    """The bytes of the string expression at pos, and where it ends."""
    out = b""
    while True:
        m = TERM.match(text, pos)
        if not m:
            return out, pos
        if m.group(1) is not None:
            out += unescape(m.group(1))
        elif m.group(2):
            out += b"\x1b"
        elif m.group(3):
            out += m.group(4).encode() * int(m.group(3))
        elif m.group(5):
            out += b"AT" + b"S" * 58
        elif m.group(6):
            out += b"\xef\xbb\xbf"
        pos = m.end()
        plus = re.compile(r"\s*\+").match(text, pos)
        if plus:
            pos = plus.end()


def table(text, start_marker):
    start = text.index(start_marker)
    return text[start:text.index("\n};", start)]


def named_cases(text, start_marker):
    """(name, bytes) of each `{"name", EXPR, ...}` row of a table."""
    body = table(text, start_marker)
    rows = []
    for m in re.finditer(r'\{"((?:[^"\\]|\\.)*)",\s*', body):
        value, _ = expression(body, m.end())
        rows.append((m.group(1), value))
    return rows


# --- the corpora ------------------------------------------------------------

def reads(items):
    """Encoded reads: (gap, flag, bytes) each, longer ones in pieces."""
    out = b""
    for gap, flag, data in items:
        first = True
        while first or data:
            piece, data = data[:255], data[255:]
            out += bytes([(gap if first else 0) | (0x80 if flag else 0), len(piece)]) + piece
            first = False
    return out


RING = b"\r\nRING\r\n"
# The reads begin once the configuration is typed; the watch begins some
# six seconds later, once the modem is set up.
WATCHING = 100


def modem_seeds():
    seeds = {}
    dialects = named_cases(source("tests/modem/caller_id_test.cpp"), "const Dialect kDialects[]")
    for name, text in dialects:
        half = len(text) // 2
        # The text cut in two, before the first RING's report wait is over,
        # then a second ring.
        seeds["dialect " + name] = bytes([0]) + reads([(WATCHING, False, text[:half]), (5, False, text[half:]),
                                                      (60, False, RING)])
    watch = source("tests/watch/caller_id_watch_test.cpp")
    report = expression(watch, watch.index("kReport =") + len("kReport ="))[0]
    private = expression(watch, watch.index("privateReport =") + len("privateReport ="))[0]
    for flags, what in [(0, "held"), (1, "one dial string"), (2, "silent modem"), (4, "return number")]:
        seeds["report, " + what] = bytes([flags]) + reads([(WATCHING, False, RING), (15, False, report), (45, False, RING)])
    seeds["private report"] = bytes([0]) + reads([(WATCHING, False, RING), (15, False, private), (45, False, RING)])
    seeds["one call ringing five times"] = bytes([0]) + reads(
        [(WATCHING, False, RING), (10, False, report)] + [(60, False, RING)] * 4)
    # What the modem may say while a page runs, once its pager delay is
    # over: its replies and rings.
    for reply in [b"\r\nNO CARRIER\r\n", b"\r\nNO DIALTONE\r\n", b"\r\nERROR\r\n", b"\r\nBUSY\r\n", RING]:
        seeds["page hears " + reply.strip().decode()] = bytes([0]) + reads(
            [(WATCHING, False, RING), (15, False, report)] + [(127, False, b"")] * 15 +
            [(10, False, reply), (15, False, reply), (15, False, reply)])
    seeds["line fault in a report"] = bytes([0]) + reads(
        [(WATCHING, False, RING), (15, True, b"\xff"), (1, False, report), (45, False, RING)])
    ids = source("tests/modem/caller_id_test.cpp")
    before = expression(ids, ids.index("const std::string before =") + len("const std::string before ="))[0]
    after = expression(ids, ids.index("const std::string after =") + len("const std::string after ="))[0]
    seeds["noise around a report"] = bytes([0]) + reads(
        [(WATCHING, False, before), (0, False, RING), (15, False, report), (5, False, after), (45, False, RING)])
    return seeds


def keys_seeds():
    seeds = {}
    for name, text in named_cases(source("tests/terminal/key_decoder_test.cpp"), "const Case kCases[]"):
        seeds[name] = bytes([0]) + reads([(0, False, text)])
        seeds[name + ", byte by byte"] = bytes([0]) + reads([(1, False, bytes([b])) for b in text])
    seeds["Esc, then a sequence within the time-out"] = bytes([0]) + reads([(0, False, b"\x1b"), (49, False, b"[A")])
    seeds["Esc, then bytes after the time-out"] = bytes([0]) + reads([(0, False, b"\x1b"), (60, False, b"[A")])
    seeds["locks from the console"] = bytes([0x30]) + reads([(0, False, b"a\x1b[1;2A")])
    return seeds


def with_line(good, number, line):
    lines = good.split(b"\n")[:-1]
    if number > 0:
        lines[number - 1] = line
    else:
        lines.append(line)
    return b"\n".join(lines) + b"\n"


def settings_seeds():
    text = source("tests/app/settings_file_test.cpp")
    good = expression(text, text.index("kGood =") + len("kGood ="))[0]
    seeds = {"good": good}
    first = text.index("TEST(SettingsFile, ReadsEveryEntry")
    seeds["every line form"] = expression(text, text.index("const std::string text =", first) + len("const std::string text ="))[0]
    for m in re.finditer(r'BadCase\{"(\w+)",\s*(-?\d+),\s*', text):
        line = int(m.group(2))
        value, _ = expression(text, m.end())
        seeds["bad " + m.group(1)] = value if line < 0 else with_line(good, line, value)
    for start in ["TEST(SettingsFile, ReadsTheModemKeys)", "TEST(SettingsFile, ReadsCallerIdPageCodeAndNotify)"]:
        body = text[text.index(start):]
        body = body[:body.index("for (const Case")]
        for i, m in enumerate(re.finditer(r'\n\s*\{(?=")', body)):
            value, _ = expression(body, m.end())
            seeds["%s %d" % (start.split(", ")[1].rstrip(")"), i)] = value + b"\n" + good
    seeds["byte-order mark"] = b"\xef\xbb\xbf" + good
    seeds["alarms out of order"] = with_line(with_line(good, 4, b"alarm-1 = 23:59"), 5, b"alarm-2 = 07:30")
    return seeds


def state_seeds():
    text = source("tests/app/state_file_test.cpp")
    at = text.index("EXPECT_EQ(stateFileText(sample()),")
    good = expression(text, text.index("\n", at))[0]
    seeds = {"sample": good, "fresh": b"talvex-state 1\ncalls 0\nend\n",
             "alarm page": b"talvex-state 1\ncalls 0\nalarm 1 12-20-2026\npage alarm 2\nend\n",
             "call page not hung up": b"talvex-state 1\ncalls 1\ncall 1 12-20-2026  9:01 AM\npage call 1\nend\n",
             "call page hung up": b"talvex-state 1\ncalls 2\ncall 1 12-20-2026  9:01 AM\ncall 2 12-20-2026  9:41 AM\n"
                                  b"page call 2 hung-up 1797760890123456\nend\n"}
    for m in re.finditer(r'\{"([^"]+)", replaced\(', text):
        old, pos = expression(text, m.end())
        new, _ = expression(text, text.index(",", pos) + 1)
        seeds[m.group(1)] = good.replace(old, new, 1)
    return seeds


def options_seeds():
    text = source("tests/app/options_test.cpp")
    seeds = {}
    for i, m in enumerate(re.finditer(r'\{((?:\s*"(?:[^"\\]|\\.)*",?)+)\s*\}', text)):
        args = [unescape(a) for a in re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1))]
        seeds["args %d" % i] = b"".join(a + b"\0" for a in args)
    return seeds


def parmrk_seeds():
    return {
        "plain bytes": reads([(0, False, b"\r\nRING\r\n")]),
        "a damaged byte": reads([(0, False, b"OK\xff\x00a\r\n")]),
        "a real 255": reads([(0, False, b"\xff\xffOK")]),
        "a break": reads([(0, False, b"\xff\x00\x00")]),
        "marks cut across reads": reads([(0, False, b"a\xff"), (0, False, b"\x00"), (0, False, b"b\xff"), (0, False, b"\xff")]),
        "damaged bytes": reads([(0, True, b"\x00\xff\r\nRING")]),
    }


TARGETS = {"modem": modem_seeds, "keys": keys_seeds, "settings": settings_seeds, "state": state_seeds,
           "options": options_seeds, "parmrk": parmrk_seeds}


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "fuzz", "corpus")
    for target, make in TARGETS.items():
        folder = os.path.join(corpus, target)
        os.makedirs(folder, exist_ok=True)
        seeds = make()
        for data in seeds.values():
            # Named by content, as libFuzzer names what it adds.
            with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
                f.write(data)
        print("%s: %d seeds" % (target, len(seeds)))


if __name__ == "__main__":
    main()
