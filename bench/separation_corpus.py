#!/usr/bin/python3
"""Scores the stem separator on the corpus' mixes: each MIDI channel of a mix
is rendered alone with fluidsynth, their sum is the mix, and each stem is
compared with the channels it should hold (SDR = 10 log10 of the reference's
energy over the error's).

    bench/separation_corpus.py CORPUS_FOLDER [WORK_FOLDER]
"""
import os
import subprocess
import sys

import mido
import numpy as np
from scipy.io import wavfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "resources", "Python"))
from vantrel_additions import stem_separator  # noqa: E402

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
CASES = ("mix_sax_epiano_bass_drums", "mix_oboe_organ_bass_drums")
# MIDI channel (0-based) -> the stem that should hold it.
EXPECTED = {9: "drums", 2: "bass", 1: "other", 0: "vocals"}


def render(midi_path, wave_path):
    subprocess.run(["fluidsynth", "-ni", "-q", "-F", wave_path, "-r", "44100", "-O", "s16", "-T", "wav",
                    "-g", "0.6", SOUND_FONT, midi_path], check=True, stdout=subprocess.DEVNULL)
    rate, data = wavfile.read(wave_path)
    return data.astype(np.float64) / 32768.0


def channel_only(source, channel, target):
    out = mido.MidiFile(ticks_per_beat=source.ticks_per_beat)
    for track in source.tracks:
        kept = mido.MidiTrack()
        pending = 0
        for message in track:
            pending += message.time
            if message.is_meta or getattr(message, "channel", channel) == channel:
                kept.append(message.copy(time=pending))
                pending = 0
        out.tracks.append(kept)
    out.save(target)


def sdr(reference, estimate):
    n = min(len(reference), len(estimate))
    error = reference[:n] - estimate[:n]
    return 10.0 * np.log10(np.sum(reference[:n] ** 2) / max(np.sum(error ** 2), 1e-12))


def main():
    corpus = sys.argv[1]
    work = sys.argv[2] if len(sys.argv) > 2 else "/tmp/separation_corpus"
    os.makedirs(work, exist_ok=True)
    for case in CASES:
        source = mido.MidiFile(os.path.join(corpus, case + ".mid"))
        channels = sorted({m.channel for t in source.tracks for m in t if hasattr(m, "channel")})
        parts = {}
        for channel in channels:
            path = os.path.join(work, "%s_ch%d" % (case, channel))
            channel_only(source, channel, path + ".mid")
            parts[channel] = render(path + ".mid", path + ".wav")
        length = max(len(p) for p in parts.values())
        for channel in parts:
            parts[channel] = np.pad(parts[channel], ((0, length - len(parts[channel])), (0, 0)))
        mix = sum(parts.values())
        stems = stem_separator.separate(mix, 44100, stem_separator.FOUR_STEMS)
        print(case)
        for channel, name in sorted(EXPECTED.items(), key=lambda item: item[1]):
            if channel in parts:
                print("  %-7s %6.2f dB SDR" % (name, sdr(parts[channel], stems[name])))
        # The melody and the chords together against vocals + other.
        if 0 in parts and 1 in parts:
            print("  %-7s %6.2f dB SDR (vocals + other against melody + chords)" %
                  ("pitched", sdr(parts[0] + parts[1], stems["vocals"] + stems["other"])))

    # The drums, bass and electric piano mix of the several-instruments test.
    folder = os.path.join(work, "stem_mix")
    os.makedirs(folder, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(HERE, "..", "tests", "separation", "render_stem_mix.py"), folder],
                   check=True, stdout=subprocess.DEVNULL)
    parts = {}
    for name in ("drums", "bass", "epiano"):
        parts[name] = wavfile.read(os.path.join(folder, name + ".wav"))[1].astype(np.float64) / 32768.0
    length = max(len(p) for p in parts.values())
    for name in parts:
        parts[name] = np.pad(parts[name], ((0, length - len(parts[name])), (0, 0)))
    stems = stem_separator.separate(sum(parts.values()), 44100, stem_separator.FOUR_STEMS)
    print("drums_bass_epiano (the several-instruments test's mix)")
    print("  %-7s %6.2f dB SDR" % ("bass", sdr(parts["bass"], stems["bass"])))
    print("  %-7s %6.2f dB SDR" % ("drums", sdr(parts["drums"], stems["drums"])))
    print("  %-7s %6.2f dB SDR (vocals + other against the electric piano)" %
          ("pitched", sdr(parts["epiano"], stems["vocals"] + stems["other"])))


if __name__ == "__main__":
    main()
