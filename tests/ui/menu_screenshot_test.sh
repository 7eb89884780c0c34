#!/bin/sh
# The menu bar used as a user would, under Xvfb: a Zel of generated music
# opens; a click on "File" opens its drop-down, moving onto "Edit" opens Edit
# without a click, a click on "Select All Pitched" selects the notes, and a
# right click on a note opens the note-view menu; "Audio" selects the
# Transfer Harmonics tool. Screenshots are kept.
# Usage: menu_screenshot_test.sh <zelt> <view_analysed_document> [artifact folder]
set -eu
zelt=$1
maker=$2
artifacts=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home

"$maker" "$work" > "$work/expected.txt" 2> "$work/maker.log" || { cat "$work/maker.log"; fail "no analysed document"; }
[ -f "$work/song.zel" ] || fail "the analysis wrote no song.zel"

xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    work=$2
    check=$3
    . "$4"
    "$1" "$work/song.zel" 2> "$work/zelt.log" &
    pid=$!
    wait_for Zelt 600 || true
    shot() { import -window root "$work/$1.png" < /dev/null 2> /dev/null && convert "$work/$1.png" "$work/$1.ppm"; }
    # The shot taken again until its check holds (at most 20 times, 0.5 s
    # apart): a loaded machine makes the menus slower, not wrong.
    shot_until() {
        tries=0
        shot "$1"
        until python3 "$check" step "$1" "$work" "$X" "$Y" > /dev/null 2>&1; do
            tries=$((tries + 1))
            if [ $tries -ge 20 ]; then break; fi
            sleep 0.5
            shot "$1"
        done
    }
    # The document opens from the queue after start-up: wait for its notes.
    sleep 8
    eval $(xdotool search --name "^Zelt$" getwindowgeometry --shell | head -5)
    echo "$X $Y" > "$work/origin.txt"
    xdotool mousemove $((X + 400)) $((Y + 600)); sleep 1
    shot before
    # The menu bar spans the editor area, right of the left panel column (240 px).
    xdotool mousemove $((X + 240 + 30)) $((Y + 45)); sleep 0.5
    xdotool click 1; sleep 1
    shot_until file
    xdotool mousemove $((X + 240 + 80)) $((Y + 45)); sleep 1
    shot_until edit
    # "Select All Pitched", the 14th row of Edit (11 rows of 26 and 2 separators of 10 above).
    xdotool mousemove $((X + 240 + 150)) $((Y + 57 + 8 + 26 * 11 + 10 * 2 + 13)); sleep 0.7
    xdotool click 1; sleep 1.5
    shot_until selected
    xdotool mousemove $((X + 600)) $((Y + 225)); sleep 0.5
    xdotool click 3; sleep 1
    shot_until context
    # Leave the note menu; pick the Transfer Harmonics tool from "Audio" (its
    # 8th row: 7 rows of 26 and 6 separators of 10 above) and open Audio again.
    xdotool key Escape; sleep 0.5
    xdotool mousemove $((X + 240 + 160)) $((Y + 45)); sleep 0.5
    xdotool click 1; sleep 1
    shot_until audio
    xdotool mousemove $((X + 240 + 220)) $((Y + 57 + 8 + 26 * 7 + 10 * 6 + 13)); sleep 0.7
    xdotool click 1; sleep 1
    xdotool mousemove $((X + 240 + 160)) $((Y + 45)); sleep 0.5
    xdotool click 1; sleep 1
    shot_until transfer
    # "Choose Higher", the next row, keeps the menu open.
    xdotool mousemove $((X + 240 + 220)) $((Y + 57 + 8 + 26 * 8 + 10 * 6 + 13)); sleep 0.7
    xdotool click 1; sleep 1.5
    shot_until chosen
    kill -TERM $pid
    wait $pid || true
' sh "$zelt" "$work" "$(dirname "$0")/menu_screenshot_check.py" "$(dirname "$0")/../app/shown_windows.sh"
[ -f "$work/chosen.ppm" ] || fail "the screenshots were not taken"
if [ -n "$artifacts" ]; then
    mkdir -p "$artifacts"
    for name in before file edit selected context audio transfer chosen; do
        cp "$work/$name.png" "$artifacts/menu_$name.png"
    done
fi
read -r x y < "$work/origin.txt"
python3 "$(dirname "$0")/menu_screenshot_check.py" "$work" "$x" "$y" ||
    fail "the screenshots do not show the menus at work (kept as menu_*.png)"
