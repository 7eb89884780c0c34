#!/usr/bin/env python3
"""Median onset bias per category, over every note the scorer matches by pitch
(its bias window), pooled across the category's files.

    category_onset_bias.py SCORE_PY CORPUS_DIR ESTIMATES_DIR
"""
import json
import os
import runpy
import sys
import types
import warnings

import mir_eval
import numpy as np


def load_scorer(path):
    return types.SimpleNamespace(**runpy.run_path(path))


def main():
    scorer_path, corpus, estimates = sys.argv[1:4]
    score = load_scorer(scorer_path)
    manifest = json.load(open(os.path.join(corpus, "manifest.json")))
    pooled = {}
    for entry in manifest["files"]:
        path = os.path.join(estimates, entry["name"] + ".csv")
        if not os.path.exists(path):
            continue
        r_iv, r_p, _ = score.load_truth(os.path.join(corpus, entry["truth"]))
        e_iv, e_p, _ = score.load_estimate(path)
        if not len(r_p) or not len(e_p):
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            matches = mir_eval.transcription.match_notes(
                r_iv, score.midi_to_hz(r_p), e_iv, score.midi_to_hz(e_p),
                onset_tolerance=score.BIAS_WINDOW, pitch_tolerance=score.PITCH_TOL, offset_ratio=None)
        lags = [1e3 * (e_iv[j, 0] - r_iv[i, 0]) for i, j in matches]
        for category in (entry["category"], "all"):
            pooled.setdefault(category, []).extend(lags)
    for category in sorted(pooled, key=lambda c: (c == "all", c)):
        lags = pooled[category]
        if lags:
            print(f"{category:12s} onset bias {np.median(lags):6.1f} ms (median of {len(lags)} matched notes)")


if __name__ == "__main__":
    main()
