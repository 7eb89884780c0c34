#!/bin/sh
# zelt under Xvfb scrolled to the end of a three-minute document: the last
# bar stands at the note area's right edge, and still does after the window
# grows 400 pixels (no empty band after the end).
# Usage: scroll_end_xvfb_test.sh <zelt> <view_long_document> [artifact folder]
set -eu
zelt=$1
maker=$2
artifacts=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home

"$maker" "$work" 2> "$work/maker.log" || { cat "$work/maker.log"; fail "no analysed document"; }
[ -f "$work/long.zel" ] || fail "the analysis wrote no long.zel"

check="$(dirname "$0")/scroll_end_check.py"
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" sh -c '
    "$1" "$2/long.zel" 2> "$2/zelt.log" &
    pid=$!
    . "$3"
    wait_for Zelt || true
    main=$(window_of Zelt)
    [ -n "$main" ] || { kill -TERM $pid; exit 0; }
    xdotool getwindowname "$main" > "$2/title.txt"
    xdotool windowsize "$main" 1400 900
    sleep 10
    xdotool mousemove --window "$main" 600 450
    # Each notch moves the view a step further right; far more than the document.
    xdotool click --repeat 900 --delay 25 4
    sleep 3
    timeout 20 import -window "$main" "$2/end.png" < /dev/null || true
    xdotool windowsize "$main" 1800 900
    sleep 4
    timeout 20 import -window "$main" "$2/wider.png" < /dev/null || true
    kill -TERM $pid
    wait $pid || true
' sh "$zelt" "$work" "$(dirname "$0")/../app/shown_windows.sh"
[ -f "$work/end.png" ] || fail "no window named Zelt appeared"
grep -q "^Zelt" "$work/title.txt" || fail "the window title reads $(cat "$work/title.txt")"
if [ -n "$artifacts" ]; then
    mkdir -p "$artifacts"
    cp "$work/end.png" "$artifacts/scroll_end.png"
    [ -f "$work/wider.png" ] && cp "$work/wider.png" "$artifacts/scroll_end_wider.png"
fi
convert "$work/end.png" "$work/end.ppm"
python3 "$check" "$work/end.ppm" || fail "scrolled to the end, the view leaves an empty band (scroll_end.png)"
[ -f "$work/wider.png" ] || fail "no screenshot after the resize"
convert "$work/wider.png" "$work/wider.ppm"
python3 "$check" "$work/wider.ppm" || fail "after the resize the view leaves an empty band (scroll_end_wider.png)"
