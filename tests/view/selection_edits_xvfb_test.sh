#!/bin/sh
# Selection edits in zelt under Xvfb as a user makes them, on the Zel of the
# note edit check (view_note_edits_document): click the 440 Hz note, press Up:
# the note is drawn higher; press Right: it moves right along the beat grid;
# Ctrl+Up: an octave more; Ctrl+Z: back a semitone above; its end edge
# dragged a beat right; zelt closed, which saves the Zel. The saved note must
# sound a semitone above the analysed 440 Hz note (within a cent), start
# later than it did, within a beat, and last a beat longer.
# Usage: selection_edits_xvfb_test.sh <zelt> <view_note_edits_document> [artifact folder]
set -eu
zelt=$1
maker=$2
artifacts=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home
export SDL_AUDIODRIVER=dummy

"$maker" "$work" > "$work/expected.txt" 2> "$work/maker.log" || { cat "$work/maker.log"; fail "no document"; }
"$maker" --print "$work/edits.zel" > "$work/before.txt" || fail "the analysed Zel cannot be read"
boxes="$(dirname "$0")/note_edits_boxes.py"
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" sh -c '
    work=$1
    boxes=$3
    "$2" "$work/edits.zel" 2> "$work/zelt.log" &
    pid=$!
    shot() {
        sleep 2
        import -window root "$work/$1.png" < /dev/null 2> /dev/null
        convert "$work/$1.png" "$work/$1.ppm"
        python3 "$boxes" "$work/$1.ppm" > "$work/$1.boxes"
    }
    tries=0
    until [ -s "$work/start.boxes" ] && [ "$(wc -l < "$work/start.boxes")" -ge 3 ]; do
        tries=$((tries + 1))
        if [ $tries -ge 40 ]; then break; fi
        shot start
    done
    main=$(xdotool search --name "^Zelt\$" | head -1)
    xdotool windowfocus "$main" 2> /dev/null || true
    centre() { awk -v n="$2" "NR == n { print int((\$1 + \$3) / 2), int((\$2 + \$4) / 2) }" "$work/$1.boxes"; }
    click() { xdotool mousemove $1 $2; sleep 0.4; xdotool click 1; sleep 0.4; }
    click $(centre start 1)
    xdotool key Up
    shot up
    xdotool key Right
    shot right
    xdotool key ctrl+Up
    shot octave
    xdotool key ctrl+z
    shot undone
    # The end edge dragged one beat (half a second) right.
    set -- $(awk "NR == 1 { print \$3 - 2, int((\$2 + \$4) / 2) }" "$work/undone.boxes")
    xdotool mousemove $1 $2; sleep 0.4
    xdotool mousedown 1; sleep 0.3
    for step in 8 24 40 56 64; do xdotool mousemove $(($1 + step)) $2; sleep 0.2; done
    sleep 0.3; xdotool mouseup 1; sleep 0.4
    shot stretched
    eval "$(xdotool getwindowgeometry --shell "$main")"
    click $((X + WIDTH - 24)) $((Y + 12))
    tries=0
    while kill -0 $pid 2> /dev/null && [ $tries -lt 100 ]; do tries=$((tries + 1)); sleep 0.2; done
    kill -TERM $pid 2> /dev/null || true
    wait $pid || true
' sh "$work" "$zelt" "$boxes"
keep_screenshots "$artifacts"
[ "$(wc -l < "$work/start.boxes")" -eq 3 ] || fail "the three tones are not shown"
cat "$work/start.boxes" "$work/up.boxes" "$work/right.boxes" "$work/octave.boxes" "$work/undone.boxes" "$work/stretched.boxes"
"$maker" --print "$work/edits.zel" > "$work/saved.txt" || fail "the saved Zel cannot be read"
cat "$work/before.txt" "$work/saved.txt" | grep "^note"
python3 - "$work" << 'PY' || fail "the edits are not as expected"
import sys
work = sys.argv[1]
boxes = lambda name: [list(map(int, l.split())) for l in open(f"{work}/{name}.boxes")]
notes = lambda name: [tuple(map(float, l.split()[1:4])) for l in open(f"{work}/{name}.txt") if l.startswith("note")]
start, up, right, octave = boxes("start"), boxes("up"), boxes("right"), boxes("octave")
# Boxes are listed left to right; the edited note is the first.
assert up[0][1] < start[0][1] - 2, (start[0], up[0])          # drawn higher after Up
assert right[0][0] > up[0][0] + 2, (up[0], right[0])          # moved right after Right
assert octave[0][1] < right[0][1] - 20, (right[0], octave[0]) # an octave higher
before = min(notes("before"), key=lambda n: abs(n[2] - 440))
after = [n for n in notes("saved") if abs(n[2] - before[2] * 2 ** (1 / 12)) < 10]
assert len(after) == 1, notes("saved")
import math
cents = 1200 * math.log2(after[0][2] / before[2]) - 100
assert abs(cents) < 1.0, cents
assert 0.0 < after[0][0] - before[0] <= 0.5 + 0.01, (before, after)
# The stretched note ends half a second later (on the grid), keeps its start and its pitch.
length = before[1] - before[0]
assert abs((after[0][1] - after[0][0]) - (length + 0.5)) < 0.03, (before, after)
PY
echo "selection edits under Xvfb: ok"
