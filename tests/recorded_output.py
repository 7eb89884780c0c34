"""Reads what SDL's disk driver recorded in the checks under Xvfb: 44.1 kHz,
two 16-bit channels."""
import math
import struct

WINDOW_SECONDS = 0.05
WINDOW = 2205   # frames in 50 ms


def sounding_runs(path, floor_db=-30.0):
    """The runs of 50 ms windows louder than floor_db, in order: for each
    window its level in dB and its frequency from its zero crossings (10 Hz
    steps)."""
    data = open(path, "rb").read()
    n = len(data) // 2
    samples = struct.unpack("<%dh" % n, data[: n * 2])
    frames = [(samples[i] + samples[i + 1]) / 2 for i in range(0, n - 1, 2)]
    runs, run = [], []
    for k in range(len(frames) // WINDOW):
        part = frames[k * WINDOW:(k + 1) * WINDOW]
        rms = math.sqrt(sum(x * x for x in part) / WINDOW)
        level = 20 * math.log10(rms / 32768) if rms > 1 else -100.0
        if level > floor_db:
            crossings = sum(1 for a, b in zip(part, part[1:]) if (a < 0) != (b < 0))
            run.append((level, crossings / 2 / WINDOW_SECONDS))
        elif run:
            runs.append(run)
            run = []
    if run:
        runs.append(run)
    return runs


def median(values):
    values = sorted(values)
    return values[len(values) // 2]
