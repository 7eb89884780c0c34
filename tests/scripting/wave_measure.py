"""Measures of the waves the ZelScript end-to-end checks export."""
import math
import struct
import wave


def samples(path):
    """The rate and the first channel's samples of a 16-bit wave."""
    with wave.open(path) as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        frames = w.readframes(w.getnframes())
    assert width == 2, "sample width %d" % width
    return rate, struct.unpack("<%dh" % (len(frames) // 2), frames)[::channels]


def magnitude(part, rate, hz):
    """The Hann-windowed magnitude of part at hz."""
    n = len(part)
    re = im = 0.0
    step = 2 * math.pi * hz / rate
    for i, s in enumerate(part):
        w = s * (0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1)))
        re += w * math.cos(step * i)
        im -= w * math.sin(step * i)
    return math.hypot(re, im)


def peak(part, rate, guess):
    """The strongest frequency within 2 % of the guess (Hann window, golden search)."""
    lo, hi = guess * 0.98, guess * 1.02
    grid = [lo + (hi - lo) * k / 40 for k in range(41)]
    best = max(grid, key=lambda f: magnitude(part, rate, f))
    lo, hi = best - (hi - lo) / 40, best + (hi - lo) / 40
    g = (math.sqrt(5) - 1) / 2
    for _ in range(30):
        a, b = hi - g * (hi - lo), lo + g * (hi - lo)
        if magnitude(part, rate, a) > magnitude(part, rate, b):
            hi = b
        else:
            lo = a
    return (lo + hi) / 2


def level(part):
    """The mean power of part in dB."""
    return 10 * math.log10(sum(s * s for s in part) / len(part))

