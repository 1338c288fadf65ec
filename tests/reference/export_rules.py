"""Independent reference for the export's pure rules, written from their description:
frame counts, hit positions in the loop, the placement of hits on whole frames inside their
render chunk, and the MIDI tick and velocity of a hit.

Run: /usr/bin/python3 export_rules.py [output folder]   (writes golden/ExportRulesGolden.h)
"""
import math
import os
import sys

FRAME_LIMIT = 67108864
TICKS_PER_QUARTER = 960


def bar_quarters(num, den):
    return num * 4.0 / den


def frame_count(bars, num, den, bpm, rate, limit=FRAME_LIMIT):
    # In this order, in double precision: barQ x bars x 60 / bpm x rate.
    x = bar_quarters(num, den) * bars * 60.0 / bpm * rate
    if not math.isfinite(x) or x < 1 or x >= 2.0 ** 63:
        return -1  # invalid
    frames = math.ceil(x)
    if frames > limit:
        return -2  # over the limit
    return frames


def position(num, den, loop_bars, endless, bar, beat, micro):
    bq = bar_quarters(num, den)
    p = bq * (0.25 * beat + bar) + micro
    if endless:
        return p
    length = bq * loop_bars
    w = math.fmod(p, length)
    if w < 0:
        w += length
    if w >= length:
        w = 0.0
    return w


def chunk_size(rate, bpm, num, den, block):
    cap = min(max(block, 1), 65536)
    s = bar_quarters(num, den) * 32.0 / (bpm / (rate * 60.0))
    if s >= cap:
        return cap
    return max(1, int(math.floor(s)))


def round_half_even(x):
    return int(round(x))  # Python rounds halves to even, as llrint does by default


def schedule(hits, loop_bars, num, den, bpm, rate, block):
    """hits: (id, bar, beat, micro). Looping pattern; every role audible."""
    total = frame_count(loop_bars, num, den, bpm, rate)
    chunk = chunk_size(rate, bpm, num, den, block)
    q = bpm / (rate * 60.0)
    span = total * q
    bq = bar_quarters(num, den)
    placed = []
    ordered = sorted(hits, key=lambda h: (h[1], h[2], h[0]))
    for i in range(math.floor(-0.5 / bq), math.floor((span + 0.5) / bq) + 1):
        b = i % loop_bars
        for (hid, bar, beat, micro) in ordered:
            if bar != b:
                continue
            p = bq * (0.25 * beat + i) + micro
            x = p / q
            if p >= -1e-9 and p < span and x < total:
                c = min(max(math.floor(x / chunk), 0), (total - 1) // chunk)
                start = c * chunk
                off = min(max(round_half_even(x - start), 0), min(total - start, chunk) - 1)
                placed.append((start + off, hid))
    placed.sort(key=lambda e: e[0] // chunk)  # stable, by chunk only
    return total, chunk, placed


def midi_tick(p):
    return round_half_even(p * TICKS_PER_QUARTER)


def midi_velocity(v):
    return min(max(round_half_even(v * 127.0), 1), 127)


FRAME_CASES = [
    # bars, num, den, bpm, rate
    (4, 4, 4, 120.0, 48000.0),
    (8, 4, 4, 120.0, 48000.0),
    (256, 4, 4, 120.0, 48000.0),
    (256, 4, 4, 40.0, 48000.0),
    (2, 7, 8, 120.0, 48000.0),
    (1, 4, 4, 97.0, 44100.0),
    (32, 3, 4, 133.3, 96000.0),
    (4, 1, 64, 1000.0, 1000.0),
    (64, 5, 16, 87.5, 22050.0),
    (128, 13, 8, 171.0, 384000.0),
    (3, 4, 4, 1e-300, 48000.0),
]

POSITION_CASES = [
    # num, den, loop bars, endless, bar, beat, micro
    (4, 4, 2, False, 0, 0.0, -0.1),
    (4, 4, 2, True, 0, 0.0, -0.1),
    (4, 4, 2, False, 1, 3.999, 0.01),
    (4, 4, 4, False, 3, 3.99, 0.02),
    (7, 8, 2, False, 1, 2.5, 0.03),
    (3, 4, 8, False, 5, 1.25, -0.2),
    (4, 4, 256, True, 256, 0.0, -0.05),
    (4, 4, 8, False, 7, 3.75, 0.4),
    (6, 8, 1, False, 0, 3.9, 0.5),
    # Pulled early by exactly its own offset: lands on the loop end after wrapping, which is the start.
    (7, 8, 2, False, 0, 0.35, -0.30625),
]

# Hits of a 4-bar 4/4 pattern at 120 BPM, 48 kHz, block 512: the chunk examples and neighbours.
Q120 = 120.0 / (48000.0 * 60.0)
SCHEDULE_A = [
    (1, 0, 0.0, 0.0),
    (2, 3, 3.99, 0.02),               # wraps to 0.01 quarter notes: frame 240
    (3, 0, 511.6 * Q120, 0.0),        # rounds into the next chunk: stays on frame 511
    (4, 1, 2.0, -0.013),
    (5, 0, 0.0, -0.01),               # pulled before the loop start: sounds at the loop end
    (6, 2, 1.0, 0.0),
    (7, 3, 3.99999, 0.0),             # rounds to the file's end: stays on the last frame
]
# A 2-bar 7/8 pattern at 93 BPM, 44.1 kHz, block 300.
SCHEDULE_B = [
    (11, 0, 0.0, 0.0),
    (12, 0, 1.7, 0.05),
    (13, 1, 3.5, 0.2),
    (14, 1, 0.25, -0.3),
    (15, 0, 0.1, -0.2),
]

MIDI_CASES = [
    # num, den, loop bars, bar, beat, micro, velocity
    (4, 4, 2, 1, 3.999, 0.01, 0.5),
    (4, 4, 2, 0, 0.0, -0.1, 0.0),
    (4, 4, 4, 2, 1.337, 0.003, 1.0),
    (7, 8, 2, 1, 2.5, 0.03, 0.77),
    (3, 4, 4, 3, 1.25, -0.2, 0.004),
    (4, 4, 2, 1, 3.9999, 0.0, 0.3),
    # Half-tick positions in 7/8: 157.5 ticks rounds up to 158, 52.5 down to 52; either lasts one tick.
    (7, 8, 2, 0, 0.1875, 0.0, 0.6),
    (7, 8, 2, 0, 0.0625, 0.0, 0.6),
]


def cpp_double(x):
    return repr(float(x)) if math.isfinite(x) else "0.0"


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    lines = []
    w = lines.append
    w("#pragma once")
    w("")
    w("// Written by tests/reference/export_rules.py from the written rules; do not edit.")
    w("")
    w("#include <cstdint>")
    w("")
    w("namespace veldmoran::test")
    w("{")
    w("struct FrameCountCase { int bars, numerator, denominator; double bpm, rate; std::int64_t frames; };")
    w("// frames -1: \"Export frame count is invalid\"; -2: over the default frame limit.")
    w("inline constexpr FrameCountCase frameCountCases[] = {")
    for (bars, num, den, bpm, rate) in FRAME_CASES:
        w("    { %d, %d, %d, %s, %s, %d }," % (bars, num, den, cpp_double(bpm), cpp_double(rate),
                                              frame_count(bars, num, den, bpm, rate)))
    w("};")
    w("")
    w("struct PositionCase { int numerator, denominator, loopBars; bool endless; int bar; double beat, microtiming, position; };")
    w("inline constexpr PositionCase positionCases[] = {")
    for (num, den, loop, endless, bar, beat, micro) in POSITION_CASES:
        w("    { %d, %d, %d, %s, %d, %s, %s, %s }," % (num, den, loop, "true" if endless else "false", bar,
                                                    cpp_double(beat), cpp_double(micro),
                                                    cpp_double(position(num, den, loop, endless, bar, beat, micro))))
    w("};")
    w("")
    w("struct ScheduleHit { std::uint64_t id; int bar; double beat, microtiming; };")
    w("struct ScheduledFrame { std::int64_t frame; std::uint64_t id; };")
    for name, hits, args in (("A", SCHEDULE_A, (4, 4, 4, 120.0, 48000.0, 512)),
                             ("B", SCHEDULE_B, (2, 7, 8, 93.0, 44100.0, 300))):
        total, chunk, placed = schedule(hits, *args)
        w("inline constexpr ScheduleHit schedule%sHits[] = {" % name)
        for (hid, bar, beat, micro) in hits:
            w("    { %d, %d, %s, %s }," % (hid, bar, cpp_double(beat), cpp_double(micro)))
        w("};")
        w("inline constexpr std::int64_t schedule%sTotalFrames = %d;" % (name, total))
        w("inline constexpr int schedule%sChunkSize = %d;" % (name, chunk))
        w("inline constexpr ScheduledFrame schedule%sFrames[] = {" % name)
        for (frame, hid) in placed:
            w("    { %d, %d }," % (frame, hid))
        w("};")
    w("")
    w("struct MidiCase { int numerator, denominator, loopBars, bar; double beat, microtiming, velocity; int tick, velocityByte, offTick, endTick; };")
    w("inline constexpr MidiCase midiCases[] = {")
    for (num, den, loop, bar, beat, micro, vel) in MIDI_CASES:
        p = position(num, den, loop, False, bar, beat, micro)
        end = bar_quarters(num, den) * loop * TICKS_PER_QUARTER
        # One tick after the rounded note-on, unless the loop ends first.
        off = min(midi_tick(p) + 1, round_half_even(end))
        w("    { %d, %d, %d, %d, %s, %s, %s, %d, %d, %d, %d }," % (num, den, loop, bar, cpp_double(beat), cpp_double(micro),
                                                                cpp_double(vel), midi_tick(p), midi_velocity(vel),
                                                                off, round_half_even(end)))
    w("};")
    w("} // namespace veldmoran::test")
    os.makedirs(os.path.join(out_dir, "golden"), exist_ok=True)
    with open(os.path.join(out_dir, "golden", "ExportRulesGolden.h"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
