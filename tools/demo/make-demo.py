#!/usr/bin/env python3
"""Writes demo.mid: four bars of a minor chord progression over a bass line, type 1, 100 BPM."""
import struct

PPQ = 480

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))

def track(events):
    """events: (tick, bytes); returns an MTrk chunk with end-of-track."""
    events = sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 == 0x90))
    data, last = b"", 0
    for tick, msg in events:
        data += vlq(tick - last) + msg
        last = tick
    data += vlq(0) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data

def note(events, start, length, key, vel, channel):
    events.append((start, bytes([0x90 | channel, key, vel])))
    events.append((start + length, bytes([0x80 | channel, key, 0])))

tempo = 60_000_000 // 100
meta = [(0, b"\xFF\x51\x03" + tempo.to_bytes(3, "big")), (0, b"\xFF\x58\x04\x04\x02\x18\x08")]

# A minor, F major, C major, G major: one bar each, chords held, bass in eighths.
progression = [(57, [60, 64, 69]), (53, [60, 65, 69]), (48, [60, 64, 67]), (55, [59, 62, 67])]
chords, bass = [], []
bar = 4 * PPQ
for i, (root, chord) in enumerate(progression):
    for k in chord:
        note(chords, i * bar, bar - 40, k, 84, 0)
    for step in range(8):
        key = root - 12 + (12 if step in (3, 6) else 0)
        note(bass, i * bar + step * PPQ // 2, PPQ // 2 - 60, key, 100 if step % 2 == 0 else 80, 1)

header = b"MThd" + struct.pack(">IHHH", 6, 1, 3, PPQ)
with open("demo.mid", "wb") as f:
    f.write(header + track(meta) + track(chords) + track(bass))
