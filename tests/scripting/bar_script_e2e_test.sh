#!/bin/sh
# A ZelScript "Bar Two" restarted by zelt under Xvfb on a Zel of the C major
# scale up and down, one tone of 8 harmonics a beat at 120 bpm: it writes the
# bar map it reads through zel.bars, exports the Zel as 16-bit WAV, halves
# the third partial of each note of bar 2 (Harmonic.volume), mutes the first
# partial's first layer of bar 3's first note (Layer.volume), reverses bar 4
# and exports again. Checked: the bars written equal the saved Zel's bar map;
# bar 2's third partials are 6.02 dB lower within 0.1 dB and their other
# partials within 0.1 dB; the muted partial is 60 dB or more lower; the
# other tones within 0.1 dB; bar 4's tones play in the opposite order within
# a cent; then Ctrl+Z in the window and the close leave the saved notes as
# they were.
# Usage: bar_script_e2e_test.sh <zelt> <scripting_bar_script_e2e>
set -eu
zelt=$1
maker=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
. "$(dirname "$0")/script_e2e_steps.sh"
use_test_home

"$maker" make "$work" > "$work/maker.log" 2>&1 || { cat "$work/maker.log"; fail "the Zel could not be made"; }
"$maker" check "$work" > "$work/notes_before.txt" 2>&1 || { cat "$work/notes_before.txt"; fail "the Zel could not be read"; }

run_script_in_zelt "$zelt" undo

[ -f "$work/done.txt" ] || fail "the script did not run to its end"
read before after chosen two_start two_end four_start four_end < "$work/done.txt"
chosen_starts=$(sed -n 2p "$work/done.txt")
muted_start=$(sed -n 3p "$work/done.txt")
[ "$before" = 0 ] && [ "$after" = 0 ] || fail "exports answered $before and $after"
[ "$chosen" -ge 1 ] || fail "bar 2 held no notes: $(cat "$work/done.txt")"
grep '^bar ' "$work/notes_before.txt" > "$work/bars_saved.txt"
cmp -s "$work/bars.txt" "$work/bars_saved.txt" || { diff "$work/bars.txt" "$work/bars_saved.txt" || true; fail "the bars the script read differ from the saved bar map"; }

PYTHONPATH="$(dirname "$0")" python3 - "$work" "$two_start" "$two_end" "$four_start" "$four_end" "$chosen_starts" "$muted_start" <<'PY' || fail "the edited bars do not sound as expected"
import math, sys
from wave_measure import level, magnitude, peak, samples
work = sys.argv[1]
two = (float(sys.argv[2]), float(sys.argv[3]))
four = (float(sys.argv[4]), float(sys.argv[5]))
chosen = [float(t) for t in sys.argv[6].split()]
muted = float(sys.argv[7])

rate, before = samples(work + "/before.wav")
_, after = samples(work + "/after.wav")
scale = [261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88, 523.25,
         523.25, 493.88, 440.00, 392.00, 349.23, 329.63, 293.66, 261.63]
print("bar 2 %.3f-%.3f s, bar 4 %.3f-%.3f s; notes of bar 2 at %s" % (two + four + (chosen,)))
for k, hz in enumerate(scale):
    start = 0.5 * k
    a, b = int((start + 0.1) * rate), int((start + 0.35) * rate)
    drop = level(after[a:b]) - level(before[a:b])
    # The notes of bar 2 are those that overlap it by more than about a frame
    # (512 samples at 44.1 kHz).
    in_two = any(abs(t - start) < 0.05 for t in chosen)
    assert in_two == (min(start + 0.45, two[1]) - max(start, two[0]) > 0.0116), "tone %d: bar 2 took %s" % (k, chosen)
    in_four = four[0] - 0.01 <= start < four[1] - 0.01
    if in_four:
        # Reversed inside the bar: the tone here is the one mirrored about its middle.
        mirror = four[0] + four[1] - (start + 0.45)
        expected = scale[int(round(mirror / 0.5))]
        got = peak(after[a:b], rate, expected)
        print("tone %d: %.2f Hz after the reverse (%.2f expected)" % (k, got, expected))
        assert abs(1200 * math.log2(got / expected)) < 1.0, "tone %d: %.3f Hz, not %.2f" % (k, got, expected)
        continue
    f0 = peak(before[a:b], rate, hz)
    partial = [20 * math.log10(magnitude(after[a:b], rate, m * f0) / magnitude(before[a:b], rate, m * f0))
               for m in (1, 2, 3, 4)]
    print("tone %d (%.2f Hz): partials 1-4 %s dB%s" % (k, f0, " ".join("%+.3f" % p for p in partial),
                                                      " (bar 2)" if in_two else ""))
    is_muted = abs(start - muted) < 0.05
    for m in range(4):
        if m == 0 and is_muted:
            assert partial[m] <= -60, "tone %d: the muted partial is only %.1f dB lower" % (k, -partial[m])
        elif m == 2 and in_two:
            assert abs(partial[m] + 6.02) < 0.1, "tone %d: third partial changed by %.3f dB" % (k, partial[m])
        else:
            assert abs(partial[m]) < 0.1, "tone %d: partial %d changed by %.3f dB" % (k, m + 1, partial[m])
    if not in_two and not is_muted:
        assert abs(drop) < 0.1, "tone %d changed by %.3f dB" % (k, drop)
PY

"$maker" check "$work" > "$work/notes_after.txt" 2>&1 || { cat "$work/notes_after.txt"; fail "the saved Zel could not be read"; }
if ! cmp -s "$work/notes_before.txt" "$work/notes_after.txt"; then
    diff "$work/notes_before.txt" "$work/notes_after.txt" || true
    fail "after Ctrl+Z the saved Zel does not hold the original notes"
fi
echo "passed"
