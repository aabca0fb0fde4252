#!/usr/bin/env python3
"""Reference values for the 6-pole Chebyshev cascade of MvFilterBank's mono path.

Computes, with plain Python math in double precision, the three sections of the
cascade for a few (frequency, high-pass, ripple) settings, then runs two blocks
through the cascade emulating single-precision arithmetic step by step (every
product and sum rounded to float), and writes tests/data/audio/chebyshev6_reference.txt.

It also checks the designs independently of the recursion: a Butterworth design
(ripple 0) is 3.01 dB down at its cut-off, and a Chebyshev design's pass band
swings by exactly its ripple.

Usage: tools/chebyshev6_reference.py [output path]
"""
import cmath
import math
import os
import struct
import sys

RATE = 44100.0
OUTPUT_SCALE = 0.16666670143604279
BLOCK = 64


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def design_section(fc, high_pass, ripple, p):
    np_ = 6.0
    angle = math.pi / (np_ * 2.0) + (p - 1) * math.pi / np_
    rp = -math.cos(angle)
    ip = math.sin(angle)
    if ripple != 0.0:
        es = math.sqrt(math.pow(100.0 / (100.0 - ripple), 2.0) - 1.0)
        vx = (1.0 / np_) * math.log(1.0 / es + math.sqrt(1.0 / (es * es) + 1.0))
        kx = (1.0 / np_) * math.log(1.0 / es + math.sqrt(1.0 / (es * es) - 1.0))
        kx = (math.exp(kx) + math.exp(-kx)) / 2.0
        rp = rp * ((math.exp(vx) - math.exp(-vx)) / 2.0) / kx
        ip = ip * ((math.exp(vx) + math.exp(-vx)) / 2.0) / kx
    t = 2.0 * math.tan(0.5)
    w = 2.0 * math.pi * fc
    m = rp * rp + ip * ip
    d = 4.0 - 4.0 * rp * t + m * t * t
    x0 = t * t / d
    x1 = 2.0 * t * t / d
    x2 = t * t / d
    y1 = (8.0 - 2.0 * m * t * t) / d
    y2 = (-4.0 - 4.0 * rp * t - m * t * t) / d
    if high_pass:
        k = -math.cos(w / 2.0 + 0.5) / math.cos(w / 2.0 - 0.5)
    else:
        k = math.sin(0.5 - w / 2.0) / math.sin(0.5 + w / 2.0)
    d = 1.0 + y1 * k - y2 * k * k
    a0 = (x0 - x1 * k + x2 * k * k) / d
    a1 = (-2.0 * x0 * k + x1 + x1 * k * k - 2.0 * x2 * k) / d
    a2 = (x0 * k * k - x1 * k + x2) / d
    b1 = (2.0 * k + y1 + y1 * k * k - 2.0 * y2 * k) / d
    b2 = (-k * k - y1 * k + y2) / d
    if high_pass:
        a1 = -a1
        b1 = -b1
    return [f32(a0), f32(a1), f32(a2), f32(b1), f32(b2)]


def response(sections, f):
    """Magnitude of the cascade (with its output scale) at fraction f of the rate."""
    z1 = cmath.exp(-2j * math.pi * f)
    h = OUTPUT_SCALE
    for a0, a1, a2, b1, b2 in sections:
        h *= (a0 + a1 * z1 + a2 * z1 * z1) / (1.0 - b1 * z1 - b2 * z1 * z1)
    return abs(h)


class Cascade:
    def __init__(self, sections):
        self.sections = sections
        self.x = [[0.0, 0.0] for _ in range(3)]
        self.y = [[0.0, 0.0] for _ in range(3)]

    def process(self, block):
        if all(v == block[0] for v in block):
            return list(block)
        buf = [f32(v) for v in block]
        for s, (a0, a1, a2, b1, b2) in enumerate(self.sections):
            xm1, xm2 = self.x[s]
            ym1, ym2 = self.y[s]
            for n, x in enumerate(buf):
                acc = f32(a0 * x)
                acc = f32(acc + f32(a1 * xm1))
                acc = f32(acc + f32(a2 * xm2))
                acc = f32(acc + f32(b1 * ym1))
                y = f32(acc + f32(b2 * ym2))
                xm2, xm1 = xm1, x
                ym2, ym1 = ym1, y
                buf[n] = y
            self.x[s] = [xm1, xm2]
            self.y[s] = [ym1, ym2]
        return [f32(v * f32(OUTPUT_SCALE)) for v in buf]


def input_blocks():
    first = [0.0] * BLOCK
    first[0] = 1.0
    second = [f32(0.5 * math.sin(2.0 * math.pi * 0.037 * n)) for n in range(BLOCK)]
    return first, second


# (frequency Hz, high-pass, ripple %)
CASES = [
    (215.0, False, 0.5),
    (132.0, True, 0.5),
    (1000.0, False, 0.0),
    (5000.0, True, 0.0),
    (2000.0, False, 10.0),
]


def check_design(freq, high_pass, ripple, sections):
    fc = f32(freq) / RATE
    if ripple == 0.0:
        ref = response(sections, 0.5 if high_pass else 0.0)
        at_cut = 20.0 * math.log10(response(sections, fc) / ref)
        assert abs(at_cut + 3.0103) < 0.01, (freq, at_cut)
    else:
        # Even order: the pass band starts in a valley (DC for low-pass, Nyquist
        # for high-pass) and its peaks stand 100 / (100 - ripple) above it.
        ref = response(sections, 0.5 if high_pass else 0.0)
        if high_pass:
            grid = [fc + (0.5 - fc) * i / 2000.0 for i in range(2001)]
        else:
            grid = [fc * i / 2000.0 for i in range(2001)]
        swing = max(response(sections, f) for f in grid) / ref
        assert abs(swing / (100.0 / (100.0 - ripple)) - 1.0) < 5e-4, (freq, swing)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "tests", "data", "audio", "chebyshev6_reference.txt")
    lines = [
        "# 6-pole Chebyshev cascade reference, made by tools/chebyshev6_reference.py",
        "# case <frequency Hz> <highpass 0|1> <ripple %>",
        "# section <a0> <a1> <a2> <b1> <b2>   (three lines, floats)",
        "# in1/out1, in2/out2: %d samples each; the two blocks run one after the other" % BLOCK,
    ]
    first, second = input_blocks()
    for freq, high_pass, ripple in CASES:
        fc = f32(freq) / RATE
        sections = [design_section(fc, high_pass, ripple, p) for p in (1, 2, 3)]
        check_design(freq, high_pass, ripple, sections)
        cascade = Cascade(sections)
        out1 = cascade.process(first)
        out2 = cascade.process(second)
        lines.append("case %r %d %r" % (freq, 1 if high_pass else 0, ripple))
        for s in sections:
            lines.append("section " + " ".join("%.9g" % v for v in s))
        lines.append("in1 " + " ".join("%.9g" % v for v in first))
        lines.append("out1 " + " ".join("%.9g" % v for v in out1))
        lines.append("in2 " + " ".join("%.9g" % v for v in second))
        lines.append("out2 " + " ".join("%.9g" % v for v in out2))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
