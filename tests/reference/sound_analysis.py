"""Reference sound analysis: the 18 values of a set of generated sounds.

Writes fixtures/analysis-*.f32 (the sounds, read by the tests as well) and golden/SoundAnalysisGolden.h.
Run: /usr/bin/python3 sound_analysis.py [output folder]   (takes a minute: plain loops keep the sums in order)
"""
import math

import numpy as np

from refcommon import Header, f32, f64, lcg_noise, write_f32, exp, sin

# Analyser settings: maxFftSize, minFftSize, maxFrames, rolloffFraction, lowBandHz, highBandHz, minPitchHz, maxPitchHz.
DEFAULT_SETTINGS = (4096, 256, 64, 0.85, 100.0, 4000.0, 40.0, 2000.0)
SMALL_SETTINGS = (1024, 64, 3, 0.7, 150.0, 3000.0, 60.0, 1000.0)

FOLD_FLOOR = 1e-12
ZCR_FLOOR_SCALE = 1e-5       # crossing threshold relative to the peak
ZCR_FLOOR = 1e-9
ENV_ATTACK_SECONDS = 0.001
ENV_RELEASE_SECONDS = 0.02
ATTACK_LOW, ATTACK_HIGH, DECAY_END = 0.1, 0.9, 0.1
DYN_WINDOW_SECONDS = 0.01
DYN_HIGH_PERCENTILE, DYN_LOW_PERCENTILE = 0.95, 0.10
DYN_MAX_DB = 100.0
TRANSIENT_SHORT_SECONDS = 0.002
TRANSIENT_LONG_SECONDS = 0.02
TRANSIENT_CREST_WEIGHT, TRANSIENT_JUMP_WEIGHT = 0.28, 0.72
TRANSIENT_CREST_OFFSET, TRANSIENT_CREST_SPAN = 1.4, 7.0
TRANSIENT_JUMP_SPAN = 5.0
SPECTRUM_FLOOR = 1e-12
NOISE_ZCR_WEIGHT, NOISE_FLATNESS_WEIGHT, NOISE_CONFIDENCE_WEIGHT = 0.2, 0.65, 0.15
PITCH_MIN_RATE = 6000.0
PITCH_MAX_SECONDS = 0.75
PITCH_MIN_BEST = 0.58
PITCH_MAX_FLATNESS = 0.48
PITCH_PEAK_THRESHOLD = 0.92


def single(x):
    return float(np.float32(x))


def clamp01(x):
    return 0.0 if x < 0.0 else (1.0 if x > 1.0 else x)


def nearest(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def percentile(values, p):
    if not values:
        return 0.0
    v = sorted(values)
    q = (len(v) - 1) * p
    i = int(q)
    return v[i] + (v[i + 1] - v[i]) * (q - i) if i + 1 <= len(v) - 1 else v[i]


def fft(data):
    """Radix-2 in place: bit reversal, then stages whose twiddle starts at 1 and advances by (cos t, sin t)."""
    n = len(data)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j ^= bit
        if i < j:
            data[i], data[j] = data[j], data[i]
    length = 2
    while length <= n:
        theta = -2.0 * math.pi / length
        step_re, step_im = math.cos(theta), math.sin(theta)
        w_re, w_im = np.empty(length // 2), np.empty(length // 2)
        wr, wi = 1.0, 0.0
        for k in range(length // 2):
            w_re[k], w_im[k] = wr, wi
            wr, wi = wr * step_re - wi * step_im, wr * step_im + wi * step_re
        blocks = data.reshape(-1, length)
        u = blocks[:, :length // 2].copy()
        b = blocks[:, length // 2:]
        v_re = b.real * w_re - b.imag * w_im
        v_im = b.real * w_im + b.imag * w_re
        blocks[:, :length // 2] = (u.real + v_re) + 1j * (u.imag + v_im)
        blocks[:, length // 2:] = (u.real - v_re) + 1j * (u.imag - v_im)
        length *= 2


def estimate_pitch(mono, rate, min_pitch, max_pitch, flatness):
    n_in = len(mono)
    if n_in < 8 or not rate > 0 or min_pitch <= 0 or max_pitch <= min_pitch:
        return 0.0, 0.0
    d = max(1, int(rate / max(3.0 * max_pitch, PITCH_MIN_RATE)))
    r = rate / d
    n = min(math.ceil(n_in / d), int(PITCH_MAX_SECONDS * r))
    if n < 8:
        return 0.0, 0.0
    y = []
    for j in range(n):
        part = mono[j * d:min((j + 1) * d, n_in)]
        s = 0.0
        for v in part:
            s += v
        y.append(s / len(part))
    mean = 0.0
    for v in y:
        mean += v
    mean /= n
    y = [v - mean for v in y]
    energy = 0.0
    for v in y:
        energy += v * v
    if energy <= 1e-12:
        return 0.0, 0.0
    min_lag = max(2, math.floor(r / max_pitch))
    max_lag = min(math.ceil(r / min_pitch), n // 2)
    if not min_lag + 1 < max_lag:
        return 0.0, 0.0
    R = {}
    best, best_lag = -1.0, min_lag
    for lag in range(min_lag, max_lag + 1):
        sxy = sxx = syy = 0.0
        for j in range(n - lag):
            a, b = y[j], y[j + lag]
            sxy += a * b
            sxx += a * a
            syy += b * b
        root = math.sqrt(sxx * syy)
        R[lag] = sxy / root if root > 1e-12 else 0.0
        if R[lag] > best:
            best, best_lag = R[lag], lag
    if best < PITCH_MIN_BEST or flatness > PITCH_MAX_FLATNESS:
        return 0.0, clamp01(best)
    h = max(PITCH_PEAK_THRESHOLD * best, PITCH_MIN_BEST)
    lag = best_lag
    for candidate in range(min_lag + 1, max_lag):
        if R[candidate] >= h and R[candidate] >= R[candidate - 1] and R[candidate] > R[candidate + 1]:
            lag = candidate
            break
    position = float(lag)
    if min_lag < lag < max_lag:
        a, b, c = R[lag - 1], R[lag], R[lag + 1]
        q = a - 2.0 * b + c
        if abs(q) > 1e-12:
            position += min(max((a - c) * 0.5 / q, -0.5), 0.5)
    pitch = r / position
    if pitch < min_pitch or pitch > max_pitch:
        return 0.0, clamp01(best)
    return pitch, clamp01(best)


def analyse(settings, channels, rate):
    max_fft, min_fft, max_frames, rolloff, low_hz, high_hz, min_pitch, max_pitch = settings
    rolloff, low_hz, high_hz = single(rolloff), single(low_hz), single(high_hz)
    min_pitch, max_pitch = single(min_pitch), single(max_pitch)
    f = dict()
    chans = [[float(v) if math.isfinite(v) else 0.0 for v in np.asarray(c, dtype=np.float32)] for c in channels]
    n = len(chans[0])
    if len(chans) == 1:
        exact = chans[0]
    else:
        left, right = chans
        e0 = e1 = c = 0.0
        for a, b in zip(left, right):
            e0 += a * a
            e1 += b * b
            c += a * b
        s = -1.0 if c < 0 else 1.0
        d = e0 + e1 + 2.0 * abs(c)
        g = math.sqrt(0.5 * (e0 + e1) / d) if d > FOLD_FLOOR else 0.5
        exact = [(a + s * b) * g for a, b in zip(left, right)]
    mono = [single(v) for v in exact]

    total = 0.0
    peak = 0.0
    for v in exact:
        total += v * v
        peak = max(peak, abs(v))
    rms = math.sqrt(total / n)
    f["rms"], f["peak"], f["durationSeconds"] = rms, peak, n / rate
    f["crestFactor"] = single(peak / rms) if rms > 1e-12 else 0.0

    t = max(peak * ZCR_FLOOR_SCALE, ZCR_FLOOR)
    crossings = 0
    for a, b in zip(mono, mono[1:]):
        if (abs(a) > t or abs(b) > t) and ((a < 0) != (b < 0)):
            crossings += 1
    f["zeroCrossingRate"] = single(crossings / (n - 1)) if n > 1 else 0.0

    a_att = math.exp(-1.0 / (ENV_ATTACK_SECONDS * rate))
    a_rel = math.exp(-1.0 / (ENV_RELEASE_SECONDS * rate))
    follower = 0.0
    env = []
    for x in mono:
        v = abs(x)
        c = a_att if follower < v else a_rel
        follower = (1.0 - c) * v + c * follower
        env.append(single(follower))
    m = max(env)
    p = env.index(m)
    f["attackSeconds"] = f["decaySeconds"] = 0.0
    if m > 1e-12:
        i10 = next(i for i in range(p + 1) if env[i] >= ATTACK_LOW * m)
        i90 = next((i for i in range(p + 1) if env[i] >= ATTACK_HIGH * m), p)
        f["attackSeconds"] = (i90 - i10) / rate
        j = next((i for i in range(p + 1, n) if env[i] <= DECAY_END * m), n - 1)
        f["decaySeconds"] = (j - p) / rate

    floor = max(peak * ZCR_FLOOR_SCALE, ZCR_FLOOR)
    w = max(1, nearest(DYN_WINDOW_SECONDS * rate))
    hop = max(1, w // 2)
    window_rms = []
    start = 0
    while True:
        end = min(start + w, n)
        s = 0.0
        for x in mono[start:end]:
            s += x * x
        window_rms.append(math.sqrt(s / (end - start)))
        if end >= n:
            break
        start += hop
    p95 = percentile(window_rms, DYN_HIGH_PERCENTILE)
    p10 = percentile(window_rms, DYN_LOW_PERCENTILE)
    f["dynamicRangeDb"] = min(max(20.0 * math.log10((floor + p95) / (floor + p10)), 0.0), DYN_MAX_DB)

    S = [0.0]
    for x in mono:
        S.append(S[-1] + x * x)
    w2 = max(1, nearest(TRANSIENT_SHORT_SECONDS * rate))
    w20 = max(1, nearest(TRANSIENT_LONG_SECONDS * rate))
    step = max(1, w2 // 4)
    jump = 1.0
    s = 0
    while s < n:
        e1 = min(s + w2, n)
        e2 = min(e1 + w20, n)
        r1 = math.sqrt((S[e1] - S[s]) / (e1 - s))
        r2 = math.sqrt((S[e2] - S[e1]) / (e2 - e1)) if e2 > e1 else 0.0
        if e2 - e1 >= w2 and r1 > floor:
            jump = max(jump, r1 / max(floor, r2))
        if e1 >= n:
            break
        s += step
    crest = f["crestFactor"]
    f["transientStrength"] = clamp01(
        TRANSIENT_CREST_WEIGHT * clamp01((crest - TRANSIENT_CREST_OFFSET) / TRANSIENT_CREST_SPAN)
        + TRANSIENT_JUMP_WEIGHT * clamp01((jump - 1.0) / TRANSIENT_JUMP_SPAN))

    size = 1
    while size < min(max_fft, n):
        size *= 2
    size = min(max(size, min_fft), max_fft)
    half = size // 2
    if n <= size:
        starts = [0]
    else:
        span = n - size
        if span // half + 1 > max_frames:
            starts = [span // 2] if max_frames == 1 else [
                nearest((k / (max_frames - 1)) * span) for k in range(max_frames)]
        else:
            starts = list(range(0, span + 1, half))
            if starts[-1] != span:
                starts.append(span)
    power = np.zeros(half + 1)
    hann = [0.5 - 0.5 * math.cos(2.0 * math.pi * i / (size - 1)) for i in range(size)]
    for start in starts:
        buf = np.zeros(size, dtype=np.complex128)
        count = min(n - start, size)
        buf[:count] = [mono[start + i] * hann[i] for i in range(count)]
        fft(buf)
        for k in range(half + 1):
            power[k] += buf[k].real * buf[k].real + buf[k].imag * buf[k].imag
    bin_width = rate / size
    total = weighted = pmax = 0.0
    for k in range(1, half + 1):
        total += power[k]
        weighted += k * bin_width * power[k]
        pmax = max(pmax, power[k])
    for key in ("centroidHz", "rolloffHz", "flatness", "lowRatio", "midRatio", "highRatio"):
        f[key] = 0.0
    if total > SPECTRUM_FLOOR:
        f["centroidHz"] = weighted / total
        running = 0.0
        for k in range(1, half + 1):
            running += power[k]
            if running >= rolloff * total:
                f["rolloffHz"] = k * bin_width
                break
        bands = [0.0, 0.0, 0.0]
        for k in range(1, half + 1):
            hz = k * bin_width
            bands[0 if hz < low_hz else (1 if hz < high_hz else 2)] += power[k]
        f["lowRatio"], f["midRatio"], f["highRatio"] = (clamp01(b / total) for b in bands)
        e = max(pmax * 1e-12, 1e-12)
        log_sum = lin_sum = 0.0
        for k in range(1, half + 1):
            log_sum += math.log(power[k] + e)
            lin_sum += power[k] + e
        f["flatness"] = clamp01(math.exp(log_sum / half) / (lin_sum / half))
    flatness = single(f["flatness"])

    pitch, confidence = estimate_pitch(mono, rate, min_pitch, max_pitch, flatness)
    f["pitchHz"] = pitch
    zcr = single(f["zeroCrossingRate"])
    noisiness = single(clamp01(NOISE_ZCR_WEIGHT * clamp01(2.0 * zcr) + NOISE_FLATNESS_WEIGHT * flatness
                               + NOISE_CONFIDENCE_WEIGHT * (1.0 - single(confidence))))
    f["noisiness"] = noisiness
    f["tonality"] = clamp01(1.0 - noisiness)
    order = ["rms", "peak", "durationSeconds", "transientStrength", "centroidHz", "rolloffHz", "flatness",
             "lowRatio", "midRatio", "highRatio", "zeroCrossingRate", "attackSeconds", "decaySeconds",
             "noisiness", "tonality", "pitchHz", "dynamicRangeDb", "crestFactor"]
    return [single(f[k]) for k in order], single(confidence)


def seconds(rate, length):
    return np.arange(int(round(rate * length))) / rate


def sounds():
    """(name, sample rate, channels) of the fixture sounds."""
    out = []
    t = seconds(48000, 0.5)
    out.append(("sine440", 48000, [0.5 * sin(2 * np.pi * 440 * t)]))
    t = seconds(48000, 0.4)
    phase = 2 * np.pi * (45 * t + 40 * 0.03 * (1 - exp(-t / 0.03)))
    out.append(("kick", 48000, [0.9 * exp(-t / 0.09) * sin(phase)]))
    t = seconds(48000, 0.3)
    out.append(("snare", 48000, [0.5 * exp(-t / 0.05) * lcg_noise(len(t), 7)
                                 + 0.3 * exp(-t / 0.08) * sin(2 * np.pi * 185 * t)]))
    t = seconds(48000, 0.08)
    white = lcg_noise(len(t) + 1, 3)
    out.append(("hat", 48000, [0.4 * exp(-t / 0.012) * (white[1:] - white[:-1]) * 0.5]))
    t = seconds(48000, 0.25)
    left = 0.4 * exp(-t / 0.06) * sin(2 * np.pi * 310 * t) + 0.05 * lcg_noise(len(t), 5)
    out.append(("stereo opposed", 48000, [left, -0.7 * left + 0.03 * lcg_noise(len(t), 9)]))
    # Tones with a quiet subharmonic: the first autocorrelation peak lies just below (then just above)
    # 92 % of the best one, so the peak threshold decides between 200 Hz and 100 Hz.
    t = seconds(48000, 0.5)
    for name, level in (("subharmonic below", 0.108), ("subharmonic above", 0.099)):
        out.append((name, 48000, [0.5 * sin(2 * np.pi * 200 * t) + level * sin(2 * np.pi * 100 * t)]))
    # A tone under bright hiss: the spectrum is fairly flat (0.44) while the decimated signal keeps its pitch.
    t = seconds(48000, 0.3)
    white = lcg_noise(len(t) + 1, 17)
    out.append(("tone in hiss", 48000, [0.3 * sin(2 * np.pi * 200 * t) + 0.9 * (white[1:] - white[:-1])]))
    t = seconds(22050, 1.0)
    swell = np.minimum(t / 0.2, 1.0) * exp(-np.maximum(t - 0.2, 0) / 0.3)
    out.append(("swell 22050", 22050, [swell * (0.3 * sin(2 * np.pi * 523.25 * t) + 0.08 * lcg_noise(len(t), 13))]))
    out.append(("one frame", 48000, [np.array([0.5])]))
    out.append(("silence", 44100, [np.zeros(2000)]))
    return out


def main():
    h = Header("SoundAnalysisGolden.h", "sound_analysis.py", "analysis")
    all_sounds = sounds()
    h.raw("struct AnalysisFixture { const char* file; double sampleRate; int channels; };")
    h.raw("inline constexpr AnalysisFixture fixtures[] = {")
    for name, rate, chans in all_sounds:
        file = "analysis-%s.f32" % name.replace(" ", "-")
        write_f32(file, np.stack(chans, axis=1).reshape(-1))  # interleaved
        h.raw('    { "%s", %s, %d },' % (file, f64(rate), len(chans)))
    h.raw("};")
    for label, settings in (("default", DEFAULT_SETTINGS), ("small", SMALL_SETTINGS)):
        h.array("double", label + "Settings", list(settings), f64, 8)
        values, confidences = [], []
        for name, rate, chans in all_sounds:
            v, c = analyse(settings, chans, rate)
            values += v
            confidences.append(c)
        h.array("float", label + "Features", values, f32, 6)
        h.array("float", label + "Confidence", confidences, f32, 6)
    h.write()


if __name__ == "__main__":
    main()
