#!/usr/bin/python3
"""Independent model of the groove view's rectangles, written from the layout
rules, in single precision. Writes tests/reference/golden/ViewGeometryGolden.h."""
import math
import os
import numpy as np

f32 = np.float32
GROOVE, EDIT, SOUNDS = 0, 1, 2


def roundf(x):
    x = f32(x)
    return f32(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def full(W, H):
    return (f32(0.5), f32(0.5), f32(max(W - 1, 0)), f32(max(H - 1, 0)))


def drawer(W, H, mode):
    if mode == GROOVE:
        return None
    w, h0 = max(W - 44, 0), max(H - 16, 0)
    if w == 0 or h0 == 0:
        return None
    if mode == EDIT:
        t = min(max(roundf(f32(H) * f32(0.34)), f32(200)), f32(252))
    else:
        t = min(max(roundf(f32(H) * f32(0.17)), f32(96)), f32(116))
    h = min(f32(h0), t)
    return (f32(22), f32(h0) + f32(8) - h, f32(w), h)


def organism(W, H, mode):
    x, y, w, h = full(W, H)
    d = drawer(W, H, mode)
    if d is not None:
        h = max(d[1] - f32(8), f32(0.5)) - f32(0.5)
    return (x, y, w, h)


def field(W, H, mode):
    ox, oy, ow, oh = organism(W, H, mode)
    b = max(oh - f32(20), f32(0))
    t = min(b, f32(38))
    r = b - t
    return (ox + f32(22), oy + f32(10) + t, max(ow - f32(44), f32(0)), r - min(r, f32(38)))


def header(W, H, mode):
    ox, oy, ow, oh = organism(W, H, mode)
    return (ox + f32(22), oy + f32(10), max(ow - f32(44), f32(0)), min(max(oh - f32(20), f32(0)), f32(38)))


def strip(W, H, mode):
    ox, oy, ow, oh = organism(W, H, mode)
    b = max(oh - f32(20), f32(0))
    s = min(b, f32(38))
    return (ox + f32(22), oy + f32(10) + b - s, max(ow - f32(44), f32(0)), s)


def sound_field(W, H, mode):
    d = drawer(W, H, mode)
    if mode == SOUNDS and d is not None:
        x, y, w, h = d[0] + f32(10), d[1] + f32(8), max(d[2] - f32(20), f32(0)), max(d[3] - f32(16), f32(0))
        if w > f32(920):
            x = x + (w - f32(920)) * f32(0.5)
            w = f32(920)
        return (x, y, w, h)
    dd = f32(max(H - 21, 0))
    t = min(dd, f32(38))
    return (f32(22.5), f32(10.5) + t, f32(max(W - 45, 0)), dd - t)


def edit_parts(W, H, mode):
    d = drawer(W, H, mode)
    if mode != EDIT or d is None:
        return None, None, None, None
    x, y, w, h = d
    hdr = (x, y + f32(6), w, min(max(h - f32(12), f32(0)), f32(28)))
    iw = min(hdr[2], f32(188))
    insp = (hdr[0] + hdr[2] - iw, hdr[1], iw, hdr[3])
    a = max(h - f32(12), f32(0))
    t = min(a, f32(36))
    lab = (x, y + f32(6) + t, min(w, f32(28)), a - t)
    l = min(w, f32(36))
    grid = (x + l, y + f32(6) + t, w - l, a - t)
    return hdr, insp, lab, grid


def rect(r):
    if r is None or r[2] <= 0 or r[3] <= 0:
        return "{ 0.0f, 0.0f, 0.0f, 0.0f }"
    return "{ " + ", ".join(repr(float(v)) + "f" for v in r) + " }"


cases = [(1040, 600), (880, 600), (980, 600), (985, 600), (900, 700), (901, 700), (1600, 1060), (2400, 900),
         (44, 600), (45, 600), (300, 16), (300, 17), (1040, 680), (1, 1), (0, 0)]
rows = []
for W, H in cases:
    for mode in (GROOVE, EDIT, SOUNDS):
        hdr, insp, lab, grid = edit_parts(W, H, mode)
        rows.append("    { %d, %d, %d, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s },"
                    % (W, H, mode, rect(drawer(W, H, mode)), rect(organism(W, H, mode)), rect(field(W, H, mode)),
                       rect(header(W, H, mode)), rect(strip(W, H, mode)), rect(sound_field(W, H, mode)),
                       rect(hdr), rect(insp), rect(lab), rect(grid)))

import sys
folder = os.path.join(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)), "golden")
os.makedirs(folder, exist_ok=True)
out = os.path.join(folder, "ViewGeometryGolden.h")
with open(out, "w") as f:
    f.write("""#pragma once

// Rectangles of the groove view at several sizes and in every mode, from the
// independent model in tests/reference/view_geometry.py (single precision).
// An empty rectangle is written as all zeros.

namespace veldmoran::test
{
struct GeometryGoldenRect
{
    float x, y, w, h;
};

struct GeometryGoldenRow
{
    int width, height, mode;
    GeometryGoldenRect drawer, organism, grooveField, organismHeader, variationStrip, soundField,
        drawerHeader, drawerInspector, drawerLabels, drawerGrid;
};

inline constexpr GeometryGoldenRow geometryGolden[] = {
""")
    f.write("\n".join(rows))
    f.write("\n};\n} // namespace veldmoran::test\n")
print("wrote", out, len(rows), "rows")
