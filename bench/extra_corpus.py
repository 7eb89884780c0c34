#!/usr/bin/python3
"""Extra analysis cases the shared corpus lacks, rendered the same way.

The lowest piano octave, string-ensemble chords played legato and a choir
singing vowels with vibrato are composed here with the corpus generator's own
song, voicing and rendering code (make_corpus.py beside the corpus tools),
so the files, truth CSVs and manifest have the corpus' format and the scorer
reads them unchanged.  Their categories are the kinds the analysis gets:
"polyphonic" runs the piano kind, "chords" the "Other" kind, "mono" the
one-voice kind.

Usage: extra_corpus.py TOOLS_DIR --out DIR
"""

import sys


def extra_cases(mc):
    m = []

    # Lowest piano octave: A0-B1 up and down, then two low fifths held.
    s = mc.Song("extra_piano_lowest_octave", "polyphonic",
                "acoustic piano A0-B1 up and down, quarters, then low fifths", 84)
    s.channel(0, 0)
    up = list(range(21, 36))
    t = 0.0
    for p in up + up[-2::-1]:
        s.note(0, p, t, 0.9, 88)
        t += 1.0
    for low in (24, 28):
        s.note(0, low, t, 1.9, 92)
        s.note(0, low + 7, t, 1.9, 88)
        t += 2.0
    m.append(s)

    # String ensemble: seventh chords tied into one another (legato), each
    # voice moving to its nearest tone.
    s = mc.Song("extra_strings_legato_chords", "chords",
                "string ensemble seventh chords, legato, close voicings", 66)
    s.channel(0, 48)
    t, prev = 0.0, None
    for root, quality in mc.PROG_C7:
        v = mc.voicing(root, quality, 52, 76, prev)
        prev = v
        for p in v:
            s.note(0, p, t, 2.0, 84)
        t += 2.0
    m.append(s)

    # Choir "aah" triads with a vibrato of +-40 cents at 5.5 Hz.
    s = mc.Song("extra_choir_vibrato_chords", "chords",
                "choir aahs, triads with vibrato +-40 cents 5.5 Hz", 70)
    s.channel(0, 52)
    t, prev = 0.0, None
    for root, quality in mc.PROG_C:
        v = mc.voicing(root, quality, 55, 76, prev)
        prev = v
        for p in v:
            s.note(0, p, t, 1.9, 90)
        s.vibrato(0, t, 1.9, cents=40.0, rate_hz=5.5)
        t += 2.0
    m.append(s)

    # One sung line ("ooh") with vibrato, legato steps.
    s = mc.Song("extra_voice_vibrato_line", "mono",
                "solo voice oohs, a legato line with vibrato +-40 cents 5.5 Hz", 76)
    s.channel(0, 53)
    t = 0.0
    for p in (60, 62, 64, 65, 67, 65, 64, 62, 64, 67, 69, 67, 65, 64, 62, 60):
        s.note(0, p, t, 1.0, 92)
        s.vibrato(0, t, 1.0, cents=40.0, rate_hz=5.5)
        t += 1.0
    m.append(s)
    return m


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.path.insert(0, sys.argv[1])
    import make_corpus as mc
    mc.GM.update({0: "Acoustic Grand Piano", 48: "String Ensemble 1", 52: "Choir Aahs", 53: "Voice Oohs"})
    mc.cases = lambda: extra_cases(mc)
    sys.argv = [sys.argv[0]] + sys.argv[2:]
    mc.main()


if __name__ == "__main__":
    main()
