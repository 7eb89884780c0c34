#!/bin/sh
# A ZelScript restarted by zelt under Xvfb on a list of two Zels (the second
# holds one 440 Hz note): the script writes the names of the listed Zels,
# makes the second current through the view, sets the view's contrast to 8
# and exports that Zel as a copy and as 16-bit WAV. Checked: the names in
# order; the window shows the second Zel (screenshot) and the list file
# names it current after exit; the contrast reads back 8; the copy reads
# back with the Zel's notes; the wave is 440 Hz within a cent over the
# note's length.
# Usage: zel_script_e2e_test.sh <zelt> <scripting_zel_script_e2e> [screenshot folder]
set -eu
zelt=$1
maker=$2
shots=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
. "$(dirname "$0")/script_e2e_steps.sh"
use_test_home

"$maker" make "$work" > "$work/maker.log" 2>&1 || { cat "$work/maker.log"; fail "the Zels could not be made"; }

run_script_in_zelt "$zelt" shot

if [ -n "$shots" ]; then
    mkdir -p "$shots"
    cp "$work/shot.png" "$shots/zel_script.png" 2> /dev/null || true
fi
[ -f "$work/done.txt" ] || fail "the script did not run to its end"
[ "$(cat "$work/names.txt")" = "$(printf 'First\nSecond')" ] || fail "names: $(cat "$work/names.txt")"
read copied rendered contrast < "$work/done.txt"
[ "$copied" = 0 ] && [ "$rendered" = 0 ] || fail "exports answered $copied and $rendered"
[ "$contrast" = "8.0" ] || fail "the contrast reads $contrast"
"$maker" check "$work" > "$work/notes.txt" 2>&1 || { cat "$work/notes.txt"; fail "the copy does not hold the Zel's notes"; }

python3 - "$work" <<'PY' || fail "the list, the window or the wave is not as the script left them"
import math, struct, sys, wave
work = sys.argv[1]
import glob
lists = glob.glob(work + "/home/**/ZelList.zellist", recursive=True)
assert lists, "no list file"
with open(lists[0], "rb") as f:
    head = f.read(12)
current = struct.unpack("<i", head[8:12])[0]
assert current == 1, "current row after exit: %d" % current
# The note's span from the copy.
_, count, start, end = open(work + "/notes.txt").read().split()
start, end = float(start), float(end)
with wave.open(work + "/tone.wav") as w:
    rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
    frames = w.readframes(w.getnframes())
assert width == 2, "sample width %d" % width
samples = struct.unpack("<%dh" % (len(frames) // 2), frames)[::channels]
# The middle of the note, away from its edges.
a, b = int((start + 0.1) * rate), int((end - 0.1) * rate)
part = samples[a:b]
assert len(part) > rate // 4, "the note is too short in the wave: %d samples" % len(part)
# Frequency from the crossings of zero, interpolated.
crossings = []
for i in range(1, len(part)):
    if part[i - 1] < 0 <= part[i]:
        crossings.append(i - 1 + part[i - 1] / (part[i - 1] - part[i]))
assert len(crossings) > 10, "no tone in the wave"
hz = (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])
cents = 1200 * math.log2(hz / 440.0)
print("tone %.3f Hz (%.2f cents)" % (hz, cents))
assert abs(cents) < 1.0, "the wave is %.3f Hz" % hz
PY
[ -f "$work/shot.png" ] || fail "no window named Zelt appeared"
convert "$work/shot.png" "$work/shot.ppm" || fail "the screenshot could not be read"
# The second Zel's one note: a band of note colour in the note area, one
# note high (the first Zel, quiet noise, has no such note).
python3 - "$work/shot.ppm" <<'PY' || fail "the window does not show the second Zel (kept as zel_script.png)"
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
width, height = int(parts[1]), int(parts[2])
pixels = parts[4]
rows = []
for y in range(height // 10, height * 9 // 10):
    count = 0
    for x in range(width // 20, width * 19 // 20):
        r, g, b = pixels[3 * (y * width + x):3 * (y * width + x) + 3]
        # Note colours; the side panels' and the loop band's blues are not.
        if max(r, g, b) - min(r, g, b) > 80 and b < max(r, g):
            count += 1
    if count > 0:
        rows.append((y, count))
assert rows, "no note drawn"
span = rows[-1][0] - rows[0][0] + 1
print("note rows %d..%d, %d pixels wide at most" % (rows[0][0], rows[-1][0], max(c for _, c in rows)))
assert span <= 40, "coloured rows span %d pixels: more than one note" % span
assert max(c for _, c in rows) >= 50, "the note is too short"
PY
echo "passed"
