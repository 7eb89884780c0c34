#!/bin/sh
# zelt under Xvfb showing an analysed document as a user sees it: 60 s of a
# melody over chords and drums is analysed into a Zel with a loop from 2 to
# 8 s (view_analysed_document), zelt opens it, and the window is grabbed.
# The screenshot must show coloured notes whose topmost rows follow the
# melody's known pitches at their times, bar lines a regular distance apart,
# ruler labels above them, and the two loop lines three bars apart.
# Usage: notes_screenshot_test.sh <zelt> <view_analysed_document> [artifact folder]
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

check="$(dirname "$0")/notes_screenshot_check.py"
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" sh -c '
    . "$4"
    "$1" "$2/song.zel" 2> "$2/zelt.log" &
    pid=$!
    wait_for Zelt 600 || true
    main=$(window_of Zelt)
    # The document opens from the queue after start-up, later on a loaded
    # machine: grab until the notes show, within a bound.
    tries=0
    while [ $tries -lt 30 ]; do
        tries=$((tries + 1))
        sleep 2
        timeout 20 import -window "${main:-Zelt}" "$2/shot.png" < /dev/null 2> /dev/null || continue
        convert "$2/shot.png" "$2/shot.ppm" 2> /dev/null || continue
        python3 "$3" "$2/shot.ppm" "$2/expected.txt" > "$2/check.log" 2>&1 && break
    done
    kill -TERM $pid
    wait $pid || true
' sh "$zelt" "$work" "$check" "$(dirname "$0")/../app/shown_windows.sh"
[ -f "$work/shot.png" ] || fail "no window named Zelt appeared"
if [ -n "$artifacts" ]; then
    mkdir -p "$artifacts"
    cp "$work/shot.png" "$artifacts/notes_screenshot.png"
fi
python3 "$check" "$work/shot.ppm" "$work/expected.txt" ||
    fail "the screenshot does not show the analysed document (kept as notes_screenshot.png)"
