"""Reference variation features and candidate scores.

The fixture grooves are hand-placed hits only: every bar that is not a fill bar is silenced by
its Vodozu RER, and the fill bars (7 and 15) are filled up to the per-bar hit limit by the
hand-placed hits, so nothing is generated and every hit is known here.

Writes golden/VariationFeaturesGolden.h. Run: /usr/bin/python3 variation_features.py [output folder]
"""
import math

from refcommon import Header, f64, lcg_noise

SYNCOPATION_SCALE = 2.0     # min(2 * |beat - nearest whole beat|, 1)
LOOSENESS_SCALE = 8.0       # min(8 * |microtiming|, 1)
BIG_FILL_SCORE = 2.0        # per rendered big fill bar (bar & 15 == 15)
FILL_SCORE = 1.0            # per rendered other fill bar (bar & 7 == 7)
LATE_FILL_BEAT = 2.0        # fill-bar hits at or after this beat count as late
HITS_PER_BAR = 6            # the recipes' per-bar hit limit; fill bars hold exactly this many

# Candidate score per variation family, from candidate c, current b and E = |c.density - b.density| / max(b.density, 1).
SCORES = [
    lambda c, b, e: 4 * c["similarity"] - e - 0.25 * abs(c["looseness"] - b["looseness"]),
    lambda c, b, e: 0.2 * c["similarity"] - c["density"],
    lambda c, b, e: 0.15 * (1 - c["similarity"]) + c["density"],
    lambda c, b, e: 0.2 * c["similarity"] + 4 * c["syncopation"],
    lambda c, b, e: 4 * c["fillActivity"] + c["densitySpread"],
    lambda c, b, e: 3 * (1 - c["similarity"]) - e + 0.5 * c["syncopation"],
    lambda c, b, e: 0.2 * c["similarity"] + 5 * c["looseness"],
    lambda c, b, e: 2 * (1 - c["similarity"]) + c["densitySpread"] + c["syncopation"] + c["fillActivity"]
    + c["looseness"] + e,
]
FIELDS = ["density", "densitySpread", "syncopation", "fillActivity", "looseness", "similarity"]


def nearest_whole(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def beat_micros(beat):
    return int(round_half_away(beat * 1000000.0)) if math.isfinite(beat) else 0


def round_half_away(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def hit_key(bar, beat, role):
    m = beat_micros(beat)
    m = (m if m > 0 else 0) & 0xFFFFFFFF
    return ((((bar << 32) | m) << 8) | (role if role < 6 else 0)) & 0xFFFFFFFFFFFFFFFF


def groove(seed, hits_in_bar):
    """Hand-placed hits (bar, id, beat, microtiming, role) from a seeded integer generator."""
    noise = list(lcg_noise(16 * HITS_PER_BAR * 4, seed))
    take = iter(noise)
    hits = []
    hit_id = 1
    for bar in range(16):
        count = HITS_PER_BAR if (bar & 7) == 7 else hits_in_bar[bar]
        beats = set()
        while len(beats) < count:
            sixteenth = int((next(take) + 1.0) * 32) % 64  # 0..63 on a 1/16 grid of quarters
            beats.add(sixteenth / 16.0)
        for beat in sorted(beats):
            micro = round(next(take) * 0.125, 4)
            micro = min(max(-beat, micro), round(4.0 - beat - 0.001, 4))
            role = int((next(take) + 1.0) * 3) % 6
            hits.append((bar, hit_id, beat, micro, role))
            hit_id += 1
    return hits


def features(hits, length, n, comparison):
    counts = [0] * n
    fill_score = 0.0
    syncopation = looseness = 0.0
    late = 0
    total = 0
    keys = set()
    for j in range(n):
        if length != 0 and j >= length:
            break
        bar_hits = [h for h in hits if h[0] == j]
        counts[j] = len(bar_hits)
        fill = (j & 7) == 7
        if (j & 15) == 15:
            fill_score += BIG_FILL_SCORE
        elif fill:
            fill_score += FILL_SCORE
        for _, _, beat, micro, role in bar_hits:
            keys.add(hit_key(j, beat, role))
            syncopation += min(SYNCOPATION_SCALE * abs(beat - nearest_whole(beat)), 1.0)
            looseness += min(LOOSENESS_SCALE * abs(micro), 1.0)
            if fill and beat >= LATE_FILL_BEAT:
                late += 1
            total += 1
    d = max(n, 1)
    f = dict.fromkeys(FIELDS, 0.0)
    f["density"] = total / d
    if total > 0:
        f["syncopation"] = syncopation / total
        f["looseness"] = looseness / total
        f["fillActivity"] = fill_score / d + late / total
    variance = sum((c - f["density"]) ** 2 / d for c in counts)
    f["densitySpread"] = math.sqrt(variance) / max(f["density"], 1.0)
    if comparison is not None:
        common = len(keys & comparison)
        union = len(comparison) + len(keys) - common
        f["similarity"] = 1.0 if union == 0 else common / union
    return f, keys


def score(family, c, b):
    if family > 7:
        return float("-inf")
    e = abs(c["density"] - b["density"]) / max(b["density"], 1.0)
    return SCORES[family](c, b, e)


def main():
    a_hits = groove(11, [3, 0, 5, 2, 4, 1, 0, 0, 2, 5, 3, 3, 1, 4, 2, 0])
    # The second groove shares the first eight bars of the first.
    b_hits = [h for h in a_hits if h[0] < 8] + [h for h in groove(29, [1, 2, 3, 4, 5, 4, 3, 0] * 2) if h[0] >= 8]
    c_hits = groove(47, [0, 6, 0, 6, 0, 6, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0])

    a16, a_keys = features(a_hits, 0, 16, None)
    b16, _ = features(b_hits, 0, 16, a_keys)
    a8, a8_keys = features(a_hits, 0, 8, None)
    c16, _ = features(c_hits, 8, 16, a8_keys)  # an 8-bar groove measured over 16 bars
    measured = [("first", a16), ("second against first", b16), ("first, eight bars", a8),
                ("eight-bar groove over sixteen", c16)]

    h = Header("VariationFeaturesGolden.h", "variation_features.py", "variation")
    h.raw("struct GrooveHit { std::uint64_t bar; std::uint64_t id; double beat; double microtiming; std::uint8_t role; };")
    h.raw("inline constexpr int hitsPerBar = %d;" % HITS_PER_BAR)
    for name, hits in (("grooveA", a_hits), ("grooveB", b_hits), ("grooveC", c_hits)):
        h.raw("inline constexpr GrooveHit %s[] = {" % name)
        for bar, hit_id, beat, micro, role in hits:
            h.raw("    { %d, %d, %s, %s, %d }," % (bar, hit_id, f64(beat), f64(micro), role))
        h.raw("};")
    for name, f in zip(("featuresA16", "featuresB16", "featuresA8", "featuresC16"), (a16, b16, a8, c16)):
        h.array("double", name, [f[k] for k in FIELDS], f64, 3)
    # Scores of every family for pairs of measured grooves.
    pairs = [(1, 0), (3, 2), (0, 3), (2, 1)]
    h.array("int", "scorePairs", [i for p in pairs for i in p], str, 8)
    h.array("double", "scores", [score(v, measured[c][1], measured[b][1]) for c, b in pairs for v in range(9)], f64, 3)
    h.write()


if __name__ == "__main__":
    main()
