#!/usr/bin/python3
"""Independent model of the groove view's hit layout (organism order, best-candidate
scatter, hit radii) and of the organism ribbons' end points, written from the layout
and painting rules. Writes golden/HitLayoutGolden.h."""
import math
import os

import numpy as np

from refcommon import f32 as lit, output_dir

F = np.float32
M64 = (1 << 64) - 1
GOLDEN = 0x9e3779b97f4a7c15
MIX_STEP = 0xbf58476d1ce4e5b9
MIX_OTHER = 0x94d049bb133111eb
RIBBON_TAG = 0x6b657374726f7262   # the view's fixed tag for the base ribbons
CANDIDATES = 24


def fmix(z):
    z &= M64
    z ^= z >> 30
    z = (z * 0xbf58476d1ce4e5b9) & M64
    z ^= z >> 27
    z = (z * 0x94d049bb133111eb) & M64
    z ^= z >> 31
    return z


def unit(z):
    return F(z >> 40) / F(16777215)


def role_of(r):
    return r if r < 6 else 0


# Field of the GROOVE organism at 1040 x 600 (from the view geometry rules).
FIELD = (F(22.5), F(48.5), F(995), F(503))

# (id, bar, step, role, velocity): bar 0 is the displayed bar; bar 1 hits stay parked.
HITS = [
    (41, 0, 0, 0, 0.9), (7, 0, 4, 1, 0.8), (12, 0, 2, 2, 0.5), (13, 0, 2, 2, 0.45),
    (99, 0, 8, 0, 1.0), (5, 0, 12, 1, 0.75), (60, 0, 6, 3, 0.2), (61, 0, 10, 4, 0.6),
    (70, 0, 14, 5, 0.3), (2, 0, 15, 7, 0.65), (80, 1, 0, 0, 0.9), (33, 0, 3, 2, 0.55),
]

# Forty hits in one bar: the spacing falls below its 62 px ceiling, so the search length matters.
DENSE = [(1000 + k, 0, k % 16, k % 6, 0.3 + 0.01 * k) for k in range(40)]


def scatter(hits, order, field):
    fx, fy, fw, fh = field
    side = max(F(1), F(0.8) * min(fw, fh))
    left = (fx + fw / F(2)) - side / F(2)
    top = (fy + fh / F(2)) - side / F(2)
    c = F(0.58) * np.sqrt(side * side / F(max(len(order), 1)))
    spacing = F(14) if c < F(14) else min(c, F(62))
    pos = {}
    for k, i in enumerate(order):
        hid, bar, step, role, vel = hits[i]
        s = (fmix((bar * GOLDEN) ^ (role_of(role) << 48) ^ hid) + MIX_STEP) & M64
        best, best_score = None, F(-1)
        for _ in range(CANDIDATES):
            v = fmix(s)
            p = (left + side * unit(v), top + side * unit(fmix(v ^ MIX_OTHER)))
            s = (s + MIX_STEP) & M64
            score = F(np.finfo(np.float32).max)
            for j in order[:k]:
                q = pos[j]
                score = min(score, F(np.hypot(F(p[0] - q[0]), F(p[1] - q[1]))))
            if score > best_score:
                best, best_score = p, score
            if k == 0 or score >= spacing:
                break
        pos[i] = best
    return pos


def radius(hit, p, others, field):
    hid, bar, step, role, vel = hit
    fx, fy, fw, fh = field
    q = min(max(min(fh / F(584), fw / F(1012)), F(0.78)), F(1.35))
    u = unit(fmix((role_of(role) << 48) ^ (bar * GOLDEN) ^ hid))
    base = (F(9) * u + F(17) * F(vel) + F(17)) * q * F(1.25)
    dists = [F(np.hypot(F(p[0] - o[0]), F(p[1] - o[1]))) for o in others]
    dists = [d for d in dists if d > F(0.001)]
    near = F(0.58) * min(dists) if dists else base
    edge = max(F(3), min(p[0] - fx, fx + fw - p[0], p[1] - fy, fy + fh - p[1]) - F(1))
    return max(F(3), min(base, near, edge))


def layout(hits, field):
    visible = [i for i, h in enumerate(hits) if h[1] == 0]
    order = sorted(visible, key=lambda i: (hits[i][1], hits[i][2], role_of(hits[i][3]), hits[i][0], hits[i][1]))
    pos = scatter(hits, order, field)
    radii = {i: radius(hits[i], pos[i], [pos[j] for j in order if j != i], field) for i in order}
    return order, pos, radii


# ------------------------------------------------------------------ ribbons (double precision)

def ribbon_controls(index, seed, has_seed, reshape, groove_seed):
    s = seed if has_seed else fmix((((index + 1) * GOLDEN) & M64) ^ ((reshape * 0x94d049bb133111eb) & M64) ^ groove_seed ^ RIBBON_TAG)
    r = []
    for _ in range(15):
        s = fmix(s + MIX_STEP)
        r.append((s >> 40) / 16777215.0)
    a0 = 2 * math.pi * r[0]
    g = -1.0 if r[1] < 0.5 else 1.0
    U = (3.25 * r[2] + 1.9) * g
    C = (0.475 + 0.05 * r[3], 0.475 + 0.05 * r[4])
    rho0, rho1 = 0.28 + 0.08 * r[5], 0.27 + 0.1 * r[6]
    L = 0.78 + 0.22 * r[8]
    R = (math.cos(a0), math.sin(a0))
    N = (math.cos(a0 + math.pi / 2), math.sin(a0 + math.pi / 2))
    form = seed % 10 if has_seed else 0
    if form == 0:
        pol = lambda rad, ang: (rad * math.cos(ang), rad * math.sin(ang))
        add = lambda a, b: (a[0] + b[0], a[1] + b[1])
        sub = lambda a, b: (a[0] - b[0], a[1] - b[1])
        h = g * math.pi / 2
        P0 = add(C, pol(rho0, a0))
        P6 = add(C, pol(rho1, a0 + U))
        v = a0 + U / 2 + (r[7] - 0.5) * 0.95
        P3 = add(C, pol(0.16 + 0.12 * r[8], v))
        t = pol(0.09 + 0.04 * r[14], (r[13] - 0.5) * 1.1 + h + v)
        P1 = add(P0, pol(0.1 + 0.07 * r[10], (r[9] - 0.5) * 0.6 + a0 + h))
        P5 = sub(P6, pol(0.1 + 0.07 * r[12], (r[11] - 0.5) * 0.6 + a0 + U + h))
        return [P0, P1, sub(P3, t), P3, add(P3, t), P5, P6]
    assert form == 7
    w = (r[5] + 5) * math.pi
    pts = []
    for k in range(13):
        t = k / 12
        p = (0.68 * t - 0.34, 0.18 * math.sin(math.pi * r[6] + w * t))
        d = (0.68, 0.18 * w * math.cos(math.pi * r[6] + w * t))
        pts.append((p, d))
    local = [pts[0][0]]
    for k in range(12):
        (p0, d0), (p1, d1) = pts[k], pts[k + 1]
        local += [(p0[0] + d0[0] / 36, p0[1] + d0[1] / 36), (p1[0] - d1[0] / 36, p1[1] - d1[1] / 36), p1]
    return [(C[0] + R[0] * p + N[0] * q * L * g, C[1] + R[1] * p + N[1] * q * L * g) for p, q in local]


def to_view(u, field):
    fx, fy, fw, fh = (float(x) for x in field)
    m = min(fw, fh)
    cl = lambda x: min(max(x, 0.02), 0.98)
    return (fx + 0.15 * m + cl(u[0]) * max(0.0, fw - 0.30 * m), fy + 0.14 * m + cl(u[1]) * max(0.0, fh - 0.28 * m))


def ribbon_end(ctrl, progress, field):
    D = (len(ctrl) - 1) // 3
    grown = D * progress
    k = min(int(math.floor(grown)), D)
    if k == D:
        return to_view(ctrl[-1], field)
    t = grown - k
    p0, p1, p2, p3 = (tuple(min(max(c, 0.02), 0.98) for c in ctrl[3 * k + i]) for i in range(4))
    lerp = lambda a, b: (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t)
    a, b, c = lerp(p0, p1), lerp(p1, p2), lerp(p2, p3)
    d, e = lerp(a, b), lerp(b, c)
    return to_view(lerp(d, e), field)


RIBBONS = [  # (index, seed, has seed, reshape count, groove seed, progress)
    (0, 0, False, 0, 1, 1.0), (2, 0, False, 3, 4242, 1.0), (1, 0, False, 0, 16777215, 1.0),
    (0, 1234567890, True, 0, 1, 1.0), (0, 1234567897, True, 0, 1, 1.0), (0, 1234567897, True, 0, 1, 0.5),
]

order, pos, radii = layout(HITS, FIELD)
lines = ["#pragma once", "",
         "// Hit layout and ribbon end points of the groove view, from the independent model in",
         "// tests/reference/hit_layout.py.", "",
         "#include <cstdint>", "",
         "namespace veldmoran::reference::hitlayout", "{",
         "struct Hit", "{", "    std::uint64_t id, bar;", "    int step, role;", "    float velocity;", "};", "",
         "struct Placed", "{", "    std::size_t index;", "    float x, y, radius;", "};", "",
         "struct RibbonEnd", "{", "    std::size_t index;", "    std::uint64_t seed;", "    bool hasSeed;",
         "    std::uint64_t reshape, grooveSeed;", "    float progress, startX, startY, endX, endY;", "};", "",
         "inline constexpr float fieldX = %s, fieldY = %s, fieldW = %s, fieldH = %s;" % tuple(lit(v) for v in FIELD), "",
         "inline constexpr Hit hits[] = {"]
lines += ["    { %du, %du, %d, %d, %s }," % (h[0], h[1], h[2], h[3], lit(h[4])) for h in HITS]
lines += ["};", "", "// In organism order.", "inline constexpr Placed placed[] = {"]
lines += ["    { %d, %s, %s, %s }," % (i, lit(pos[i][0]), lit(pos[i][1]), lit(radii[i])) for i in order]
dense_order, dense_pos, dense_radii = layout(DENSE, FIELD)
lines += ["};", "", "// Forty hits (id 1000 + k, step k mod 16, role k mod 6, velocity 0.3 + 0.01 k), by event index.",
          "inline constexpr Placed densePlaced[] = {"]
lines += ["    { %d, %s, %s, %s }," % (i, lit(dense_pos[i][0]), lit(dense_pos[i][1]), lit(dense_radii[i])) for i in range(len(DENSE))]
lines += ["};", "", "inline constexpr RibbonEnd ribbons[] = {"]
for index, seed, has, reshape, gseed, progress in RIBBONS:
    ctrl = ribbon_controls(index, seed, has, reshape, gseed)
    s = to_view(ctrl[0], FIELD)
    e = ribbon_end(ctrl, progress, FIELD)
    lines.append("    { %d, %du, %s, %du, %du, %s, %s, %s, %s, %s }," % (index, seed, "true" if has else "false", reshape, gseed,
                                                                  lit(progress), lit(s[0]), lit(s[1]), lit(e[0]), lit(e[1])))
lines += ["};", "} // namespace veldmoran::reference::hitlayout", ""]

folder = os.path.join(output_dir(), "golden")
os.makedirs(folder, exist_ok=True)
out = os.path.join(folder, "HitLayoutGolden.h")
with open(out, "w") as f:
    f.write("\n".join(lines))
print("wrote", out)
