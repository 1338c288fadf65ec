"""Reference sample map: feature vectors, standardisation, two principal axes by a fixed power
iteration, and the points of a few small libraries.

Writes golden/SampleMapGolden.h. Run: /usr/bin/python3 sample_map.py [output folder]
"""
import math

import numpy as np

from refcommon import Header, f32, f64

RMS_FLOOR = 1e-7
DURATION_SCALE = 10.0     # ln(1 + 10 x)
ATTACK_SCALE = 1000.0     # ln(1 + 1000 x)
DECAY_SCALE = 100.0       # ln(1 + 100 x)
DYNAMIC_RANGE_SCALE = 60.0
STD_FLOOR = 1e-9
ROUNDS = 96
START_EVEN = 0.03125
START_ODD = -0.046875
TINY = 1e-14
HALF_RANGE_FLOOR = 1e-9

# Feature index order: rms, peak, duration, transient, centroid, rolloff, flatness, low, mid, high,
# zcr, attack, decay, noisiness, tonality, pitch, dynamic range, crest.
LIBRARY = [
    [0.30, 0.95, 0.45, 0.93, 120.0, 300.0, 0.02, 0.86, 0.12, 0.02, 0.01, 0.002, 0.25, 0.18, 0.82, 55.0, 30.0, 3.2],
    [0.18, 0.90, 0.30, 0.81, 2100.0, 6500.0, 0.35, 0.22, 0.55, 0.23, 0.20, 0.001, 0.16, 0.62, 0.38, 0.0, 25.0, 5.0],
    [0.05, 0.40, 0.08, 0.75, 8200.0, 14000.0, 0.62, 0.02, 0.18, 0.80, 0.45, 0.0005, 0.03, 0.78, 0.22, 0.0, 20.0, 8.0],
    [0.03, 0.15, 0.20, 0.40, 6100.0, 11000.0, 0.70, 0.05, 0.35, 0.60, 0.40, 0.010, 0.09, 0.85, 0.15, 0.0, 12.0, 5.0],
    [0.12, 0.60, 0.35, 0.66, 650.0, 1500.0, 0.08, 0.35, 0.55, 0.10, 0.05, 0.003, 0.22, 0.35, 0.65, 210.0, 28.0, 5.0],
    [0.08, 0.20, 3.00, 0.10, 1500.0, 4000.0, 0.30, 0.30, 0.40, 0.30, 0.10, 0.400, 2.50, 0.80, 0.20, 0.0, 8.0, 2.5],
    [0.004, 0.05, 0.05, 0.38, 4200.0, 9000.0, 0.55, 0.08, 0.40, 0.52, 0.30, 0.001, 0.04, 0.80, 0.20, 0.0, 15.0, 12.0],
    [0.22, 0.80, 1.20, 0.55, 300.0, 900.0, 0.05, 0.70, 0.25, 0.05, 0.02, 0.005, 0.90, 0.25, 0.75, 98.0, 40.0, 3.6],
]
# Libraries: the whole list, the first two, one sound, and three equal sounds.
LIBRARIES = [list(range(len(LIBRARY))), [0, 1], [4], [2, 2, 2], [5, 0, 6, 3]]


def single(x):
    return float(np.float32(x))


def log_single(x):
    """ln(1 + max(x, 0)) in single precision."""
    return single(math.log(single(1.0 + (x if x > 0.0 else 0.0))))


def clamp01(x):
    return min(max(x, 0.0), 1.0) if x == x else 0.0


def positive(x):
    return x if x > 0.0 else 0.0


def feature_vector(f):
    f = [single(v) for v in f]
    rms = f[0] if f[0] == f[0] else RMS_FLOOR
    return [
        20.0 * math.log10(max(rms, RMS_FLOOR)),
        math.log(1.0 + DURATION_SCALE * positive(f[2])),
        clamp01(f[3]),
        log_single(f[4]),
        log_single(f[5]),
        clamp01(f[6]),
        clamp01(f[7]),
        clamp01(f[8]),
        clamp01(f[9]),
        clamp01(f[10]),
        math.log(1.0 + ATTACK_SCALE * positive(f[11])),
        math.log(1.0 + DECAY_SCALE * positive(f[12])),
        clamp01(f[13]),
        math.log(1.0 + f[15]) if f[15] > 0.0 else 0.0,
        positive(f[16]) / DYNAMIC_RANGE_SCALE,
        log_single(f[17]),
    ]


def dot(a, b):
    s = 0.0
    for i in range(16):
        s += a[i] * b[i]
    return s


def sign_normalised(x):
    k = 0
    for i in range(16):
        if abs(x[i]) > abs(x[k]):
            k = i
    return [-v for v in x] if x[k] < 0 else x


def fallback(c, a):
    r = [c[i][i] * ((1.0 - a[i] * a[i]) if a is not None else 1.0) for i in range(16)]
    k = 0
    for i in range(16):
        if r[i] > r[k]:
            k = i
    for dim in [k] + list(range(16)):
        x = [1.0 if i == dim else 0.0 for i in range(16)]
        if a is None:
            return x
        p = dot(x, a)
        x = [x[i] - p * a[i] for i in range(16)]
        m = math.sqrt(max(dot(x, x), 0.0))
        if m > TINY:
            return [v / m for v in x]
    return x


def principal_axis(c, a=None):
    x = [1.0 / (i + 1) + (START_EVEN if i % 2 == 0 else START_ODD) for i in range(16)]
    if a is not None:
        p = dot(x, a)
        x = [x[i] - p * a[i] for i in range(16)]
    m = math.sqrt(max(dot(x, x), 0.0))
    if m > TINY:
        x = [v / m for v in x]
    for round_index in range(ROUNDS):
        y = [0.0] * 16
        for k in range(16):
            s = 0.0
            for i in range(16):
                s += c[k][i] * x[i]
            y[k] = s
        if a is not None:
            p = dot(y, a)
            y = [y[i] - p * a[i] for i in range(16)]
        m = math.sqrt(max(dot(y, y), 0.0))
        if m > TINY:
            x = [v / m for v in y]
            continue
        if round_index == 0:
            x = fallback(c, a)
        break
    return sign_normalised(x)


def build(records):
    v = [feature_vector(r) for r in records]
    n = len(v)
    mean = [sum(v[s][i] for s in range(n)) / n for i in range(16)]
    sd = []
    for i in range(16):
        d = math.sqrt(sum((v[s][i] - mean[i]) ** 2 for s in range(n)) / n)
        sd.append(d if d >= STD_FLOOR else 1.0)
    z = [[(v[s][i] - mean[i]) / sd[i] for i in range(16)] for s in range(n)]
    div = n - 1 if n >= 3 else 1
    c = [[0.0] * 16 for _ in range(16)]
    for i in range(16):
        for j in range(i, 16):
            total = 0.0
            for s in range(n):
                total += z[s][i] * z[s][j]
            c[i][j] = c[j][i] = total / div
    axis1 = principal_axis(c)
    axis2 = principal_axis(c, axis1)
    p1 = [dot(zs, axis1) for zs in z]
    p2 = [dot(zs, axis2) for zs in z]
    centre1, centre2 = (min(p1) + max(p1)) * 0.5, (min(p2) + max(p2)) * 0.5
    half1 = max((max(p1) - min(p1)) * 0.5, HALF_RANGE_FLOOR)
    half2 = max((max(p2) - min(p2)) * 0.5, HALF_RANGE_FLOOR)
    points = [(single((a - centre1) / half1), single((b - centre2) / half2)) for a, b in zip(p1, p2)]
    return dict(vectors=v, mean=mean, sd=sd, axis1=axis1, axis2=axis2,
                centre=[centre1, centre2, half1, half2], points=points)


def main():
    h = Header("SampleMapGolden.h", "sample_map.py", "sample_map")
    h.raw("inline constexpr int soundCount = %d;" % len(LIBRARY))
    h.array("float", "soundFeatures", [v for f in LIBRARY for v in f], f32, 6)
    h.array("double", "featureVectors", [x for f in LIBRARY for x in feature_vector(f)], f64, 4)
    h.raw("inline constexpr int libraryCount = %d;" % len(LIBRARIES))
    h.array("int", "librarySizes", [len(l) for l in LIBRARIES], str, 8)
    h.array("int", "librarySounds", [i for l in LIBRARIES for i in l], str, 8)
    models = [build([LIBRARY[i] for i in l]) for l in LIBRARIES]
    for key in ("mean", "sd", "axis1", "axis2", "centre"):
        h.array("double", "model_" + key, [x for m in models for x in m[key]], f64, 4)
    h.array("float", "points", [c for m in models for p in m["points"] for c in p], f32, 4)
    h.write()


if __name__ == "__main__":
    main()
