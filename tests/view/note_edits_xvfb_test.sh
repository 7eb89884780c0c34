#!/bin/sh
# Note edits in zelt under Xvfb as a user makes them, on a Zel the test tool
# writes (view_note_edits_document): click the 440 Hz note, Ctrl+click the
# 660 Hz one, Ctrl+C, click empty space later, Ctrl+V: both notes appear at
# the cursor; Ctrl+Z: gone; Ctrl+V again; the 330 Hz tone selected and split
# at the loop start (Ctrl+Shift+J), its halves clicked and Ctrl+clicked and
# joined (Ctrl+J); zelt closed, which saves the modified Zel. The saved Zel
# must hold the pasted notes at the cursor and one joined note over the
# tone's span whose seam is as smooth as an unsplit note's.
# Usage: note_edits_xvfb_test.sh <zelt> <view_note_edits_document> [artifact folder]
set -eu
zelt=$1
maker=$2
artifacts=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home
export SDL_AUDIODRIVER=dummy

# The screenshots kept as well.
"$maker" "$work" > "$work/expected.txt" 2> "$work/maker.log" || { cat "$work/maker.log"; fail "no document"; }
boxes="$(dirname "$0")/note_edits_boxes.py"
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" sh -c '
    work=$1
    boxes=$3
    "$2" "$work/edits.zel" 2> "$work/zelt.log" &
    pid=$!
    shot() {
        # A paste plays the pasted notes: the view is looked at once they end.
        sleep 3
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
    # Ctrl held as a hand holds it: the selection reads the live state of the
    # key when the click is handled, which a slow run can reach after a
    # release sent at once.
    ctrlclick() {
        xdotool mousemove $1 $2; sleep 0.4
        xdotool keydown ctrl; sleep 0.2; xdotool click 1; sleep 1; xdotool keyup ctrl; sleep 0.4
    }
    click $(centre start 1)
    ctrlclick $(centre start 2)
    xdotool key ctrl+c
    # Empty space later: the cursor at 7.3 s (the 440 Hz note starts at 1 s,
    # the 660 Hz one at 2 s), low down; the pasted notes end before the
    # Zel does, so the view keeps them in sight beside the side panels.
    set -- $(awk "NR == 1 { a = \$1 } NR == 2 { b = \$1 } END { print int(a + 6.3 * (b - a)), 800, (b - a) }" "$work/start.boxes")
    echo "$1 $3" > "$work/cursor.txt"
    click $1 $2
    xdotool key ctrl+v
    shot pasted
    xdotool key ctrl+z
    shot undone
    xdotool key ctrl+v
    shot again
    click $(centre start 3)
    xdotool key ctrl+shift+j
    shot split
    set -- $(awk "NR == 3 { print \$1 + 20, int((\$2 + \$4) / 2), \$3 - 20 }" "$work/start.boxes")
    click $1 $2
    ctrlclick $3 $2
    xdotool key ctrl+j
    shot joined
    # The close button at the top right of the window, as a user closes it.
    eval "$(xdotool getwindowgeometry --shell "$main")"
    click $((X + WIDTH - 24)) $((Y + 12))
    tries=0
    while kill -0 $pid 2> /dev/null && [ $tries -lt 100 ]; do tries=$((tries + 1)); sleep 0.2; done
    kill -TERM $pid 2> /dev/null || true
    wait $pid || true
' sh "$work" "$zelt" "$boxes"
keep_screenshots "$artifacts"
[ "$(wc -l < "$work/start.boxes")" -eq 3 ] || fail "the three tones are not shown"
[ "$(wc -l < "$work/pasted.boxes")" -eq 5 ] || fail "Ctrl+V did not show both notes"
[ "$(wc -l < "$work/undone.boxes")" -eq 3 ] || fail "Ctrl+Z did not remove the pasted notes"
[ "$(wc -l < "$work/again.boxes")" -eq 5 ] || fail "the second Ctrl+V did not show both notes"
# The pasted boxes start at the cursor (within a quarter second of it).
awk -v c="$(cut -d" " -f1 "$work/cursor.txt")" -v s="$(cut -d" " -f2 "$work/cursor.txt")" '
    NR == 4 && ($1 - c > s / 4 || c - $1 > s / 4) { bad = 1 } END { exit bad }' "$work/pasted.boxes" ||
    fail "the pasted notes are not at the cursor"
"$maker" --print "$work/edits.zel" > "$work/saved.txt" || fail "the saved Zel cannot be read"
cat "$work/saved.txt"
python3 - "$work/saved.txt" "$work/start.boxes" "$work/cursor.txt" << 'PY' || fail "the saved Zel does not hold the edits"
import sys
notes, seams = [], {}
for line in open(sys.argv[1]):
    f = line.split()
    if f[0] == "note":
        notes.append((float(f[1]), float(f[2]), float(f[3])))
    elif f[0] == "seam":
        seams[int(f[1])] = (float(f[2]), float(f[3]))
boxes = [list(map(int, l.split())) for l in open(sys.argv[2])]
cursor, second = map(float, open(sys.argv[3]).read().split())
x_to_t = lambda x: 1.0 + (x - boxes[0][0]) / second
assert len(notes) == 5, notes
joined = [i for i, n in enumerate(notes) if abs(n[2] - 330) < 5]
assert len(joined) == 1 and notes[joined[0]][0] < 5.05 and notes[joined[0]][1] > 6.95, notes
pasted = [n for n in notes if n[0] > 7.1]
assert len(pasted) == 2 and abs(pasted[0][0] - x_to_t(cursor)) < 0.3, (pasted, x_to_t(cursor))
assert abs(pasted[1][0] - pasted[0][0] - 1.0) < 0.02, pasted
worst = max(seams[i][1] for i in seams if i != joined[0])
assert seams[joined[0]][1] <= worst * 1.5 + 0.01, seams
assert seams[joined[0]][0] < 0.05, seams
PY
echo "note edits under Xvfb: ok"
