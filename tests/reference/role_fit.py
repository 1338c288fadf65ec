"""Reference role fit: the role table, the eight fit dimensions and the score, for a set of sounds.

Writes golden/RoleFitGolden.h. Run: /usr/bin/python3 role_fit.py [output folder]
"""
import math

import numpy as np

from refcommon import Header, f32, f64

# Role table: eight targets then eight weights per role, in the dimension order
# transient, low, mid, high, length, decay, noise, loudness.
ROLE_TABLE = [
    # Anchor
    [0.92, 0.88, 0.18, 0.08, 0.22, 0.20, 0.22, 0.86, 1.70, 2.20, 0.35, 0.65, 0.80, 0.70, 0.55, 1.10],
    # Backbeat
    [0.84, 0.24, 0.72, 0.34, 0.34, 0.32, 0.58, 0.77, 1.70, 0.65, 1.55, 0.70, 0.65, 0.65, 0.85, 0.95],
    # Subdivision
    [0.78, 0.04, 0.34, 0.88, 0.08, 0.07, 0.66, 0.56, 1.30, 1.20, 0.45, 2.00, 1.55, 1.45, 0.70, 0.45],
    # Ghost
    [0.40, 0.10, 0.42, 0.72, 0.10, 0.10, 0.82, 0.24, 0.65, 0.85, 0.40, 1.05, 1.20, 1.15, 1.25, 1.65],
    # Percussion
    [0.66, 0.30, 0.58, 0.46, 0.32, 0.28, 0.52, 0.61, 1.05, 0.75, 0.90, 0.75, 0.75, 0.70, 0.55, 0.55],
    # Texture
    [0.20, 0.30, 0.38, 0.68, 0.90, 0.88, 0.86, 0.44, 0.85, 0.35, 0.35, 0.60, 1.80, 1.60, 1.35, 0.35],
]
LENGTH_SECONDS = 0.35       # length dimension: 1 - exp(-duration / 0.35)
DECAY_SECONDS = 0.4         # decay dimension: 1 - exp(-decay / 0.4)
RMS_FLOOR = 0.000001
LOUDNESS_FLOOR_DB = -60.0   # maps to 0
LOUDNESS_SPAN_DB = 57.0     # -3 dBFS maps to 1

# Feature index order: rms, peak, duration, transient, centroid, rolloff, flatness, low, mid, high,
# zcr, attack, decay, noisiness, tonality, pitch, dynamic range, crest.
SOUNDS = [
    ("kick", [0.30, 0.95, 0.45, 0.93, 120.0, 300.0, 0.02, 0.86, 0.12, 0.02, 0.01, 0.002, 0.25, 0.18, 0.82, 55.0, 30.0, 3.2]),
    ("snare", [0.18, 0.90, 0.30, 0.81, 2100.0, 6500.0, 0.35, 0.22, 0.55, 0.23, 0.20, 0.001, 0.16, 0.62, 0.38, 0.0, 25.0, 5.0]),
    ("closed hat", [0.05, 0.40, 0.08, 0.75, 8200.0, 14000.0, 0.62, 0.02, 0.18, 0.80, 0.45, 0.0005, 0.03, 0.78, 0.22, 0.0, 20.0, 8.0]),
    ("shaker", [0.03, 0.15, 0.20, 0.40, 6100.0, 11000.0, 0.70, 0.05, 0.35, 0.60, 0.40, 0.010, 0.09, 0.85, 0.15, 0.0, 12.0, 5.0]),
    ("conga", [0.12, 0.60, 0.35, 0.66, 650.0, 1500.0, 0.08, 0.35, 0.55, 0.10, 0.05, 0.003, 0.22, 0.35, 0.65, 210.0, 28.0, 5.0]),
    ("pad", [0.08, 0.20, 3.00, 0.10, 1500.0, 4000.0, 0.30, 0.30, 0.40, 0.30, 0.10, 0.400, 2.50, 0.80, 0.20, 0.0, 8.0, 2.5]),
    ("ghost tick", [0.004, 0.05, 0.05, 0.38, 4200.0, 9000.0, 0.55, 0.08, 0.40, 0.52, 0.30, 0.001, 0.04, 0.80, 0.20, 0.0, 15.0, 12.0]),
    # Values outside their ranges: each dimension clamps.
    ("out of range", [2.5, 3.0, -1.0, 1.7, 0.0, 0.0, 1.5, -0.2, 1.3, 0.4, 0.9, -0.5, -2.0, 1.4, -0.4, 0.0, 0.0, 0.5]),
    ("silence", [0.0] * 18),
]


def clamp01(x):
    return min(max(x, 0.0), 1.0)


def dimensions(f):
    f = [float(np.float32(v)) for v in f]
    rms, duration, transient, low, mid, high, decay, noisiness = f[0], f[2], f[3], f[7], f[8], f[9], f[12], f[13]
    return [
        clamp01(transient),
        clamp01(low),
        clamp01(mid),
        clamp01(high),
        clamp01(1.0 - math.exp(-max(duration, 0.0) / LENGTH_SECONDS)),
        clamp01(1.0 - math.exp(-max(decay, 0.0) / DECAY_SECONDS)),
        clamp01(noisiness),
        clamp01((20.0 * math.log10(max(rms, RMS_FLOOR)) - LOUDNESS_FLOOR_DB) / LOUDNESS_SPAN_DB),
    ]


def score(row, f):
    targets = [float(np.float32(v)) for v in row[:8]]
    weights = [float(np.float32(v)) for v in row[8:]]
    values = dimensions(f)
    total = weight_total = 0.0
    for value, target, weight in zip(values, targets, weights):
        w = max(weight, 0.0)
        if not w > 0.0:
            continue
        d = abs(value - clamp01(target))
        total += max(0.0, 1.0 - d * d) * w
        weight_total += w
    return clamp01(total / weight_total) if weight_total > 0.0 else 0.0


def main():
    h = Header("RoleFitGolden.h", "role_fit.py", "role_fit")
    h.array("float", "roleTable", [v for row in ROLE_TABLE for v in row], f32, 8)
    h.raw("inline constexpr int soundCount = %d;" % len(SOUNDS))
    h.raw("inline constexpr const char* soundNames[] = { %s };" % ", ".join('"%s"' % n for n, _ in SOUNDS))
    h.array("float", "soundFeatures", [v for _, f in SOUNDS for v in f], f32, 6)
    h.array("double", "soundDimensions", [v for _, f in SOUNDS for v in dimensions(f)], f64, 4)
    h.array("float", "soundScores", [score(row, f) for _, f in SOUNDS for row in ROLE_TABLE], f32, 6)
    h.write()


if __name__ == "__main__":
    main()
