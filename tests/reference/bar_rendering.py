"""Reference long-form bar rendering in DNA mode: seeded streams, bar context, the placement
decision of every (position, role) pair and the generated hits, for the built-in House model.

Writes golden/BarRenderingGolden.h. Run: /usr/bin/python3 bar_rendering.py [output folder]
"""
from refcommon import Header, f64

M64 = 2 ** 64 - 1
GAMMA = 0x9E3779B97F4A7C15
MIX1, MIX2 = 0xBF58476D1CE4E5B9, 0x94D049BB133111EB
HASH_START = 0x6A09E667F3BCC909

# Salts
SALT_SILENCE_AND_INTENSITY, SALT_BASE, SALT_EVOLUTION, SALT_FILL_EXTRA = 49, 50, 51, 52
SALT_VELOCITY, SALT_TIMING, SALT_ID, SALT_FAMILY_JITTER = 53, 54, 55, 63

# Groove families
BALANCED, MINIMAL, POCKET, BROKEN, ROLLING, HALF_TIME, DOUBLE_TIME, FILL_DRIVEN, PERCUSSION_LED = range(9)
ANCHOR, BACKBEAT, SUBDIVISION, GHOST, PERCUSSION, TEXTURE = range(6)

ACTIVITY_CURVE = [(0.9, 0.18), (0.92, 0.14), (0.42, 1.16), (0.22, 1.48), (0.3, 1.34), (0.2, 1.15)]
MOBILITY = [0.08, 0.1, 1.0, 0.92, 0.84, 0.48]
VELOCITY_FALLBACK = [0.9, 0.84, 0.58, 0.28, 0.55, 0.34]
JITTER_WIDTH = {MINIMAL: 0.025, POCKET: 0.08, BROKEN: 0.22, ROLLING: 0.1, HALF_TIME: 0.07, DOUBLE_TIME: 0.1,
                FILL_DRIVEN: 0.18, PERCUSSION_LED: 0.16}
ROLE_FACTOR = {
    BALANCED: [1.0] * 6,
    MINIMAL: [0.92, 0.82, 0.28, 0.12, 0.18, 0.25],
    POCKET: [1.0, 0.96, 0.58, 0.64, 0.42, 0.26],
    BROKEN: [0.82, 0.82, 0.7, 0.88, 0.78, 0.32],
    ROLLING: [0.84, 0.76, 1.7, 1.22, 0.86, 0.38],
    HALF_TIME: [0.92, 0.5, 0.5, 0.42, 0.5, 0.28],
    DOUBLE_TIME: [0.94, 1.1, 1.48, 0.78, 0.78, 0.32],
    FILL_DRIVEN: [0.9, 0.82, 0.5, 0.6, 0.58, 0.35],
    PERCUSSION_LED: [0.62, 0.58, 0.66, 0.72, 2.25, 1.55],
}
MINIMAL_TABLES = [
    [1.35, 0.48, 0.1, 1.28, 0.58, 1.0, 1.12, 0.4, 0.78, 0.1, 1.36, 0.12, 0.7, 1.16, 0.1, 0.3],
    [0.82, 0.7, 0.12, 0.55, 1.3, 0.5, 0.7, 1.0, 1.4, 0.12, 0.72, 0.14, 1.34, 0.44, 0.12, 0.26],
    [1.2, 0.74, 0.16, 1.08, 1.18, 0.76, 1.0, 1.03, 1.22, 0.15, 1.12, 0.18, 1.25, 0.62, 0.15, 0.42],
    [1.0, 0.92, 0.82, 0.92, 1.0, 0.92, 0.82, 0.92, 1.0, 0.82, 0.92, 0.82, 1.0, 0.92, 0.82, 0.86],
]
MINIMAL_TABLE_OF_ROLE = [0, 1, 2, 2, 2, 3]


def house():
    """The built-in House model: 16 positions of probability 1, role probabilities, distributions, phrase block."""
    roles = [[0.0] * 6 for _ in range(16)]
    for step in range(16):
        roles[step][GHOST] = 0.12 if step in (3, 7, 11, 15) else 0.035
        roles[step][PERCUSSION] = 0.13 if (step & 3) == 2 else 0.045
        roles[step][TEXTURE] = 0.09 if step == 0 else 0.018
    for step, p in ((0, 0.98), (4, 0.94), (8, 0.97), (12, 0.94)):
        roles[step][ANCHOR] = p
    for step, p in ((4, 0.93), (12, 0.94)):
        roles[step][BACKBEAT] = p
    for step, p in ((2, 0.72), (6, 0.78), (10, 0.74), (14, 0.82)):
        roles[step][SUBDIVISION] = p
    velocity = [[(0.72, 0.18), (0.86, 0.42), (0.98, 0.4)], [(0.68, 0.16), (0.82, 0.44), (0.94, 0.4)],
                [(0.4, 0.2), (0.56, 0.5), (0.72, 0.3)], [(0.18, 0.3), (0.28, 0.48), (0.4, 0.22)],
                [(0.38, 0.2), (0.55, 0.5), (0.76, 0.3)], [(0.2, 0.35), (0.34, 0.45), (0.5, 0.2)]]
    timing = [[(0.0, 0.72), (-0.012, 0.14), (0.012, 0.14)] for _ in range(6)]
    timing[GHOST] = [(-0.022, 0.3), (0.0, 0.35), (0.026, 0.35)]
    return dict(steps=16, positions=[(step, 1.0, roles[step]) for step in range(16)], velocity=velocity,
                timing=timing, density=[1.0, 0.96, 1.02, 1.1], silence=[0.0, 0.0, 0.0, 0.0])


def mix(x):
    x ^= x >> 30
    x = (x * MIX1) & M64
    x ^= x >> 27
    x = (x * MIX2) & M64
    return x ^ (x >> 31)


def context_hash(words):
    h = HASH_START
    for w in words:
        h = mix(mix((w + GAMMA) & M64) ^ h)
    return h


class Stream:
    def __init__(self, seed, salt, words):
        self.state = mix(seed ^ mix(salt) ^ mix(context_hash(words)))

    def next_u64(self):
        self.state = (self.state + GAMMA) & M64
        return mix(self.state)

    def unit(self):
        return (self.next_u64() >> 11) * 2.0 ** -53

    def uniform(self, a, b):
        lo, hi = (b, a) if a > b else (a, b)
        return self.unit() * (hi - lo) + lo

    def chance(self, p):
        if not p > 0:
            return False
        if p >= 1:
            return True
        return p > self.unit()


def weighted(entries, stream, fallback):
    if not entries:
        return fallback
    total = sum(w for _, w in entries if w > 0)
    if not total > 0:
        return fallback
    u = stream.unit()
    running = 0.0
    last = fallback
    for value, w in entries:
        if not w > 0:
            continue
        running += w
        last = value
        if u * total < running:
            return value
    return last


def context(seed, bar, evolution):
    c = dict(bar=bar, p4=bar >> 2, p8=bar >> 3, p16=bar >> 4, p32=bar >> 5, in_phrase=bar & 3,
             fill=(bar & 7) == 7, big=(bar & 15) == 15)
    e = evolution
    j4 = Stream(seed, SALT_SILENCE_AND_INTENSITY, [4, bar >> 2]).uniform(-0.035, 0.035)
    j8 = Stream(seed, SALT_SILENCE_AND_INTENSITY, [8, bar >> 3]).uniform(-0.055, 0.055)
    j16 = Stream(seed, SALT_SILENCE_AND_INTENSITY, [16, bar >> 4]).uniform(-0.075, 0.075)
    j32 = Stream(seed, SALT_SILENCE_AND_INTENSITY, [32, bar >> 5]).uniform(-0.1, 0.1)
    intensity = 1 + j4 + j8 * (0.65 * e + 0.35) + j16 * e + j32 * e + (0.035 if (bar >> 4) & 1 else -0.025) * e
    c["intensity"] = min(max(intensity, 0.72), 1.3)
    return c


def position_factor(family, c, s, role):
    q = s & 3
    odd = s & 1
    if family == MINIMAL:
        return MINIMAL_TABLES[MINIMAL_TABLE_OF_ROLE[role]][s]
    if family == POCKET:
        if role == SUBDIVISION:
            return 1.28 if q == 2 else (0.84 if not odd else 0.62)
        if role in (GHOST, PERCUSSION):
            return 1.42 if q == 3 else 0.76
        return 1.08 if q == 0 else 0.88
    if family == BROKEN:
        if role in (ANCHOR, BACKBEAT):
            return 1.16 if s == 0 else (1.68 if odd else (1.14 if q == 2 else 0.42))
        return 1.46 if odd else (1.04 if q == 2 else 0.56)
    if family == ROLLING:
        if role == SUBDIVISION:
            return 1.48 if not odd else 1.02
        if role == GHOST:
            return 0.82 if not odd else 1.38
        return 1.04 if q == 0 else 0.9
    if family == HALF_TIME:
        if role == ANCHOR:
            return 1.26 if s == 0 else (1.08 if s == 8 else 0.46)
        if role == BACKBEAT:
            return 3.2 if s == 8 else (0.06 if s in (4, 12) else 0.3)
        return 0.48 if s < 8 else 0.72
    if family == DOUBLE_TIME:
        if role == ANCHOR:
            return 1.24 if not odd else 0.44
        if role == BACKBEAT:
            return 1.82 if q == 2 else (0.92 if q == 0 else 0.7)
        if role == SUBDIVISION:
            return 1.42 if not odd else 0.94
        return 0.94 if not odd else 1.12
    if family == FILL_DRIVEN:
        if role in (ANCHOR, BACKBEAT):
            return 0.88 if c["fill"] else 0.92
        if not c["fill"]:
            return 0.58
        early = s < 8 if c["big"] else s < 12
        return 1.42 if early else (2.7 if c["big"] else 2.05)
    if family == PERCUSSION_LED:
        if role == PERCUSSION:
            return 1.82 if q == ((c["in_phrase"] + c["p16"]) & 3) else 0.88
        if role == TEXTURE:
            return 1.34 if q == 0 else 0.94
        if role in (ANCHOR, BACKBEAT):
            return 0.84 if q == 0 else 0.54
        return 0.82 if not odd else 1.12
    return 1.0


def floor_weight(family, c, s, role, a):
    q = s & 3
    odd = s & 1
    if family == MINIMAL:
        t = 0.8 if c["fill"] else 1.0
        if role == ANCHOR:
            if s == 0:
                return (0.24 + 0.1 * a) * t
            return (0.075 + 0.085 * a) * t if s in (3, 6, 10, 13) else 0.0
        if role == BACKBEAT:
            return (0.085 + 0.075 * a) * t if s in (4, 8, 12) else 0.0
        if role == SUBDIVISION:
            return (0.045 + 0.045 * a) * t if s in (1, 5, 7, 15) else 0.0
        if role == PERCUSSION:
            return (0.025 + 0.035 * a) * t if s in (3, 6, 10, 13) else 0.0
        if role == TEXTURE:
            return (0.018 + 0.022 * a) * t
        return 0.0
    if family == POCKET:
        if role == GHOST and q == 3:
            return 0.025 + 0.035 * a
        if role == SUBDIVISION and q == 2:
            return 0.025 + 0.025 * a
        return 0.0
    if family == BROKEN:
        if role in (ANCHOR, BACKBEAT):
            return 0.055 + 0.075 * a if q == (3 if c["p16"] & 1 else 1) else 0.0
        if role in (GHOST, PERCUSSION):
            return 0.035 + 0.045 * a if odd else 0.0
        return 0.0
    if family == ROLLING:
        if role == SUBDIVISION:
            return 0.085 + 0.115 * a if not odd else 0.025 + 0.04 * a
        if role == GHOST:
            return 0.03 + 0.045 * a if odd else 0.0
        return 0.0
    if family == HALF_TIME:
        if role == ANCHOR and s == 0:
            return 0.58 + 0.18 * a
        if role == BACKBEAT and s == 8:
            return 0.54 + 0.22 * a
        return 0.0
    if family == DOUBLE_TIME:
        if role == ANCHOR and q == 2:
            return 0.065 + 0.075 * a
        if role == BACKBEAT and q == 2:
            return 0.25 + 0.18 * a
        if role == SUBDIVISION and not odd:
            return 0.085 + 0.075 * a
        return 0.0
    if family == FILL_DRIVEN:
        if role in (SUBDIVISION, GHOST, PERCUSSION, TEXTURE):
            if c["big"] and s >= 8:
                return 0.24 + 0.1 * a
            if c["fill"] and not c["big"] and s >= 12:
                return 0.13 + 0.1 * a
        return 0.0
    if family == PERCUSSION_LED:
        if role == PERCUSSION:
            return 0.2 + 0.18 * a if q == ((c["in_phrase"] + c["p16"]) & 3) else 0.055 + 0.065 * a
        if role == TEXTURE and q == 0:
            return 0.045 + 0.055 * a
        return 0.0
    return 0.0


def bar_factor(family, c):
    odd = (c["bar"] >> 4) & 1
    if family == MINIMAL:
        return 0.72 if c["fill"] else (1.01 if odd else 0.98)
    if family == POCKET:
        return 1.06 if odd else 0.97
    if family == BROKEN:
        return 1.14 if odd else 0.88
    if family == ROLLING:
        return 0.92 + 0.045 * c["in_phrase"]
    if family == HALF_TIME:
        return 1.03 if odd else 0.97
    if family == DOUBLE_TIME:
        return 1.08 if odd else 0.96
    if family == FILL_DRIVEN:
        return 1.6 if c["big"] else (1.34 if c["fill"] else 0.78)
    if family == PERCUSSION_LED:
        return 0.94 + 0.04 * ((c["bar"] >> 4) & 3)
    return 1.0


def bucket(step, steps):
    return min(15, step * 16 // steps) if steps else 0


def shaped_chance(seed, family, c, dna, step, p, role, g, a, e):
    if family == BALANCED:
        return g
    s = bucket(step, dna["steps"])
    o = (0.65 * e + 0.35) * JITTER_WIDTH[family]
    jitter = Stream(seed, SALT_FAMILY_JITTER, [family, c["bar"], step, role]).uniform(-o, o)
    shaped = position_factor(family, c, s, role) * (ROLE_FACTOR[family][role] * g) * bar_factor(family, c) * (1 + jitter)
    if family == MINIMAL and dna["steps"] > 16 and step != 0 and s == bucket(step - 1, dna["steps"]):
        floor = 0.0
    else:
        floor = floor_weight(family, c, s, role, a) * p
    return max(floor, shaped)


def place(seed, family, a, e, dna, c, position, role):
    step, p, role_probabilities = position
    m = MOBILITY[role]
    base, slope = ACTIVITY_CURVE[role]
    g = role_probabilities[role] * p * (base + slope * a) * dna["density"][c["in_phrase"]] * c["intensity"]
    if c["fill"]:
        g = (1 + (0.9 if c["big"] else 0.48) * m) * g
        if step / dna["steps"] >= (0.5 if c["big"] else 0.75):
            g = g + (0.3 if c["big"] else 0.16) * m
    chance = min(max(shaped_chance(seed, family, c, dna, step, p, role, g, a, e), 0.0), 1.0)
    minimal = family == MINIMAL
    phase = c["in_phrase"] & 1 if minimal else c["in_phrase"]
    placed = Stream(seed, SALT_BASE, [phase, step, role]).chance(chance)
    v = (0.012 + 0.07 * e) * (m + 0.25) * (0.28 if minimal else 1.0)
    evolution = Stream(seed, SALT_EVOLUTION, [4, c["p4"], c["in_phrase"], step, role])
    if placed:
        placed = not evolution.chance((1 - 0.45 * a) * v)
    else:
        placed = evolution.chance((a + 0.55) * (chance * v))
    flip = (0.01 + 0.045 * m) * e * (0.22 if minimal else 1.0)
    if Stream(seed, SALT_EVOLUTION, [16, c["p8"], c["p16"], c["in_phrase"], step, role]).chance(flip):
        placed = not placed
    if placed:
        return True
    if c["fill"] and m > 0.2:
        p_extra = (0.34 if c["big"] else 0.18) * m * (0.45 + 0.55 * a) * (0.18 if minimal else 1.0)
        return Stream(seed, SALT_FILL_EXTRA, [c["bar"], step, role]).chance(p_extra)
    return False


def render(seed, family, a, e, dna, bar):
    c = context(seed, bar, e)
    hits = []
    if not c["fill"] and Stream(seed, SALT_SILENCE_AND_INTENSITY, [0, bar]).chance(dna["silence"][c["in_phrase"]]):
        return c, hits
    for position in dna["positions"]:
        step = position[0]
        for role in range(6):
            if not place(seed, family, a, e, dna, c, position, role):
                continue
            hit_id = Stream(seed, SALT_ID, [bar, step, role]).next_u64() or 1
            beat = step * 4.0 / dna["steps"]
            velocity = weighted(dna["velocity"][role], Stream(seed, SALT_VELOCITY, [bar, step, role]),
                                VELOCITY_FALLBACK[role])
            velocity = min(max(velocity, 0.0), 1.0)
            if c["fill"] and role >= SUBDIVISION:
                velocity = min(max(velocity + (0.06 if c["big"] else 0.03), 0.0), 1.0)
            t = weighted(dna["timing"][role], Stream(seed, SALT_TIMING, [bar, step, role]), 0.0)
            if family == MINIMAL:
                t = min(max(0.3 * t, -0.012), 0.012)
            t = min(max(t, max(-beat, -0.125)), min(4 - beat - 0.000001, 0.125))
            hits.append((hit_id, step, role, velocity, t))
    return c, hits


SEED = 1
ACTIVITY = 0.7
EVOLUTION = 0.6
BARS = 32
DETAILED_BARS = [0, 7, 15, 21]


def main():
    dna = house()
    h = Header("BarRenderingGolden.h", "bar_rendering.py", "rendering")
    h.raw("inline constexpr std::uint64_t seed = %d;" % SEED)
    h.raw("inline constexpr double activity = %s, evolution = %s;" % (f64(ACTIVITY), f64(EVOLUTION)))
    h.raw("inline constexpr int bars = %d;" % BARS)
    h.raw("struct Hit { std::uint64_t id; int step; int role; double velocity; double microtiming; };")
    h.raw("struct Bar { int family; int bar; double intensity; int first; int count; };")
    placements, bar_rows, detailed_rows, detailed_hits = [], [], [], []
    for family in range(9):
        for bar in range(BARS):
            c, hits = render(SEED, family, ACTIVITY, EVOLUTION, dna, bar)
            bar_rows.append("    { %d, %d, %s, %d, %d }," % (family, bar, f64(c["intensity"]), len(placements), len(hits)))
            placements += [step * 8 + role for _, step, role, _, _ in hits]
            if bar in DETAILED_BARS:
                detailed_rows.append("    { %d, %d, %s, %d, %d }," % (family, bar, f64(c["intensity"]),
                                                                     len(detailed_hits), len(hits)))
                detailed_hits += ["    { 0x%016xull, %d, %d, %s, %s }," % (i, s, r, f64(v), f64(t))
                                  for i, s, r, v, t in hits]
    h.raw("// Every generated hit of every bar as step * 8 + role, in rendering order.")
    h.raw("inline constexpr Bar barsOfEveryFamily[] = {")
    h.lines += bar_rows
    h.raw("};")
    h.array("std::uint16_t", "placements", placements, str, 16)
    h.raw("inline constexpr Bar detailedBars[] = {")
    h.lines += detailed_rows
    h.raw("};")
    h.raw("inline constexpr Hit detailedHits[] = {")
    h.lines += detailed_hits
    h.raw("};")
    h.write()


if __name__ == "__main__":
    main()
