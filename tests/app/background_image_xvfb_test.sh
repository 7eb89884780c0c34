#!/bin/sh
# A picture dropped on zelt under Xvfb becomes the background of the current
# Zel: zelt shows a Zel the test tool writes, a red PNG is dropped on its note
# area over the X drag and drop protocol (file_drop_sender), and the note area
# turns red where it was dark; zelt started again on the saved Zel shows the
# picture from the start.
# Usage: background_image_xvfb_test.sh <zelt> <view_note_edits_document> <file_drop_sender>
#        [artifact folder]
set -eu
zelt=$1
maker=$2
dropper=$3
artifacts=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/separation_test_home.sh"
use_test_home
export SDL_AUDIODRIVER=dummy

"$maker" "$work" > /dev/null 2> "$work/maker.log" || { cat "$work/maker.log"; fail "no document"; }
convert -size 64x48 xc:'#ff2020' "$work/picture.png"
# The note area's mean red and blue (per mille) in a screenshot.
levels() {
    convert "$work/$1.png" -crop 600x300+900+500 +repage -format '%[fx:int(mean.r*1000)] %[fx:int(mean.b*1000)]' info:
}
# Inside the X sessions: screenshots are taken until the note area is drawn
# and still (two alike a second apart), or until its red rose by 100 over
# the first screenshot's; a loaded machine draws late.
session_tools='
    shot() { import -window root "$work/$1.png" < /dev/null 2> /dev/null || true; }
    levels() {
        convert "$work/$1.png" -crop 600x300+900+500 +repage -format "%[fx:int(mean.r*1000)] %[fx:int(mean.b*1000)]" info: 2> /dev/null || echo "0 0"
    }
    settled() {
        last=""
        for try in $(seq 1 40); do
            sleep 1
            shot "$1"
            now=$(levels "$1")
            [ "$now" = "$last" ] && [ "$now" != "0 0" ] && return 0
            last=$now
        done
    }
    redder() {
        for try in $(seq 1 40); do
            sleep 1
            shot "$1"
            set -- "$1" "$2" $(levels "$1")
            [ $(($3 - $2)) -ge 100 ] && { sleep 1; shot "$1"; return 0; }
        done
    }
    await_window() {
        tries=0
        until xdotool search --name "^Zelt\$" > /dev/null 2>&1 || [ $tries -ge 200 ]; do
            tries=$((tries + 1))
            sleep 0.3
        done
    }
'
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" sh -c '
    work=$1
    eval "$4"
    "$2" "$work/edits.zel" 2> "$work/zelt.log" &
    pid=$!
    await_window
    settled before
    set -- "$@" $(levels before)
    main=$(xdotool search --name "^Zelt\$" | head -1)
    "$3" "$main" 1100 600 "$work/picture.png" 2> "$work/drop.log" && echo dropped > "$work/dropped"
    redder after "$5"
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    echo $status > "$work/status"
' sh "$work" "$zelt" "$dropper" "$session_tools"

# Opened again, the saved Zel shows its picture from the start.
before_red=$(levels before | cut -d" " -f1)
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" sh -c '
    work=$1
    eval "$3"
    "$2" "$work/edits.zel" 2> "$work/zelt2.log" &
    pid=$!
    await_window
    redder reopened "$4"
    kill -TERM $pid
    wait $pid || true
' sh "$work" "$zelt" "$session_tools" "$before_red"

[ -s "$work/before.png" ] && [ -s "$work/after.png" ] && [ -s "$work/reopened.png" ] || fail "no screenshots"
[ -f "$work/dropped" ] || fail "the drop was not taken: $(cat "$work/drop.log")"
set -- $(levels before) $(levels after) $(levels reopened)
echo "before: red $1 blue $2; after: red $3 blue $4; reopened: red $5 blue $6"
[ $(($3 - $1)) -ge 100 ] || fail "the picture did not show: red $1 -> $3"
[ $(($4 - $2)) -le 30 ] || fail "the note area changed other than red: blue $2 -> $4"
[ $(($5 - $1)) -ge 100 ] || fail "the reopened Zel did not show its picture: red $1 -> $5"
[ "$(cat "$work/status")" = 0 ] || fail "zelt ended with $(cat "$work/status")"
keep_screenshots "$artifacts"
echo "the dropped picture shows behind the notes"
