"""Reference onset detection and slicing of a few generated loops under several settings.

Writes fixtures/slicing-*.f32 (the loops, read by the tests as well) and golden/SlicingGolden.h.
Run: /usr/bin/python3 slicing.py [output folder]
"""
import math

import numpy as np

from refcommon import Header, f32, f64, lcg_noise, write_f32, exp, sin

STEREO_SCALE = 0.7071067811865476     # stereo frame magnitude: hypot(L, R) * this
SMOOTH_SECONDS = 0.06                 # novelty follower time constant
NOVELTY_FLOOR = 0.001
NOVELTY_JUMP_WEIGHT = 0.58            # weight of the rise over the previous window
NOVELTY_PREVIOUS_SCALE = 0.78
NOVELTY_SMOOTH_WEIGHT = 0.42          # weight of the rise over the smoothed level
THRESHOLD_BASE = 0.7
THRESHOLD_SLOPE = 0.42                # threshold = base - slope * sensitivity
LEVEL_FLOOR_DB = -42.0
LEVEL_FLOOR_SLOPE_DB = 18.0           # floor = 10^((-42 - 18 * sensitivity) / 20)
STRENGTH_SPAN = 0.65
STRENGTH_BASE = 0.35
RATING_DISTANCE_WEIGHT = 0.25         # forced cut: strength - 0.25 * |frame - even| / maxLen
MAX_U64 = 2 ** 64 - 1

# Settings: sensitivity, minGapSeconds, maxSliceSeconds, keepWholeSeconds, maxSlices, maxSourceFrames,
# maxEnvelopeWindows, windowSeconds, silenceFloor (already within their normalised ranges).
# The fixtures are laid out for 1.5 ms windows; the shipped 10 ms default is pinned by the slicing tests.
DEFAULTS = dict(sensitivity=0.55, minGap=0.04, maxSlice=2.0, keepWhole=2.0, maxSlices=64, maxSource=345600000,
                maxWindows=1000000, window=0.0015, silenceFloor=1e-7)


def single(x):
    return float(np.float32(x))


def frames(seconds, rate, upward):
    if not (math.isfinite(seconds) and seconds > 0 and math.isfinite(rate) and rate > 0):
        return 0
    if rate > 2.0 ** 64 / seconds:
        return MAX_U64
    v = math.ceil(seconds * rate) if upward else math.floor(seconds * rate)
    return MAX_U64 if v >= 2 ** 64 else max(int(v), 0)


def magnitudes(channels):
    chans = [[float(v) if math.isfinite(v) else 0.0 for v in np.asarray(c, dtype=np.float32)] for c in channels]
    if len(chans) == 1:
        return [abs(v) for v in chans[0]]
    return [math.hypot(a, b) * STEREO_SCALE for a, b in zip(*chans)]


def detect_onsets(mag, rate, env, w, gap, s):
    n_frames = len(mag)
    n = len(env)
    if n < 2:
        return []
    a = min(max(1.0 - math.exp(-(w / rate) / SMOOTH_SECONDS), 0.0001), 1.0)
    nov = [0.0] * n
    prev = smooth = env[0]
    for i in range(1, n):
        l = env[i]
        d = max(NOVELTY_FLOOR, l)
        value = (NOVELTY_JUMP_WEIGHT * max(l - NOVELTY_PREVIOUS_SCALE * prev, 0.0) / d
                 + NOVELTY_SMOOTH_WEIGHT * max(l - smooth, 0.0) / d)
        nov[i] = min(max(value, 0.0), 1.0)
        smooth += (l - smooth) * a
        prev = l
    s = single(s)
    t = THRESHOLD_BASE - THRESHOLD_SLOPE * s
    floor = 10.0 ** ((LEVEL_FLOOR_DB - LEVEL_FLOOR_SLOPE_DB * s) / 20.0)
    onsets = []
    for u in range(1, n):
        b = nov[u]
        before = nov[u - 1]
        after = nov[u + 1] if u + 1 < n else 0.0
        if not (b >= t and b >= before and b > after):
            continue
        if env[u] < floor:
            continue
        best_rise, position = -1.0, u * w
        for i in range(u * w, min(n_frames, u * w + w)):
            rise = mag[i] - (mag[i - 1] if i > 0 else 0.0)
            if rise > best_rise:
                best_rise, position = rise, i
        if position < gap or n_frames - position < gap:
            continue
        strength = single(min(max((b - t) * STRENGTH_SPAN / max(1.0 - t, 0.001) + STRENGTH_BASE, 0.0), 1.0))
        if not onsets or position - onsets[-1][0] >= gap:
            onsets.append((position, strength))
        elif strength > onsets[-1][1]:
            onsets[-1] = (position, strength)
    return onsets


def slices_from_cuts(n, cuts):
    out = []
    start, score, kind = 0, 0.0, 0
    for frame, cut_score, cut_kind in cuts:
        if start < frame < n:
            out.append((start, frame, score, kind))
            start, score, kind = frame, cut_score, cut_kind
    if start < n:
        out.append((start, n, score, kind))
    return out


def detect_slices(settings, channels, rate):
    st = dict(DEFAULTS, **settings)
    n = len(channels[0])
    if n > st["maxSource"]:
        return dict(status=5, window=0, limit=False, slices=[], onsets=[])
    w = max(max(1, frames(st["window"], rate, True)), max(1, -(-n // st["maxWindows"])))
    mag = magnitudes(channels)
    env = []
    for start in range(0, n, w):
        block = mag[start:start + w]
        total = 0.0
        for m in block:
            total += m * m
        env.append(math.sqrt(total / len(block)))
    peak = max(mag)
    if peak <= single(st["silenceFloor"]):
        return dict(status=2, window=w, limit=False, slices=[(0, n, 0.0, 0)], onsets=[])
    k = frames(st["keepWhole"], rate, False)
    if k != 0 and n <= k:
        return dict(status=1, window=w, limit=False, slices=[(0, n, 0.0, 0)], onsets=[])
    env = [min(max(e / peak, 0.0), 1.0) for e in env]
    gap = max(1, frames(st["minGap"], rate, True))
    max_len = max(max(1, frames(st["maxSlice"], rate, False)), 2 * gap)
    onsets = detect_onsets(mag, rate, env, w, gap, st["sensitivity"])
    need = -(-n // max_len)
    segments = max(1, min(need, st["maxSlices"]))
    limit = need > st["maxSlices"]
    cuts = []
    prev = 0
    for j in range(1, segments):
        even = j * (n // segments) + min(n % segments, j)
        cut = (even, 0.0, 2)
        if not limit:
            r = segments - j
            lower = max(prev + gap, max(n - r * max_len, 0))
            upper = min(prev + max_len, max(n - r * gap, 0))
            if lower <= upper:
                best = None
                for frame, strength in onsets:
                    if lower <= frame <= upper:
                        rating = strength - RATING_DISTANCE_WEIGHT * abs(frame - even) / max_len
                        if best is None or rating > best[0]:
                            best = (rating, frame, strength)
                if best is not None:
                    cut = (best[1], best[2], 1)
        cuts.append(cut)
        prev = cut[0]
    for frame, strength in sorted(onsets, key=lambda o: (-o[1], o[0])):
        if len(cuts) + 1 >= st["maxSlices"]:
            break
        at = 0
        while at < len(cuts) and cuts[at][0] < frame:
            at += 1
        before = cuts[at - 1][0] if at > 0 else 0
        after = cuts[at][0] if at < len(cuts) else n
        if frame - before < gap or after - frame < gap:
            continue
        cuts.insert(at, (frame, strength, 1))
    return dict(status=3 if not onsets else 0, window=w, limit=limit, slices=slices_from_cuts(n, cuts), onsets=onsets)


def hit(buffer, rate, at_seconds, amplitude, decay_seconds, tone_hz, noise_seed, length_seconds=0.25):
    start = int(round(at_seconds * rate))
    count = min(int(length_seconds * rate), len(buffer) - start)
    t = np.arange(count) / rate
    body = 0.6 * sin(2 * np.pi * tone_hz * t) + 0.4 * lcg_noise(count, noise_seed)
    buffer[start:start + count] += amplitude * exp(-t / decay_seconds) * body


def loops():
    """(name, sample rate, channels) of the fixture loops."""
    rate = 16000
    out = []
    x = np.zeros(int(1.6 * rate))
    # Strong and weaker hits; two close together; a very quiet one near the level floor; two of nearly
    # equal strength on both sides of a forced-cut position.
    for at, amp, decay, hz, seed in ((0.05, 0.9, 0.06, 60, 1), (0.23, 0.35, 0.03, 900, 2), (0.26, 0.5, 0.03, 700, 3),
                                     (0.47, 0.6, 0.05, 200, 4), (0.52, 0.58, 0.05, 210, 5), (0.71, 0.15, 0.02, 3000, 6),
                                     (0.93, 0.8, 0.08, 80, 7), (1.12, 0.0029, 0.04, 400, 8), (1.31, 0.4, 0.03, 1500, 9),
                                     (1.45, 0.25, 0.02, 5000, 10)):
        hit(x, rate, at, amp, decay, hz, seed)
    out.append(("loop", rate, [x]))
    left = np.zeros(int(1.2 * rate))
    right = np.zeros(len(left))
    for at, amp, seed in ((0.1, 0.7, 11), (0.33, 0.4, 12), (0.61, 0.9, 13), (0.8, 0.2, 14), (1.0, 0.5, 15)):
        hit(left, rate, at, amp, 0.04, 300 + 500 * at, seed)
        hit(right, rate, at + 0.004, amp * 0.6, 0.05, 250, seed + 100)
    out.append(("stereo", rate, [left, right]))
    # Steady noise: no onsets, only forced cuts.
    out.append(("drone", rate, [0.3 * lcg_noise(int(1.3 * rate), 21)]))
    out.append(("silence", rate, [np.zeros(4000)]))
    # Level steps of alternating sign (constant magnitude) aligned to the 24-frame windows.
    sign = np.where(np.arange(12000) % 2 == 0, 1.0, -1.0)
    # Two rises 720 frames apart around a forced-cut position at 6000: the nearer is slightly weaker.
    steps = np.zeros(12000)
    steps[800:2000], steps[2000:6480], steps[6480:7200], steps[7200:] = 1.0, 0.05, 0.15, 0.39
    out.append(("steps", rate, [steps * sign]))
    # A loud burst and a quiet one at 0.0028 of its level, just above the onset level floor.
    quiet = np.zeros(9600)
    quiet[800:1200], quiet[4800:5600] = 1.0, 0.0028
    out.append(("quiet", rate, [quiet * sign[:9600]]))
    return out


# Settings per case: (loop name, settings changed from the defaults).
CASES = [
    ("loop", dict(keepWhole=0.25, maxSlice=0.5)),
    ("loop", dict(keepWhole=0.25, maxSlice=0.5, sensitivity=0.85)),
    ("loop", dict(keepWhole=0.25, maxSlice=0.3, sensitivity=0.3, minGap=0.02)),
    ("loop", dict(keepWhole=0.25, maxSlice=0.35, maxSlices=3)),
    ("loop", dict(keepWhole=0.25, maxSlice=1.0, maxSlices=5)),
    ("loop", dict()),
    ("stereo", dict(keepWhole=0.1, maxSlice=0.4, window=0.004)),
    ("drone", dict(keepWhole=0.1, maxSlice=0.4)),
    ("silence", dict(keepWhole=0.0)),
    ("steps", dict(keepWhole=0.25, maxSlice=0.5, maxSlices=2)),
    ("quiet", dict(keepWhole=0.25)),
    ("quiet", dict(keepWhole=0.25, sensitivity=0.4)),
]
SETTING_ORDER = ["sensitivity", "minGap", "maxSlice", "keepWhole", "maxSlices", "maxSource", "maxWindows", "window",
                 "silenceFloor"]


def main():
    h = Header("SlicingGolden.h", "slicing.py", "slicing")
    sounds = {name: (rate, chans) for name, rate, chans in loops()}
    h.raw("struct SlicingFixture { const char* file; double sampleRate; int channels; };")
    h.raw("inline constexpr SlicingFixture fixtures[] = {")
    names = list(sounds)
    for name in names:
        rate, chans = sounds[name]
        file = "slicing-%s.f32" % name
        write_f32(file, np.stack(chans, axis=1).reshape(-1))
        h.raw('    { "%s", %s, %d },' % (file, f64(rate), len(chans)))
    h.raw("};")
    h.raw("struct SlicingCase { int fixture; double settings[9]; int status; std::uint64_t windowFrames; bool limitReached;"
          " int firstSlice; int sliceCount; int firstOnset; int onsetCount; };")
    h.raw("struct ExpectedSlice { std::uint64_t start, end; float score; int kind; };")
    h.raw("struct ExpectedOnset { std::uint64_t frame; float strength; };")
    case_rows, slice_rows, onset_rows = [], [], []
    for name, changes in CASES:
        rate, chans = sounds[name]
        st = dict(DEFAULTS, **changes)
        result = detect_slices(changes, chans, rate)
        case_rows.append("    { %d, { %s }, %d, %d, %s, %d, %d, %d, %d }," % (
            names.index(name), ", ".join(f64(st[k]) for k in SETTING_ORDER), result["status"], result["window"],
            "true" if result["limit"] else "false", len(slice_rows), len(result["slices"]), len(onset_rows),
            len(result["onsets"])))
        slice_rows += ["    { %d, %d, %s, %d }," % (a, b, f32(s), k) for a, b, s, k in result["slices"]]
        onset_rows += ["    { %d, %s }," % (fr, f32(s)) for fr, s in result["onsets"]]
    h.raw("inline constexpr SlicingCase cases[] = {")
    h.lines += case_rows
    h.raw("};")
    h.raw("inline constexpr ExpectedSlice slices[] = {")
    h.lines += slice_rows
    h.raw("};")
    h.raw("inline constexpr ExpectedOnset onsets[] = {")
    h.lines += onset_rows or ["    { 0, 0.0f },"]
    h.raw("};")
    h.write()


if __name__ == "__main__":
    main()
