#!/usr/bin/env python3
"""Write demo/tune.mid, the background tune of the kestrum demo show.

A gentle 16-bar piece in G major, 4/4 at 88 beats a minute (about 44 s):
a flute melody over a harp that breaks up the chords, soft strings holding
them, and a plucked bass. Bar 16 sits on D, so the tune falls back into
bar 1 when it loops; every part ends exactly on the final bar line.

The music lives in the lists below (note names, durations in beats) and
can be edited freely; the script checks that every part fills its bars.

    python3 demo/make_tune.py            # writes tune.mid beside it
    python3 demo/make_tune.py OUT.mid    # writes elsewhere

Standard MIDI File, format 1, 480 ticks per quarter note, no running status.
Standard library only; the output is the same byte for byte on every run.
"""

import os
import struct
import sys

TPQ = 480                 # ticks per quarter note
BPM = 88
BEATS_PER_BAR = 4
KEY_SHARPS = 1            # G major

# ---------------------------------------------------------------------------
# the music

# one chord per bar
CHORDS = "G Em C D  G Em Am D  C G Am Em  C D G D".split()

# melody: "NOTE:beats", "r:beats" is a rest; "|" separates bars
MELODY = """
B4:1.5 A4:0.5 G4:1 D5:1   | E5:1.5 D5:0.5 B4:2       | C5:1 E5:1 G5:1.5 E5:0.5 | F#5:1 E5:1 D5:1 A4:1     |
B4:1.5 A4:0.5 G4:1 B4:1   | E5:1 G5:1 B5:1.5 A5:0.5  | A5:1.5 G5:0.5 E5:1 C5:1 | F#5:1 E5:1 D5:2          |
E5:1.5 D5:0.5 C5:1 E5:1   | D5:2 B4:1 G4:1           | C5:1 A4:1 E5:1.5 D5:0.5 | B4:2 G4:1 B4:1           |
C5:1 E5:1 G5:1 E5:1       | F#5:1.5 E5:0.5 D5:1 A4:1 | B4:2 G4:2               | A4:2 F#4:1 A4:1          |
"""

# chord spelling (root first), and how each part voices it
CHORD_NOTES = {
    "G":  ["G", "B", "D"],
    "Em": ["E", "G", "B"],
    "C":  ["C", "E", "G"],
    "D":  ["D", "F#", "A"],
    "Am": ["A", "C", "E"],
}
PAD_VOICING = {           # held by the strings, close to middle C
    "G":  "G3 B3 D4",
    "Em": "G3 B3 E4",
    "C":  "G3 C4 E4",
    "D":  "F#3 A3 D4",
    "Am": "A3 C4 E4",
}
BASS_ROOT = {"G": "G2", "Em": "E2", "C": "C3", "D": "D3", "Am": "A2"}
BASS_FIFTH = {"G": "D3", "Em": "B2", "C": "G2", "D": "A2", "Am": "E3"}

# harp: eighth notes walking up and down the chord, degrees into the chord
# (0 = root, 1 = third, 2 = fifth, 3 = root an octave up, ...)
HARP_PATTERN = [0, 2, 3, 4, 5, 4, 3, 2]
HARP_OCTAVE = 3

# (track name, channel, General MIDI program 0-127, volume, pan, velocity)
PARTS = {
    "melody": ("Flute",   0, 73, 100, 64, 84),
    "harp":   ("Harp",    1, 46,  80, 44, 52),
    "pad":    ("Strings", 2, 48,  70, 84, 46),
    "bass":   ("Bass",    3, 32,  96, 64, 72),
}

# ---------------------------------------------------------------------------
# turning names into numbers

PITCH = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def note_number(name):
    """'F#4' -> 66, 'Bb3' -> 58 (C4 = 60)."""
    letter, rest = name[0], name[1:]
    shift = 0
    while rest and rest[0] in "#b":
        shift += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + PITCH[letter] + shift


def beats_to_ticks(beats):
    ticks = beats * TPQ
    assert ticks == int(ticks), beats
    return int(ticks)


def melody_notes():
    """(start tick, length ticks, note) for the melody, bar by bar."""
    notes = []
    bars = [b for b in MELODY.replace("\n", " ").split("|") if b.strip()]
    assert len(bars) == len(CHORDS), (len(bars), len(CHORDS))
    t = 0
    for i, bar in enumerate(bars):
        used = 0
        for item in bar.split():
            name, beats = item.split(":")
            length = beats_to_ticks(float(beats))
            if name != "r":
                notes.append((t + used, length, note_number(name)))
            used += length
        assert used == BEATS_PER_BAR * TPQ, "bar %d has %s beats" % (i + 1, used / TPQ)
        t += used
    return notes


def harp_notes():
    notes = []
    eighth = TPQ // 2
    for bar, chord in enumerate(CHORDS):
        tones = CHORD_NOTES[chord]
        root = note_number(tones[0] + str(HARP_OCTAVE))
        steps = [note_number(n + str(HARP_OCTAVE)) for n in tones]
        steps = [s if s >= root else s + 12 for s in steps]
        for k, degree in enumerate(HARP_PATTERN):
            n = steps[degree % 3] + 12 * (degree // 3)
            notes.append((bar * 4 * TPQ + k * eighth, eighth, n))
    return notes


def pad_notes():
    notes = []
    for bar, chord in enumerate(CHORDS):
        for name in PAD_VOICING[chord].split():
            notes.append((bar * 4 * TPQ, 4 * TPQ, note_number(name)))
    return notes


def bass_notes():
    notes = []
    half = 2 * TPQ
    for bar, chord in enumerate(CHORDS):
        notes.append((bar * 4 * TPQ, half, note_number(BASS_ROOT[chord])))
        notes.append((bar * 4 * TPQ + half, half, note_number(BASS_FIFTH[chord])))
    return notes


# ---------------------------------------------------------------------------
# the file format

def var_len(value):
    """MIDI variable-length quantity (at most 4 bytes)."""
    assert 0 <= value < 1 << 28
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def meta(kind, data):
    return bytes([0xFF, kind]) + var_len(len(data)) + data


def track_chunk(events, end):
    """events: (tick, order, bytes). The end-of-track goes at tick `end`."""
    body = b""
    now = 0
    for tick, _, data in sorted(events, key=lambda e: (e[0], e[1])):
        assert now <= tick <= end
        body += var_len(tick - now) + data
        now = tick
    body += var_len(end - now) + meta(0x2F, b"")
    return b"MTrk" + struct.pack(">I", len(body)) + body


def conductor(end):
    usec = round(60_000_000 / BPM)
    events = [
        (0, 0, meta(0x03, b"kestrum demo")),
        (0, 1, meta(0x58, bytes([BEATS_PER_BAR, 2, 24, 8]))),   # 4/4
        (0, 2, meta(0x59, bytes([KEY_SHARPS, 0]))),            # G major
        (0, 3, meta(0x51, usec.to_bytes(3, "big"))),
    ]
    return track_chunk(events, end)


def part_track(part, notes, end):
    name, ch, program, volume, pan, velocity = PARTS[part]
    events = [
        (0, 0, meta(0x03, name.encode("ascii"))),
        (0, 1, bytes([0xC0 | ch, program])),
        (0, 2, bytes([0xB0 | ch, 7, volume])),
        (0, 3, bytes([0xB0 | ch, 10, pan])),
        (0, 4, bytes([0xB0 | ch, 91, 40])),     # a little reverb
    ]
    for start, length, n in notes:
        assert 0 <= n < 128 and start + length <= end
        # at the same tick, note-offs come before note-ons (order 5 < 6)
        events.append((start, 6, bytes([0x90 | ch, n, velocity])))
        events.append((start + length, 5, bytes([0x80 | ch, n, 0])))
    return track_chunk(events, end)


def build():
    end = len(CHORDS) * BEATS_PER_BAR * TPQ
    parts = [
        ("melody", melody_notes()),
        ("harp", harp_notes()),
        ("pad", pad_notes()),
        ("bass", bass_notes()),
    ]
    for part, notes in parts:
        # every part plays up to the last bar line, so the loop is seamless
        assert max(s + l for s, l, _ in notes) == end, part
    tracks = [conductor(end)] + [part_track(p, n, end) for p, n in parts]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TPQ)
    return header + b"".join(tracks), end


def main():
    data, end = build()
    out = sys.argv[1] if len(sys.argv) > 1 else \
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "tune.mid")
    with open(out, "wb") as f:
        f.write(data)
    seconds = end / TPQ * round(60_000_000 / BPM) / 1e6
    print("%s: %d bytes, %d bars, %d ticks, %.1f s" %
          (out, len(data), len(CHORDS), end, seconds))


if __name__ == "__main__":
    main()
