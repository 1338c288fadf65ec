"""Reference declick ramp: the smoothstep gain with which the output moves from the held last sample
to the new output over 3 ms.

Writes golden/DeclickGolden.h. Run: /usr/bin/python3 declick.py [output folder]
"""
import numpy as np

from refcommon import Header, f32

DECLICK_SECONDS = 0.003
SAMPLE_RATES = [48000.0, 44100.0]


def smoothstep(x):
    return (3.0 - 2.0 * x) * x * x


def ramp(rate):
    length = max(1, int(np.rint(DECLICK_SECONDS * rate)))
    span = max(length - 1, 1)
    return [smoothstep(min(max(i / span, 0.0), 1.0)) for i in range(length)]


def main():
    h = Header("DeclickGolden.h", "declick.py", "declick")
    for rate in SAMPLE_RATES:
        h.array("float", "newOutputWeight%d" % int(rate), ramp(rate), f32, 6)
    h.write()


if __name__ == "__main__":
    main()
