"""Reference texture shaper: the shaping values of a set of sounds, and the voice and mix stages
run sample by sample over generated signals.

Writes fixtures/shaper-*.f32 (input signals), golden/shaper-*.f32 (expected output signals, raw
little-endian 32-bit floats, channels interleaved) and golden/TextureShaperGolden.h.
Run: /usr/bin/python3 texture_shaper.py [output folder]
"""
import math
import os

import numpy as np

from refcommon import Header, f32, f64, lcg_noise, output_dir, write_f32, exp, sin

# Voice stage
DEFAULT_SHAPING = dict(gainMatch=1.0, tiltDb=0.0, transient=0.0, sourceDecaySeconds=0.2, targetDecaySeconds=0.2,
                       drive=1.0, saturationMix=0.0, noiseAdd=0.0, noiseCut=0.0, amount=1.0, attackSeconds=0.002,
                       bodyHz=180.0, overtoneHz=437.4, bodyMix=0.18)
SHAPING_ORDER = list(DEFAULT_SHAPING)
GAIN_RANGE = (0.25, 4.0)
TILT_BRIGHTNESS_DB, TILT_BRIGHTNESS_WEIGHT = 10.0, 0.25
TILT_OCTAVE_DB, TILT_OCTAVE_WEIGHT = 6.0, 0.75
TRANSIENT_SCALE = 1.5
SOURCE_DECAY_FROM_DURATION = 0.6
DRIVE_CREST_SCALE, DRIVE_SATURATION_SCALE, DRIVE_MAX = 0.08, 5.0, 4.5
SATURATION_CREST_SCALE, SATURATION_NOISE_SCALE, SATURATION_MAX = 0.025, 0.05, 0.68
NOISE_ADD_SCALE, NOISE_ADD_MAX = 0.35, 0.35
NOISE_CUT_SCALE, NOISE_CUT_MAX = 0.55, 0.55
ATTACK_TRANSIENT_SECONDS = 0.004
LOW_CLASS_CENTROID = 850.0
BRIGHT_NOISINESS, BRIGHT_FLATNESS, BRIGHT_HIGH_RATIO = 0.48, 0.36, 0.52
BODY = dict(low=(0.16, 48.0, 190.0, 1.71, 0.34), bright=(0.34, 720.0, 4200.0, 1.37, 0.12),
            mid=(0.23, 150.0, 1250.0, 2.43, 0.24))  # centroid scale, min, max, overtone ratio, body mix base
BODY_MIX_DECAY_SCALE, BODY_MIX_NOISE_SCALE = 0.08, 0.05
LOW_SPLIT_HZ, NOISE_LOWPASS_HZ = 1200.0, 5200.0
FAST_ATTACK, FAST_RELEASE, SLOW_ATTACK, SLOW_RELEASE = 0.00025, 0.012, 0.018, 0.12
VOICE_RELEASE_SECONDS, VOICE_SMOOTH_SECONDS = 0.008, 0.01
BODY_DECAY_SCALE, OVERTONE_DECAY_SCALE = 0.38, 0.19
OVERTONE_WEIGHT, BODY_WEIGHT = 0.28, 0.72
NOISE_ADD_LEVEL, NOISE_ADD_ENVELOPE = 0.03, 0.01
ATTACK_FADE_SECONDS = 0.006
BODY_SCALE_TRANSIENT, HOLD_BASE, HOLD_SCALE = 0.14, 0.78, 0.18
# Mix stage
BUS_RELEASE_SECONDS, BUS_SMOOTH_SECONDS = 0.015, 0.02
PEAK_ATTACK, PEAK_RELEASE = 0.004, 0.09
ROOM_BASE_HZ, ROOM_BRIGHTNESS_HZ = 900.0, 6100.0
THRESHOLD_SCALE, THRESHOLD_RANGE = 1.7, (0.06, 0.55)
COMPRESSION_SCALE = 0.65
ROOM_DELAY_SECONDS = 0.0113
ROOM_MIX, ROOM_MIX_BASE = 0.025, 0.006
BUS_NOISE_LEVEL, BUS_NOISE_GATE = 0.000025, 320.0
BUS_DRIVE, BUS_SATURATION = 1.12, 0.045
RING = 4096


def F(x):
    return float(np.float32(x))


def fin(x):
    return math.isfinite(x)


def clamp(x, lo, hi):
    return lo if x < lo else (hi if x > hi else x)


def clamp01(x):
    return clamp(x, 0.0, 1.0) if fin(x) else 0.0


def flush(x):
    x = F(x)
    return 0.0 if not fin(x) or abs(x) < 1e-20 else x


def follow(x, attack, release, state):
    c = attack if x > state else release
    return flush((1.0 - c) * x + c * state)


def xorshift(state):
    s = state if state != 0 else 0x6d2b79f5
    s ^= (s << 13) & 0xFFFFFFFF
    s ^= s >> 17
    s ^= (s << 5) & 0xFFFFFFFF
    return s, F(s / 4294967295.0 * 2.0 - 1.0)


def bits(x):
    return int(np.array([x], dtype=np.float32).view(np.uint32)[0])


def brightness_position(centroid, rate):
    top = max(rate / 2.0, 60.0)
    c = clamp(centroid if fin(centroid) else 2200.0, 30.0, top)
    return F(clamp01(math.log(c / 30.0) / math.log(top / 30.0)))


def sanitise_profile(p):
    ranges = [("rms", 0.001, 1.0, 0.16), ("centroidHz", 20.0, 20000.0, 2200.0), ("transientStrength", 0.0, 1.0, 0.0),
              ("decaySeconds", 0.005, 10.0, 0.22), ("noisiness", 0.0, 1.0, 0.0), ("crestFactor", 1.0, 32.0, 3.0),
              ("saturation", 0.0, 1.0, 0.0), ("weight", 0.0, 1.0, 0.0)]
    return {k: F(clamp(p[k] if fin(p[k]) else fb, lo, hi)) for k, lo, hi, fb in ranges}


def effective(collection, target, rate):
    e = dict(collection)
    b = target["blend"] if target["referenceDerived"] else 0.0
    if b > 0:
        for k in ("rms", "centroidHz", "decaySeconds"):
            c, t = max(collection[k], 0.000001), max(target[k], 0.000001)
            e[k] = F(math.exp(math.log(c) + (math.log(t) - math.log(c)) * b))
        for k in ("transientStrength", "noisiness", "crestFactor", "saturation"):
            e[k] = F(collection[k] + (target[k] - collection[k]) * b)
    pos = brightness_position(collection["centroidHz"], rate)
    bright = F(pos + (target["brightness"] - pos) * b) if b > 0 else pos
    return e, bright


def voice_shaping(f, e, bright, rate):
    v = dict(DEFAULT_SHAPING)
    v["amount"] = e["weight"]
    if fin(f["rms"]) and f["rms"] > 0.000001:
        v["gainMatch"] = clamp(e["rms"] / f["rms"], *GAIN_RANGE)
    if fin(f["centroidHz"]) and f["centroidHz"] > 20.0:
        s = clamp(f["centroidHz"], 20.0, rate / 2.0)
        t = clamp(e["centroidHz"], 20.0, rate / 2.0)
        v["tiltDb"] = clamp((bright - brightness_position(s, rate)) * TILT_BRIGHTNESS_DB * TILT_BRIGHTNESS_WEIGHT
                            + math.log2(max(t / s, 0.01)) * TILT_OCTAVE_DB * TILT_OCTAVE_WEIGHT, -12.0, 12.0)
    v["transient"] = clamp((e["transientStrength"] - clamp01(f["transientStrength"])) * TRANSIENT_SCALE, -0.8, 1.0)
    if f["decaySeconds"] > 0.001:
        src = f["decaySeconds"]
    elif f["durationSeconds"] > 0.002:
        src = f["durationSeconds"] * SOURCE_DECAY_FROM_DURATION
    else:
        src = e["decaySeconds"]
    v["sourceDecaySeconds"] = clamp(src if fin(src) else e["decaySeconds"], 0.005, 10.0)
    v["targetDecaySeconds"] = e["decaySeconds"]
    crest = f["crestFactor"] if fin(f["crestFactor"]) else e["crestFactor"]
    x = max(clamp(crest, 1.0, 32.0) - e["crestFactor"], 0.0)
    s = e["saturation"]
    v["drive"] = clamp(min(x * DRIVE_CREST_SCALE, 1.0) + s * DRIVE_SATURATION_SCALE + 1.0, 1.0, DRIVE_MAX)
    g = e["noisiness"] - clamp01(f["noisiness"])
    v["saturationMix"] = clamp(x * SATURATION_CREST_SCALE + s + max(g, 0.0) * SATURATION_NOISE_SCALE, 0.0, SATURATION_MAX)
    v["noiseAdd"] = clamp(g * NOISE_ADD_SCALE, 0.0, NOISE_ADD_MAX)
    v["noiseCut"] = clamp(-g * NOISE_CUT_SCALE, 0.0, NOISE_CUT_MAX)
    attack = f["attackSeconds"] if fin(f["attackSeconds"]) else 0.0
    v["attackSeconds"] = clamp(clamp01(f["transientStrength"]) * ATTACK_TRANSIENT_SECONDS + clamp(attack, 0.0, 0.02),
                               0.002, 0.02)
    c = clamp(f["centroidHz"] if fin(f["centroidHz"]) else 1200.0, 40.0, 0.45 * rate)
    low, mid, high = (f[k] if fin(f[k]) else 0.0 for k in ("lowRatio", "midRatio", "highRatio"))
    if low > max(high, mid) or c < LOW_CLASS_CENTROID:
        kind = "low"
    elif ((fin(f["noisiness"]) and clamp01(f["noisiness"]) > BRIGHT_NOISINESS)
          or (fin(f["flatness"]) and clamp01(f["flatness"]) > BRIGHT_FLATNESS)
          or (fin(f["highRatio"]) and f["highRatio"] > BRIGHT_HIGH_RATIO)):
        kind = "bright"
    else:
        kind = "mid"
    scale, lo, hi, ratio, base = BODY[kind]
    body = f["pitchHz"] if fin(f["pitchHz"]) and 35.0 <= f["pitchHz"] <= 2400.0 else clamp(c * scale, lo, hi)
    v["bodyHz"] = clamp(body, 30.0, 0.42 * rate)
    v["overtoneHz"] = clamp(body * ratio, 45.0, 0.42 * rate)
    v["bodyMix"] = clamp(clamp01(e["decaySeconds"] / 1.2) * BODY_MIX_DECAY_SCALE + base
                         - clamp01(e["noisiness"]) * BODY_MIX_NOISE_SCALE, 0.08, 0.42)
    return {k: F(val) for k, val in v.items()}


def noise_seed(f):
    h = ((bits(f["rms"]) + 0x5a6126a) & 0xFFFFFFFF) ^ 0x811c9dc5
    h = h or 0x6d2b79f5
    for key in ("centroidHz", "transientStrength", "noisiness"):
        h = h ^ (((h << 6) + (h >> 2) + bits(f[key]) + 0x9e3779b9) & 0xFFFFFFFF)
        h = h or 0x6d2b79f5
    return h


class Voice:
    def __init__(self, values, f, starting):
        self.v = values
        self.state = {k: [0.0, 0.0] for k in ("band", "noise", "fast", "slow", "bodyRe", "bodyIm", "overRe", "overIm")}
        self.processed = 0
        self.noise = noise_seed(f)
        self.smoothed = F(clamp01(starting) * values["amount"])
        self.release_step = 0.0
        self.releasing = False


def process_voice(voice, chans, vozedad, rate, shaper_channels):
    v, st = voice.v, voice.state
    n = len(chans[0])
    if n == 0:
        return
    count = min(len(chans), shaper_channels, 2)
    T = F(clamp01(v["amount"]) * clamp01(vozedad))
    voice.smoothed = F(clamp01(voice.smoothed))
    if T > 0:
        voice.releasing, voice.release_step = False, 0.0
    elif voice.smoothed > 0 and not voice.releasing:
        voice.releasing = True
        voice.release_step = F(voice.smoothed / max(1, round_half_even(VOICE_RELEASE_SECONDS * rate)))
    k_low = F(1.0 - math.exp(-2.0 * math.pi * min(max(0.45 * rate, 1.0), LOW_SPLIT_HZ) / rate))
    k_noise = F(1.0 - math.exp(-2.0 * math.pi * min(max(0.45 * rate, 1.0), NOISE_LOWPASS_HZ) / rate))
    fa, fr = F(math.exp(-1.0 / (FAST_ATTACK * rate))), F(math.exp(-1.0 / (FAST_RELEASE * rate)))
    sa, sr = F(math.exp(-1.0 / (SLOW_ATTACK * rate))), F(math.exp(-1.0 / (SLOW_RELEASE * rate)))
    tilt = v["tiltDb"] if fin(v["tiltDb"]) else 0.0
    m = clamp(2.0 ** (tilt / 36.0), 0.72, 1.4)
    d = clamp(v["targetDecaySeconds"] if fin(v["targetDecaySeconds"]) else 0.2, 0.01, 2.0)

    def resonator(hz, fallback, scale):
        freq = clamp((hz if fin(hz) else fallback) * m, 20.0, 0.42 * rate)
        w = F(2.0 * math.pi * freq / rate)
        radius = F(clamp(math.exp(-1.0 / (clamp(d * scale, 0.004, 0.75) * rate)), 0.0, 0.99995))
        return F(math.cos(w)), F(math.sin(w)), radius

    c1, s1, r1 = resonator(v["bodyHz"], 180.0, BODY_DECAY_SCALE)
    c2, s2, r2 = resonator(v["overtoneHz"], 437.4, OVERTONE_DECAY_SCALE)

    def advance(ch, x, z):
        st["band"][ch] = flush(st["band"][ch] + (x - st["band"][ch]) * k_low)
        st["noise"][ch] = flush(st["noise"][ch] + (z - st["noise"][ch]) * k_noise)
        st["fast"][ch] = follow(abs(x), fa, fr, st["fast"][ch])
        st["slow"][ch] = follow(abs(x), sa, sr, st["slow"][ch])
        for re, im, c, s, r in (("bodyRe", "bodyIm", c1, s1, r1), ("overRe", "overIm", c2, s2, r2)):
            a, b = st[re][ch], st[im][ch]
            st[re][ch] = flush((a * c - b * s) * r + x * (1.0 - r))
            st[im][ch] = flush((a * s + b * c) * r)

    def clean(x):
        return 0.0 if not fin(x) or abs(x) < 1e-20 else x

    if T <= 0 and voice.smoothed <= 0:
        voice.smoothed, voice.release_step, voice.releasing = 0.0, 0.0, False
        for i in range(n):
            voice.noise, z = xorshift(voice.noise)
            for ch in range(count):
                advance(ch, clean(chans[ch][i]), z)
        voice.processed += n
        return
    a = 1.0 - math.exp(-1.0 / (VOICE_SMOOTH_SECONDS * rate))
    g = clamp(v["gainMatch"] if fin(v["gainMatch"]) else 1.0, 0.25, 4.0)
    q = 1.0 / max(v["sourceDecaySeconds"], 0.005) - 1.0 / max(v["targetDecaySeconds"], 0.005)
    drive = max(v["drive"], 1.0)
    norm = max(math.tanh(drive), 0.00001)
    low_gain, high_gain = 10.0 ** (-tilt / 40.0), 10.0 ** (tilt / 40.0)
    sat = clamp01(v["saturationMix"])
    attack = clamp(v["attackSeconds"] if fin(v["attackSeconds"]) else 0.002, 0.002, 0.02)
    b = clamp(v["bodyMix"] if fin(v["bodyMix"]) else 0.18, 0.0, 0.5)
    tau = v["transient"] if fin(v["transient"]) else 0.0
    body_scale = clamp(1.0 - tau * BODY_SCALE_TRANSIENT, 0.82, 1.14)
    hold = clamp(clamp01(tau + 0.5) * HOLD_SCALE + HOLD_BASE, 0.78, 0.96)
    for i in range(n):
        if T > 0:
            voice.smoothed = F(voice.smoothed + (T - voice.smoothed) * a)
            if abs(T - voice.smoothed) <= 1e-7:
                voice.smoothed = T
        c = clamp01(voice.smoothed)
        u = (i + voice.processed) / rate
        D = clamp(math.exp(clamp(u * q, -3.0, math.log(4.0))), 0.05, 4.0)
        voice.noise, z = xorshift(voice.noise)
        w = 0.0 if u <= attack else (lambda x: (3.0 - 2.0 * x) * x * x)(clamp01((u - attack) / ATTACK_FADE_SECONDS))
        for ch in range(count):
            x = clean(chans[ch][i])
            advance(ch, x, z)
            if c <= 0:
                continue
            low = st["band"][ch]
            tilted = ((x - low) * high_gain + low * low_gain) * g * D
            dark = low * g * D
            y = tilted + (dark - tilted) * clamp01(v["noiseCut"])
            y += (st["overRe"][ch] * OVERTONE_WEIGHT + st["bodyRe"][ch] * BODY_WEIGHT) * b * body_scale
            y += (abs(y) * NOISE_ADD_LEVEL + st["slow"][ch] * NOISE_ADD_ENVELOPE) * clamp01(v["noiseAdd"]) * (z - st["noise"][ch])
            y = y + (math.tanh(y * drive) / norm - y) * sat
            fast, slow = st["fast"][ch], st["slow"][ch]
            wet = clamp01((1.0 - clamp01((fast - slow) / (fast + 0.00001)) * hold) * w * c)
            out = F(x + (y - x) * wet)
            chans[ch][i] = out if fin(out) else 0.0
        if c > 0 and T <= 0 and voice.releasing:
            voice.smoothed = F(max(voice.smoothed - voice.release_step, 0.0))
            if voice.smoothed == 0.0:
                voice.release_step, voice.releasing = 0.0, False
    voice.processed += n


def round_half_even(x):
    """llrint in the default rounding mode."""
    return int(np.rint(x))


class Bus:
    def __init__(self, rate):
        self.peak = [0.0, 0.0]
        self.room = [0.0, 0.0]
        self.ring = [[0.0] * RING, [0.0] * RING]
        self.write = 0
        self.delay = min(max(round_half_even(ROOM_DELAY_SECONDS * rate), 1), RING - 1)
        self.noise = 0x9e3779b9
        self.smoothed = 0.0
        self.release_step = 0.0
        self.releasing = False


def process_bus(bus, chans, vozedad, e, bright, rate, shaper_channels):
    n = len(chans[0])
    count = min(len(chans), shaper_channels, 2)
    T = F(clamp01(e["weight"]) * clamp01(vozedad))
    bus.smoothed = F(clamp01(bus.smoothed))
    if T > 0:
        bus.releasing, bus.release_step = False, 0.0
    elif bus.smoothed > 0 and not bus.releasing:
        bus.releasing = True
        bus.release_step = F(bus.smoothed / max(1, round_half_even(BUS_RELEASE_SECONDS * rate)))
    a = 1.0 - math.exp(-1.0 / (BUS_SMOOTH_SECONDS * rate))
    pa, pr = F(math.exp(-1.0 / (PEAK_ATTACK * rate))), F(math.exp(-1.0 / (PEAK_RELEASE * rate)))
    room_hz = clamp(ROOM_BASE_HZ + ROOM_BRIGHTNESS_HZ * bright, 1.0, max(0.45 * rate, 1.0))
    k_room = F(1.0 - math.exp(-2.0 * math.pi * room_hz / rate))
    theta = clamp(e["rms"] * THRESHOLD_SCALE, *THRESHOLD_RANGE)
    delay = min(max(bus.delay, 1), RING - 1)
    for i in range(n):
        if T > 0:
            bus.smoothed = F(bus.smoothed + (T - bus.smoothed) * a)
            if abs(T - bus.smoothed) <= 1e-7:
                bus.smoothed = T
        c = clamp01(bus.smoothed)
        xs = []
        for ch in range(count):
            x = chans[ch][i] if fin(chans[ch][i]) else 0.0
            bus.peak[ch] = follow(abs(x), pa, pr, bus.peak[ch])
            r = bus.ring[ch][(bus.write - delay) & (RING - 1)]
            bus.ring[ch][bus.write] = x
            bus.room[ch] = flush(bus.room[ch] + (r - bus.room[ch]) * k_room)
            xs.append(x)
        p = max(bus.peak[:count])
        G = (theta / p) ** (1.0 - 1.0 / (c * COMPRESSION_SCALE + 1.0)) if p > theta else 1.0
        R = (clamp01(e["decaySeconds"] * 0.5) * ROOM_MIX + ROOM_MIX_BASE) * c
        bus.noise, z = xorshift(bus.noise)
        L = clamp01(max(max(abs(v) for v in bus.room[:count]), p) * BUS_NOISE_GATE)
        if c > 0:
            for ch in range(count):
                y = G * xs[ch] + R * bus.room[ch] + c * e["noisiness"] * BUS_NOISE_LEVEL * L * z
                out = F(y + (math.tanh(BUS_DRIVE * y) / math.tanh(BUS_DRIVE) - y) * c * e["saturation"] * BUS_SATURATION)
                chans[ch][i] = out if fin(out) else 0.0
        if T <= 0 and bus.releasing:
            bus.smoothed = F(max(bus.smoothed - bus.release_step, 0.0))
            if bus.smoothed == 0.0:
                bus.release_step, bus.releasing = 0.0, False
        bus.write = (bus.write + 1) & (RING - 1)


FEATURE_ORDER = ["rms", "peak", "durationSeconds", "transientStrength", "centroidHz", "rolloffHz", "flatness",
                 "lowRatio", "midRatio", "highRatio", "zeroCrossingRate", "attackSeconds", "decaySeconds",
                 "noisiness", "tonality", "pitchHz", "dynamicRangeDb", "crestFactor"]
PROFILE_ORDER = ["rms", "centroidHz", "transientStrength", "decaySeconds", "noisiness", "crestFactor", "saturation",
                 "weight"]
TARGET_ORDER = ["referenceSampleRate", "rms", "centroidHz", "brightness", "transientStrength", "decaySeconds",
                "noisiness", "crestFactor", "saturation", "blend", "referenceDerived"]

SOUNDS = [
    # kick: low class, pitched
    [0.30, 0.95, 0.45, 0.93, 120.0, 300.0, 0.02, 0.86, 0.12, 0.02, 0.01, 0.002, 0.25, 0.18, 0.82, 55.0, 30.0, 3.2],
    # hat: bright by its high share, clean (noise is added to it)
    [0.05, 0.40, 0.08, 0.75, 8200.0, 14000.0, 0.22, 0.02, 0.18, 0.80, 0.45, 0.0005, 0.03, 0.20, 0.80, 0.0, 20.0, 8.0],
    # snare: mid class, noisy (noise is cut), no pitch
    [0.18, 0.90, 0.30, 0.41, 2100.0, 6500.0, 0.30, 0.22, 0.55, 0.23, 0.20, 0.001, 0.0, 0.92, 0.08, 0.0, 25.0, 5.0],
    # loud bright noise with a very high crest
    [1.20, 0.90, 0.02, 0.10, 6000.0, 9000.0, 0.70, 0.10, 0.30, 0.60, 0.40, 0.03, 0.0, 0.40, 0.60, 0.0, 25.0, 40.0],
    # quiet pitched tone
    [0.004, 0.02, 1.50, 0.05, 700.0, 900.0, 0.01, 0.20, 0.70, 0.10, 0.02, 0.010, 1.20, 0.05, 0.95, 660.0, 10.0, 1.4],
    # bright only by its flatness, just above the limit
    [0.10, 0.50, 0.25, 0.50, 2500.0, 6000.0, 0.38, 0.20, 0.45, 0.35, 0.15, 0.002, 0.15, 0.30, 0.70, 0.0, 20.0, 5.0],
]
PROFILE = dict(rms=0.12, centroidHz=1800.0, transientStrength=0.6, decaySeconds=0.35, noisiness=0.5, crestFactor=4.0,
               saturation=0.15, weight=0.9)
TARGET = dict(referenceSampleRate=48000.0, rms=0.2, centroidHz=3500.0, brightness=0.7, transientStrength=0.3,
              decaySeconds=0.9, noisiness=0.7, crestFactor=6.0, saturation=0.3, blend=0.6, referenceDerived=True)
NO_TARGET = dict(TARGET, blend=0.0, referenceDerived=False)

# Voice runs: (sound, target, sample rate, shaper channels, signal channels, starting amount, blocks of (length, Vozedad)).
VOICE_RUNS = [
    (0, NO_TARGET, 48000.0, 2, 1, 1.0, [(480, 1.0), (1, 1.0), (1919, 1.0), (2400, 1.0)]),
    (1, TARGET, 48000.0, 2, 2, 1.0, [(256, 0.7), (256, 0.7), (2000, 0.7), (288, 0.7)]),
    (2, TARGET, 44100.0, 2, 2, 0.0, [(600, 1.0), (1200, 0.0), (600, 0.0), (1000, 0.5)]),
    (4, NO_TARGET, 48000.0, 1, 2, 0.3, [(3000, 1.0)]),
]
# Mix runs: (target, sample rate, shaper channels, signal channels, blocks of (length, Vozedad)).
BUS_RUNS = [
    (TARGET, 48000.0, 2, 2, [(1000, 1.0), (3000, 1.0), (2000, 0.4)]),
    (NO_TARGET, 48000.0, 2, 1, [(2500, 1.0), (1500, 0.0), (500, 0.0)]),
]


def voice_signal(index, length, channels, rate):
    t = np.arange(length) / rate
    base = [0.8 * exp(-t / 0.03) * sin(2 * np.pi * 70 * t * (1 + 2 * exp(-t / 0.01))),
            0.4 * exp(-t / 0.01) * lcg_noise(length, 31),
            0.5 * exp(-t / 0.05) * (0.5 * lcg_noise(length, 37) + 0.5 * sin(2 * np.pi * 190 * t)),
            0.3 * sin(2 * np.pi * 0.0 * t),
            0.02 * sin(2 * np.pi * 660 * t) * np.minimum(t / 0.01, 1.0)][index]
    chans = [base]
    if channels == 2:
        chans.append(0.7 * base + 0.05 * exp(-t / 0.02) * lcg_noise(length, 41 + index))
    return [[F(v) for v in c] for c in chans]


def mix_signal(index, length, channels, rate):
    t = np.arange(length) / rate
    hits = np.zeros(length)
    for at, amp in ((0.002, 0.9), (0.03, 0.5), (0.061, 0.2), (0.09, 0.7)):
        start = int(at * rate)
        tt = t[:length - start]
        hits[start:] += amp * exp(-tt / 0.015) * sin(2 * np.pi * (120 + 300 * index) * tt)
    chans = [hits + 0.01 * lcg_noise(length, 51 + index)]
    if channels == 2:
        chans.append(0.6 * hits + 0.01 * lcg_noise(length, 61 + index))
    return [[F(v) for v in c] for c in chans]


def write_golden_f32(name, chans):
    path = os.path.join(output_dir(), "golden", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    np.asarray(chans, dtype=np.float32).T.reshape(-1).astype("<f4").tofile(path)


def main():
    h = Header("TextureShaperGolden.h", "texture_shaper.py", "shaper")
    h.array("float", "profile", [PROFILE[k] for k in PROFILE_ORDER], f32, 8)
    for name, target in (("target", TARGET), ("noTarget", NO_TARGET)):
        h.array("double", name, [float(target[k]) for k in TARGET_ORDER], f64, 6)
    h.raw("inline constexpr int soundCount = %d;" % len(SOUNDS))
    h.array("float", "sounds", [v for s in SOUNDS for v in s], f32, 6)
    collection = sanitise_profile(PROFILE)
    # Shaping values of every sound, without and with the Texture Target, at two rates.
    values = []
    for target in (NO_TARGET, TARGET):
        for rate in (48000.0, 22050.0):
            e, bright = effective(collection, target, rate)
            for s in SOUNDS:
                f = dict(zip(FEATURE_ORDER, (F(v) for v in s)))
                vs = voice_shaping(f, e, bright, rate)
                values += [vs[k] for k in SHAPING_ORDER]
    h.array("float", "shapingValues", values, f32, 7)
    h.array("std::uint32_t", "noiseSeeds",
            [noise_seed(dict(zip(FEATURE_ORDER, (F(v) for v in s)))) for s in SOUNDS], lambda v: "0x%08xu" % v, 6)

    h.raw("struct Block { int length; float vozedad; };")
    h.raw("struct VoiceRun { int sound; bool withTarget; double sampleRate; int shaperChannels; int channels;"
          " float startingAmount; const char* input; const char* output; int firstBlock; int blockCount; };")
    h.raw("struct BusRun { bool withTarget; double sampleRate; int shaperChannels; int channels;"
          " const char* input; const char* output; int firstBlock; int blockCount; };")
    blocks, voice_rows, bus_rows = [], [], []
    for index, (sound, target, rate, shaper_channels, channels, starting, run_blocks) in enumerate(VOICE_RUNS):
        length = sum(b[0] for b in run_blocks)
        chans = voice_signal(sound, length, channels, rate)
        write_f32("shaper-voice-%d.f32" % index, np.asarray(chans).T.reshape(-1))
        e, bright = effective(collection, target, rate)
        f = dict(zip(FEATURE_ORDER, (F(v) for v in SOUNDS[sound])))
        voice = Voice(voice_shaping(f, e, bright, rate), f, starting)
        at = 0
        for n, voz in run_blocks:
            part = [c[at:at + n] for c in chans]
            process_voice(voice, part, voz, rate, shaper_channels)
            for c, p in zip(chans, part):
                c[at:at + n] = p
            at += n
        write_golden_f32("shaper-voice-%d-out.f32" % index, chans)
        voice_rows.append('    { %d, %s, %s, %d, %d, %s, "fixtures/shaper-voice-%d.f32", "golden/shaper-voice-%d-out.f32", %d, %d },' % (
            sound, "true" if target is TARGET else "false", f64(rate), shaper_channels, channels, f32(starting),
            index, index, len(blocks), len(run_blocks)))
        blocks += run_blocks
    for index, (target, rate, shaper_channels, channels, run_blocks) in enumerate(BUS_RUNS):
        length = sum(b[0] for b in run_blocks)
        chans = mix_signal(index, length, channels, rate)
        write_f32("shaper-bus-%d.f32" % index, np.asarray(chans).T.reshape(-1))
        e, bright = effective(collection, target, rate)
        bus = Bus(rate)
        at = 0
        for n, voz in run_blocks:
            part = [c[at:at + n] for c in chans]
            process_bus(bus, part, voz, e, bright, rate, shaper_channels)
            for c, p in zip(chans, part):
                c[at:at + n] = p
            at += n
        write_golden_f32("shaper-bus-%d-out.f32" % index, chans)
        bus_rows.append('    { %s, %s, %d, %d, "fixtures/shaper-bus-%d.f32", "golden/shaper-bus-%d-out.f32", %d, %d },' % (
            "true" if target is TARGET else "false", f64(rate), shaper_channels, channels, index, index,
            len(blocks), len(run_blocks)))
        blocks += run_blocks
    h.raw("inline constexpr Block blocks[] = {")
    h.lines += ["    { %d, %s }," % (n, f32(v)) for n, v in blocks]
    h.raw("};")
    h.raw("inline constexpr VoiceRun voiceRuns[] = {")
    h.lines += voice_rows
    h.raw("};")
    h.raw("inline constexpr BusRun busRuns[] = {")
    h.lines += bus_rows
    h.raw("};")
    h.write()


if __name__ == "__main__":
    main()
