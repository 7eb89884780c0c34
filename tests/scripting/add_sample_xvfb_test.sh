#!/bin/sh
# "Add Sample" as a user meets it, in zelt under Xvfb: the Sound panel is
# opened, its "+" title button runs the tool, xdotool types the path of a
# plucked E3 (rendered by fluidsynth) into its file dialog, the file is
# zelled, and the tool adds its notes to the user's palette "#My Samples#".
# Checked: the palette is saved with one cut "pluck" that has a sound id and
# one sample group, and the Sound panel lists "My Samples" (screenshot).
# Usage: add_sample_xvfb_test.sh <zelt> <scripting_add_sample_e2e> [screenshot folder]
set -eu
zelt=$1
maker=$2
artifacts=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home

"$maker" make "$work" > "$work/maker.log" 2>&1 || { cat "$work/maker.log"; fail "the pluck could not be rendered"; }

xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    . "$3"
    "$1" 2> "$2/zelt.log" &
    pid=$!
    answer() {
        box=$(window_of "Message from Zelt")
        if [ -n "$box" ]; then
            xdotool windowfocus --sync "$box" key --window "$box" Return 2> /dev/null || true
        fi
    }
    tries=0
    until [ -n "$(window_of Zelt)" ]; do
        tries=$((tries + 1))
        if [ $tries -ge 600 ]; then break; fi
        answer
        sleep 0.1
    done
    for i in $(seq 1 30); do answer; sleep 0.1; done
    # The Sound panel title opens the panel; its "+" button is "Add Sample".
    xdotool mousemove 1400 181 click 1
    sleep 2
    xdotool mousemove 1519 181 click 1
    tries=0
    dialog=
    until [ -n "$dialog" ] || [ $tries -ge 200 ]; do
        dialog=$(window_of "Add Sample")
        tries=$((tries + 1))
        sleep 0.1
    done
    if [ -n "$dialog" ]; then
        xdotool windowfocus --sync "$dialog" 2> /dev/null || true
        sleep 0.5
        xdotool type --delay 20 "$2/pluck.wav"
        sleep 0.3
        xdotool key Return
    fi
    tries=0
    until [ -n "$(find "$2/home" -name "#My Samples#.zel" 2> /dev/null)" ]; do
        tries=$((tries + 1))
        if [ $tries -ge 1800 ]; then break; fi
        answer
        sleep 0.1
    done
    sleep 2
    main=$(window_of Zelt)
    if [ -n "$main" ]; then
        timeout 20 import -window "$main" "$2/sounds.png" < /dev/null 2> /dev/null || true
    fi
    kill -TERM $pid
    wait $pid || true
' sh "$zelt" "$work" "$(dirname "$0")/../app/shown_windows.sh"

keep_screenshots "$artifacts"
palette=$(find "$work/home" -name "#My Samples#.zel" | head -n 1)
[ -n "$palette" ] || fail "no user palette #My Samples#.zel was saved"
"$maker" check "$palette" > "$work/cuts.txt" 2>&1 || { cat "$work/cuts.txt"; fail "the palette could not be read"; }
read name sound groups extra < "$work/cuts.txt" || true
[ "$name" = pluck ] || fail "the palette's cut: $(cat "$work/cuts.txt")"
[ "$sound" != 0 ] || fail "the cut has no sound id"
[ "$groups" = 1 ] || fail "the cut holds $groups sample groups"
[ "$(wc -l < "$work/cuts.txt")" = 1 ] || fail "the palette holds more than one cut: $(cat "$work/cuts.txt")"
[ -f "$work/sounds.png" ] || fail "no screenshot of the window"
echo "pluck.wav became the sound $sound of #My Samples#"
