#!/bin/sh
# A ZelScript "Flute Trumpet" restarted by zelt under Xvfb on a Zel of a
# flute A4 and a trumpet C5 rendered by fluidsynth: it mixes the flute's
# timbre into the trumpet (SliceRange.mix_in, mix 9, this_volume -200 dB).
# Checked on the exported waves: the trumpet's harmonics 1-6 take the flute's
# levels in the document relative to the first within 1 dB (measured: within
# 0.8 dB), and the rendered flute's within 2.5 dB (measured: within 2.1 dB,
# from up to 16 dB away before): the flute's own render strays up to 1.6 dB
# from its document levels, where the trumpet, which does not take the
# flute's frequencies and phases, does not; its pitch stays within a cent,
# its length is kept; then Ctrl+Z in the window and the close leave the
# Zel's saved notes as they were.
# Usage: timbre_script_e2e_test.sh <zelt> <scripting_timbre_script_e2e>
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

[ -f "$work/done.txt" ] || { cat "$work/zelt.log" | tail -20; fail "the script did not run to its end"; }
read before after flute_start flute_end trumpet_start trumpet_end length < "$work/done.txt"
[ "$before" = 0 ] && [ "$after" = 0 ] || fail "exports answered $before and $after"

offset=$(python3 -c "import sys; print((float(sys.argv[2]) - float(sys.argv[1])) / 2)" "$trumpet_start" "$trumpet_end")
"$maker" levels "$work" "$offset" > "$work/levels.txt" 2>&1 || { cat "$work/levels.txt"; fail "the flute's levels could not be read"; }

PYTHONPATH="$(dirname "$0")" python3 - "$work" "$flute_start" "$flute_end" "$trumpet_start" "$trumpet_end" "$length" <<'PY' || fail "the trumpet does not sound like the flute"
import math, sys
from wave_measure import level, magnitude, peak, samples
work = sys.argv[1]
fs, fe, ts, te, length = map(float, sys.argv[2:7])
rate, before = samples(work + "/before.wav")
_, after = samples(work + "/after.wav")
assert abs((te - ts) - length) < 0.011, "the trumpet's length changed from %.3f to %.3f s" % (length, te - ts)
def part(wave, start, offset):
    middle = start + offset
    return wave[int((middle - 0.7) * rate):int((middle + 0.7) * rate)]
def band_level(p, hz):
    # Power within 3 % of hz summed at half-bin steps over 2048-sample
    # windows, so that a vibrato does not hide a harmonic.
    step = rate / 2048.0 / 2
    count = max(1, int(hz * 0.03 / step))
    total = 0.0
    for a in range(0, len(p) - 2048 + 1, 2048):
        w = p[a:a + 2048]
        total += sum(magnitude(w, rate, hz + k * step) ** 2 for k in range(-count, count + 1))
    return 10 * math.log10(max(total, 1e-18))
def profile(p, f0):
    levels = [band_level(p, k * f0) for k in range(1, 7)]
    return [x - levels[0] for x in levels]
# The trumpet's frames took the flute's frame for frame: the same offset
# from each note's start is compared.
offset = (te - ts) / 2
flute = part(before, fs, offset)
trumpet_before = part(before, ts, offset)
trumpet_after = part(after, ts, offset)
f_flute = peak(flute, rate, 440.0)
f_before = peak(trumpet_before, rate, 523.25)
f_after = peak(trumpet_after, rate, f_before)
cents = 1200 * math.log2(f_after / f_before)
print("trumpet %.3f Hz -> %.3f Hz (%.2f cents)" % (f_before, f_after, cents))
assert abs(cents) < 1.0, "the trumpet moved by %.2f cents" % cents
want = profile(flute, f_flute)
old = profile(trumpet_before, f_before)
got = profile(trumpet_after, f_after)
for k in range(6):
    print("harmonic %d: flute %+.2f dB, trumpet before %+.2f dB, after %+.2f dB" % (k + 1, want[k], old[k], got[k]))
document = [float(x) for x in open(work + "/levels.txt").read().split()]
for k in range(6):
    print("harmonic %d: flute's document level %+.2f dB" % (k + 1, document[k]))
for k in range(1, 6):
    assert abs(got[k] - document[k]) < 1.0, "harmonic %d at %+.2f dB, the flute's document level %+.2f dB" % (
        k + 1, got[k], document[k])
    assert abs(got[k] - want[k]) < 2.5, "harmonic %d at %+.2f dB, the flute's at %+.2f dB" % (k + 1, got[k], want[k])
PY

"$maker" check "$work" > "$work/notes_after.txt" 2>&1 || { cat "$work/notes_after.txt"; fail "the saved Zel could not be read"; }
if ! cmp -s "$work/notes_before.txt" "$work/notes_after.txt"; then
    diff "$work/notes_before.txt" "$work/notes_after.txt" || true
    fail "after Ctrl+Z the saved Zel does not hold the original notes"
fi
echo "passed"
