"""Independent reference for the export's rebuild text, written from its description: the
line order, the fixed-decimal numbers, the name cleaning and JUCE's MemoryBlock text form
(size, a full stop, six bits per character from the lowest bit up).

Run: /usr/bin/python3 export_state_text.py [output folder]   (writes golden/ExportStateTextGolden.h)
"""
import math
import os
import sys

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def memory_block_text(data):
    bits = len(data) * 8
    chars = []
    for i in range(math.ceil(bits / 6)):
        value = 0
        for b in range(6):
            bit = i * 6 + b
            if bit < bits and (data[bit // 8] >> (bit % 8)) & 1:
                value |= 1 << b
        chars.append(ALPHABET[value])
    return "%d.%s" % (len(data), "".join(chars))


def f32(x):
    import struct
    return struct.unpack("<f", struct.pack("<f", x))[0]


def state_text(seed, bars, bpm, rate, num, den, unify, species, recipe_length, name, state):
    clean = name.replace("\r", " ").replace("\n", " ").strip(" ")
    lines = ["VELDMORAN_DRUMS_STATE_V1",
             "seed=%d" % seed,
             "bars=%d" % bars,
             "bpm=%.6f" % bpm,
             "sample_rate=%.2f" % rate,
             "time_signature=%d/%d" % (num, den),
             "unify=%.6f" % min(max(f32(unify), 0.0), 1.0)]
    if recipe_length is not None:
        lines.append("species=%.6f" % f32(species))
        lines.append("long_form=%s" % ("endless-capture" if recipe_length == 0 else "finite"))
    if clean:
        lines.append("rhythm_dna=" + clean)
    lines.append("processor_state_base64=" + memory_block_text(state))
    return "\n".join(lines)


STATE = bytes((i * 37 + 11) % 256 for i in range(41))

CASES = [
    # name, seed, bars, bpm, rate, num, den, unify, species, recipe length (None: pattern), dna name, state
    ("pattern", 4711, 4, 120.0, 48000.0, 4, 4, 0.62, 0.15, None, "", STATE),
    ("endless", 77, 256, 97.125, 44100.0, 7, 8, 1.5, 0.3333333, 0, "House", STATE[:7]),
    ("finite", 9, 64, 133.3333333, 96000.0, 3, 4, -0.2, 0.0, 64, "  Night\r\nBus  ", b"Hi"),
    ("finite 256", 31, 256, 120.0, 48000.0, 4, 4, 0.5, 0.25, 256, "", STATE[:3]),
    ("breaks only", 1, 1, 60.0, 1000.0, 1, 64, 0.0, 0.5, None, " \r\n \n", b""),
]


def cpp_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r") + '"'


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    w = []
    w.append("#pragma once")
    w.append("")
    w.append("// Written by tests/reference/export_state_text.py from the written rules; do not edit.")
    w.append("")
    w.append("namespace veldmoran::test")
    w.append("{")
    w.append("struct StateTextCase { const char* name; unsigned long long seed; int bars; double bpm, rate; int numerator, denominator;")
    w.append("                       float unify, species; int recipeLength; const char* dnaName; int stateBytes; const char* text; };")
    w.append("// recipeLength -1: a plain pattern. The state is the first stateBytes of stateTextBlock (\"Hi\" for -2).")
    w.append("inline constexpr unsigned char stateTextBlock[] = { %s };" % ", ".join(str(b) for b in STATE))
    w.append("inline constexpr StateTextCase stateTextCases[] = {")
    for (name, seed, bars, bpm, rate, num, den, unify, species, length, dna, state) in CASES:
        text = state_text(seed, bars, bpm, rate, num, den, unify, species, length, dna, state)
        state_bytes = -2 if state == b"Hi" else len(state)
        w.append("    { %s, %d, %d, %r, %r, %d, %d, %rf, %rf, %d, %s, %d,"
                 % (cpp_string(name), seed, bars, bpm, rate, num, den, unify, species,
                    -1 if length is None else length, cpp_string(dna), state_bytes))
        w.append("      %s }," % cpp_string(text))
    w.append("};")
    w.append("} // namespace veldmoran::test")
    os.makedirs(os.path.join(out_dir, "golden"), exist_ok=True)
    with open(os.path.join(out_dir, "golden", "ExportStateTextGolden.h"), "w") as f:
        f.write("\n".join(w) + "\n")


if __name__ == "__main__":
    main()
