#!/bin/sh
# A ZelScript "Up A Semitone" restarted by zelt under Xvfb on a Zel of three
# 1 s tones of 8 harmonics (440, 554.37, 660 Hz): it exports the Zel as
# 16-bit WAV, moves the first and the third tone's notes up a semitone and
# 6 dB down through vantrel.Note, and exports again. Checked: 466.16 and
# 699.25 Hz within a cent, 6.0 dB below their level before within 0.1 dB,
# the middle tone unchanged; then Ctrl+Z in the window and the close leave
# the Zel's saved notes as they were.
# Usage: note_script_e2e_test.sh <zelt> <scripting_note_script_e2e>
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
read before after chosen < "$work/done.txt"
[ "$before" = 0 ] && [ "$after" = 0 ] || fail "exports answered $before and $after"
[ "$chosen" = 2 ] || fail "the script found $chosen of the two tones: $(cat "$work/done.txt")"

PYTHONPATH="$(dirname "$0")" python3 - "$work" <<'PY' || fail "the edited tones do not sound as expected"
import math, sys
from wave_measure import level, magnitude, peak, samples
work = sys.argv[1]

rate, before = samples(work + "/before.wav")
_, after = samples(work + "/after.wav")
tones = [(0.1, 440.0, 466.16), (1.3, 554.37, 554.37), (2.5, 660.0, 699.25)]
for start, old, new in tones:
    a, b = int((start + 0.3) * rate), int((start + 0.7) * rate)
    f0 = peak(before[a:b], rate, old)
    f1 = peak(after[a:b], rate, new)
    drop = level(after[a:b]) - level(before[a:b])
    print("tone %.2f Hz -> %.3f Hz (%.2f cents from %.2f), level %+.3f dB" % (f0, f1, 1200 * math.log2(f1 / new), new, drop))
    assert abs(1200 * math.log2(f1 / new)) < 1.0, "%.3f Hz, not %.2f" % (f1, new)
    if old == new:
        assert abs(drop) < 0.1, "the middle tone changed by %.3f dB" % drop
    else:
        assert abs(drop + 6.0) < 0.1, "level changed by %.3f dB" % drop
PY

"$maker" check "$work" > "$work/notes_after.txt" 2>&1 || { cat "$work/notes_after.txt"; fail "the saved Zel could not be read"; }
if ! cmp -s "$work/notes_before.txt" "$work/notes_after.txt"; then
    diff "$work/notes_before.txt" "$work/notes_after.txt" || true
    fail "after Ctrl+Z the saved Zel does not hold the original notes"
fi
echo "passed"
