#!/bin/sh
# Rendering a note's effects into notes in zelt under Xvfb as a user does it,
# on a Zel the test tool writes (view_note_edits_document --delay) whose
# 440 Hz tone carries a Delay with 3 echoes a second apart, drawn as thin
# bars in its row: click the tone, Alt+R: the echoes become notes of full
# height at the echo times; Ctrl+Z, and a click on empty space to clear the
# selection: thin bars again.
# Usage: render_effects_xvfb_test.sh <zelt> <view_note_edits_document> [artifact folder]
set -eu
zelt=$1
maker=$2
artifacts=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home
export SDL_AUDIODRIVER=dummy

"$maker" --delay "$work" > /dev/null 2> "$work/maker.log" || { cat "$work/maker.log"; fail "no document"; }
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
    xdotool mousemove $(centre start 1); sleep 0.4; xdotool click 1; sleep 0.4
    xdotool key alt+r
    shot rendered
    xdotool key ctrl+z
    set -- $(awk "NR == 1 { print int(\$1 + (\$3 - \$1) / 2), 800 }" "$work/start.boxes")
    xdotool mousemove $1 $2; sleep 0.4; xdotool click 1; sleep 0.4
    shot undone
    kill -TERM $pid 2> /dev/null || true
    wait $pid || true
' sh "$work" "$zelt" "$boxes"
keep_screenshots "$artifacts"
# Boxes in the tone's row, left to right: the tone and its echoes a second
# apart (the 660 Hz tone starts a second after it too, in a higher row).
python3 - "$work/start.boxes" "$work/rendered.boxes" "$work/undone.boxes" << 'PY' || fail "Alt+R did not turn the echoes into notes, or Ctrl+Z did not undo it"
import sys
start, rendered, undone = ([list(map(int, l.split())) for l in open(p)] for p in sys.argv[1:4])
tone = start[0]
second = min(b[0] for b in start if b[1] < tone[1]) - tone[0]
full = tone[3] - tone[1]
def echoes(boxes):
    row = sorted(b for b in boxes if abs((b[1] + b[3]) / 2 - (tone[1] + tone[3]) / 2) < 6)
    assert len(row) == 4, (boxes, row)
    for k in range(1, 4):
        assert abs(row[k][0] - tone[0] - k * second) < second / 8, (k, row, second)
    return [b[3] - b[1] for b in row[1:]]
assert all(h < full * 0.7 for h in echoes(start)), start
assert all(h >= full * 0.9 for h in echoes(rendered)), rendered
assert all(h < full * 0.7 for h in echoes(undone)), undone
PY
echo "rendering effects into notes under Xvfb: ok"
