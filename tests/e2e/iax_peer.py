#!/usr/bin/env python3
"""A small IAX2 far end (RFC 5456) for the end-to-end tests: the pager on
the other side of a soft modem's call.

It answers every call the modem places: a NEW gets an ACCEPT with a format
the NEW offered, RINGING, and ANSWER once the ring time is over; from the
answer on it sends silence in that format, 20 ms a frame. Every full frame
is acknowledged (an ACK, or the PONG and LAGRP that answer PING and LAGRQ),
and its own full frames are sent again until the modem has acknowledged
them. A HANGUP or REJECT ends the call.

What happened goes to an events file, one JSON object a line, each with
"t", the monotonic clock's seconds when it happened (the clock all
processes of the machine share), "call" (this end's call number) and
"event":
  new       "called", "calling", "format" (the one taken), "formats" (offered)
  accept, ringing, answer
  dtmf      "digit" (the frame's subclass as a character), "ts" (its time stamp)
  hangup    "by" ("modem" or "timeout"), "cause", "voice" and "sent" (voice
            frames received and sent), "pings" and "lagrqs" (PINGs and
            LAGRQs answered)
  reject    "cause" (the modem turned the call away after all)
  other     "type", "subclass": a full frame this end has no use for
Only frames in sequence count: one sent again is acknowledged again and
not recorded twice.

usage: iax_peer.py --port PORT --events FILE [--ring-time SECONDS] [--no-media]
It prints "listening on PORT" once its socket is bound.
"""

import argparse
import json
import select
import socket
import struct
import sys
import time

# Frame types and the subclasses used here (RFC 5456 section 8).
DTMF, VOICE, CONTROL, IAX = 0x01, 0x02, 0x04, 0x06
RINGING, ANSWER = 0x03, 0x04                      # control frames
NEW, PING, PONG, ACK, HANGUP, REJECT, ACCEPT = 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07
INVAL, LAGRQ, LAGRP, VNAK, TXCNT, TXACC = 0x0A, 0x0B, 0x0C, 0x12, 0x17, 0x18
# IAX frames that leave both sequence counters as they are (section 7).
UNCOUNTED = {ACK, INVAL, TXCNT, TXACC, VNAK}

# Information elements (section 8.6).
IE_CALLED_NUMBER, IE_CALLING_NUMBER = 0x01, 0x02
IE_CAPABILITY, IE_FORMAT, IE_CAUSE = 0x08, 0x09, 0x16

# Media formats this end can send silence in, in order of preference, with
# one 20 ms frame of silence (160 samples at 8 kHz).
SILENCE = {0x40: bytes(320),        # signed linear, 16 bits a sample
           0x04: b"\xff" * 160,     # mu-law
           0x08: b"\xd5" * 160}     # A-law

HEADER = struct.Struct("!HHIBBBB")
MINI = struct.Struct("!HH")
RETRY_AFTER = 1.0       # seconds until a full frame not yet acknowledged goes again
RETRIES = 4             # and how often, before the call is given up
FRAME_SECONDS = 0.020


def compress_subclass(value):
    """Subclasses of 0x80 and above travel as a power of two (the C bit)."""
    if value < 0x80:
        return value
    if value & (value - 1):
        raise ValueError("subclass %#x is no power of two" % value)
    return 0x80 | (value.bit_length() - 1)


def uncompress_subclass(csub):
    return 1 << (csub & 0x1F) if csub & 0x80 else csub


def parse_ies(data):
    """{element: bytes}; an element cut short ends the list."""
    ies = {}
    i = 0
    while i + 2 <= len(data):
        kind, length = data[i], data[i + 1]
        if i + 2 + length > len(data):
            break
        ies[kind] = data[i + 2:i + 2 + length]
        i += 2 + length
    return ies


def ie(kind, data):
    return bytes([kind, len(data)]) + data


def number(ies, kind):
    value = ies.get(kind)
    return int.from_bytes(value, "big") if value else 0


def seq_before(a, b):
    """Whether sequence number a comes before b (numbers wrap at 256)."""
    return 0 < ((b - a) & 0xFF) < 128


class Call:
    def __init__(self, peer, addr, remote, local, started):
        self.peer = peer
        self.addr = addr
        self.remote = remote          # the modem's call number
        self.local = local            # this end's
        self.started = started
        self.oseq = 0                 # this end's next outgoing sequence number
        self.iseq = 0                 # the next one expected from the modem
        self.last_ts = 0
        self.unacked = []             # [oseq, frame, next try, tries left]
        self.answer_at = None
        self.format = None
        self.next_voice = None
        self.voice_sent = 0
        self.last_voice_ts = None
        self.voice_received = 0
        self.answered = {PING: 0, LAGRQ: 0}
        self.ended = False

    def timestamp(self, now):
        """Milliseconds since the call began, rising with each frame."""
        ts = max(int((now - self.started) * 1000), self.last_ts + 1)
        self.last_ts = ts
        return ts

    def send(self, frametype, subclass, data=b"", ts=None, now=None):
        """Sends one full frame; all but the uncounted ones are kept until
        the modem has acknowledged them."""
        now = time.monotonic() if now is None else now
        ts = self.timestamp(now) if ts is None else ts
        counted = not (frametype == IAX and subclass in UNCOUNTED)
        frame = HEADER.pack(0x8000 | self.local, self.remote, ts & 0xFFFFFFFF, self.oseq,
                            self.iseq, frametype, compress_subclass(subclass)) + data
        if counted:
            self.unacked.append([self.oseq, frame, now + RETRY_AFTER, RETRIES])
            self.oseq = (self.oseq + 1) & 0xFF
        self.peer.sock.sendto(frame, self.addr)

    def acknowledged(self, iseq):
        """The modem has everything before iseq."""
        self.unacked = [u for u in self.unacked if not seq_before(u[0], iseq)]

    def due(self):
        times = [u[2] for u in self.unacked]
        if self.answer_at is not None:
            times.append(self.answer_at)
        if self.next_voice is not None:
            times.append(self.next_voice)
        return min(times) if times else None

    def tick(self, now):
        if self.answer_at is not None and now >= self.answer_at:
            self.answer_at = None
            self.send(CONTROL, ANSWER, now=now)
            self.peer.record(self, "answer")
            if self.peer.media:
                self.next_voice = now
        while self.next_voice is not None and now >= self.next_voice:
            self.send_silence(now)
            self.next_voice += FRAME_SECONDS
        for u in self.unacked:
            if now < u[2]:
                continue
            if u[3] == 0:
                self.end("timeout", "no acknowledgement from the modem")
                return
            u[3] -= 1
            u[2] = now + RETRY_AFTER
            frame = bytearray(u[1])
            frame[2] |= 0x80           # the R bit: sent again
            frame[9] = self.iseq       # with what this end has seen by now
            self.peer.sock.sendto(bytes(frame), self.addr)

    def send_silence(self, now):
        # A full voice frame first and whenever the mini frames' 16-bit time
        # stamp has wrapped, so that the modem knows the upper bits.
        # Stamped by the schedule, 20 ms apart, not by when the loop came
        # round: the modem's jitter buffer takes late frames for lost ones.
        ts = int(round((self.next_voice - self.started) * 1000))
        self.last_ts = max(self.last_ts, ts)
        data = SILENCE[self.format]
        if self.last_voice_ts is None or (ts >> 16) != (self.last_voice_ts >> 16):
            self.send(VOICE, self.format, data, ts=ts, now=now)
        else:
            self.peer.sock.sendto(MINI.pack(self.local, ts & 0xFFFF) + data, self.addr)
        self.last_voice_ts = ts
        self.voice_sent += 1

    def end(self, by, cause=""):
        if not self.ended:
            self.ended = True
            self.answer_at = self.next_voice = None
            self.peer.record(self, "hangup", by=by, cause=cause, voice=self.voice_received,
                             sent=self.voice_sent, pings=self.answered[PING],
                             lagrqs=self.answered[LAGRQ])
        self.unacked = []

    def receive(self, frametype, subclass, ts, oseq, iseq, data, now):
        self.acknowledged(iseq)
        counted = not (frametype == IAX and subclass in UNCOUNTED)
        if counted and oseq != self.iseq:
            # Sent again, or come before one that is missing: acknowledged
            # and otherwise left alone; what is missing will come again.
            if seq_before(oseq, self.iseq):
                self.send(IAX, ACK, ts=ts, now=now)
            return
        if counted:
            self.iseq = (self.iseq + 1) & 0xFF
        if frametype == IAX and subclass == ACK:
            return
        if frametype == IAX and subclass in self.answered:
            # The answer carries the time stamp back, and acknowledges.
            self.answered[subclass] += 1
            self.send(IAX, PONG if subclass == PING else LAGRP, ts=ts, now=now)
        else:
            self.send(IAX, ACK, ts=ts, now=now)
        if frametype == DTMF:
            self.peer.record(self, "dtmf", digit=chr(subclass), ts=ts)
        elif frametype == VOICE:
            self.voice_received += 1
        elif frametype == IAX and subclass == HANGUP:
            self.end("modem", parse_ies(data).get(IE_CAUSE, b"").decode(errors="replace"))
        elif frametype == IAX and subclass == REJECT:
            self.peer.record(self, "reject",
                             cause=parse_ies(data).get(IE_CAUSE, b"").decode(errors="replace"))
            self.end("modem", "rejected")
        elif not (frametype == IAX and subclass in (PING, LAGRQ, LAGRP, PONG)):
            self.peer.record(self, "other", type=frametype, subclass=subclass)


class Peer:
    def __init__(self, port, events, ring_time, media):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.events = events
        self.ring_time = ring_time
        self.media = media
        self.calls = {}               # (address, the modem's call number) -> Call
        self.next_local = 1

    def record(self, call, event, **fields):
        line = dict({"t": round(time.monotonic(), 6), "call": call.local, "event": event}, **fields)
        self.events.write(json.dumps(line) + "\n")
        self.events.flush()

    def new_call(self, addr, remote, ts, data, now):
        ies = parse_ies(data)
        offered = number(ies, IE_CAPABILITY)
        wanted = number(ies, IE_FORMAT)
        local = self.next_local
        self.next_local = self.next_local % 0x7FFF + 1
        call = Call(self, addr, remote, local, now)
        self.calls[(addr, remote)] = call
        call.iseq = 1
        call.send(IAX, ACK, ts=ts, now=now)
        choices = ([wanted] if wanted in SILENCE else []) + [f for f in SILENCE if f & offered]
        self.record(call, "new", called=ies.get(IE_CALLED_NUMBER, b"").decode(errors="replace"),
                    calling=ies.get(IE_CALLING_NUMBER, b"").decode(errors="replace"),
                    formats=offered, format=choices[0] if choices else None)
        if not choices:
            call.send(IAX, REJECT, ie(IE_CAUSE, b"no common format"), now=now)
            call.end("peer", "no common format")
            return
        call.format = choices[0]
        call.send(IAX, ACCEPT, ie(IE_FORMAT, call.format.to_bytes(4, "big")), now=now)
        self.record(call, "accept")
        call.send(CONTROL, RINGING, now=now)
        self.record(call, "ringing")
        call.answer_at = now + self.ring_time

    def datagram(self, packet, addr, now):
        if len(packet) < MINI.size:
            return
        if not packet[0] & 0x80:
            # A mini frame: voice in the format of the call's last full one.
            remote = MINI.unpack_from(packet)[0]
            call = self.calls.get((addr, remote))
            if call is not None:
                call.voice_received += 1
            return
        if len(packet) < HEADER.size:
            return
        scall, dcall, ts, oseq, iseq, frametype, csub = HEADER.unpack_from(packet)
        remote, dcall = scall & 0x7FFF, dcall & 0x7FFF
        subclass = uncompress_subclass(csub)
        data = packet[HEADER.size:]
        call = self.calls.get((addr, remote))
        if call is None:
            if frametype == IAX and subclass == NEW and dcall == 0:
                self.new_call(addr, remote, ts, data, now)
            return
        if frametype == IAX and subclass == NEW and dcall == 0:
            # The NEW again: the ACCEPT is on its way or will be sent again.
            call.send(IAX, ACK, ts=ts, now=now)
            return
        call.receive(frametype, subclass, ts, oseq, iseq, data, now)

    def run(self):
        while True:
            now = time.monotonic()
            for call in list(self.calls.values()):
                call.tick(now)
            dues = [d for d in (c.due() for c in self.calls.values()) if d is not None]
            timeout = max(0.0, min(dues) - time.monotonic()) if dues else None
            if select.select([self.sock], [], [], timeout)[0]:
                packet, addr = self.sock.recvfrom(65536)
                self.datagram(packet, addr, time.monotonic())


def read_events(path):
    """The events a peer has written so far, as dictionaries."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return []
    # A line being written has no line end yet.
    return [json.loads(line) for line in text.split("\n")[:-1] if line]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--ring-time", type=float, default=2.0)
    parser.add_argument("--no-media", dest="media", action="store_false")
    args = parser.parse_args()
    with open(args.events, "a") as events:
        peer = Peer(args.port, events, args.ring_time, args.media)
        print("listening on %d" % args.port, flush=True)
        peer.run()


if __name__ == "__main__":
    sys.exit(main())
