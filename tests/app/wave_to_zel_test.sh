#!/bin/sh
# "zelt song.wav" under Xvfb as a user sees it: the question of what the
# recording holds appears, drawn by the program: the Up arrow chooses "Single
# Instrument / SFX" (its first kind, Voice, checked) and Enter
# accepts it, a zeller worker separates the wave and the Zel's document and
# its unedited copy appear; SIGTERM then closes zelt with 0 and the job file
# holds no job. Usage: wave_to_zel_test.sh <zelt> [screenshot folder]
set -eu
zelt=$1
shots=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/separation_test_home.sh"
use_test_home
# Two seconds of A4, mono, 16 bits.
make_a4_wave "$work/song.wav" 2 1
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    . "$3"
    "$1" "$2/song.wav" 2> "$2/zelt.log" &
    pid=$!
    wait_for "Set Zeller Options..." 1200 || true
    sleep 0.5
    # By its id: import waits for a click when a name is not found.
    box=$(window_of "Set Zeller Options...")
    if [ -n "$box" ]; then
        timeout 20 import -window "$box" "$2/question.png" < /dev/null 2> /dev/null || true
        xdotool windowfocus --sync "$box" key --window "$box" Up Return 2> /dev/null || true
    fi
    tries=0
    until [ -n "$(find "$2/home" -name "song.zel.unedited" 2> /dev/null)" ]; do
        tries=$((tries + 1))
        if [ $tries -ge 1800 ]; then break; fi
        sleep 0.1
    done
    sleep 0.5
    main=$(window_of Zelt)
    if [ -n "$main" ]; then
        timeout 20 import -window "$main" "$2/zel.png" < /dev/null 2> /dev/null || true
    fi
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    echo $status > "$2/status"
' sh "$zelt" "$work" "$(dirname "$0")/shown_windows.sh"

keep_screenshots "$shots"
[ -f "$work/question.png" ] || fail "the question of what the recording holds did not appear"
document=$(find "$work/home" -name "song.zel" | head -n 1)
[ -n "$document" ] || fail "no Zel document song.zel was made"
[ -f "$document.unedited" ] || fail "the finished Zel has no unedited copy"
[ "$(cat "$work/status")" = 0 ] || fail "zelt ended with $(cat "$work/status") after SIGTERM"
# The job file holds no job: bytes 12..13 (the count) are 0.
jobs=$(find "$work/home" -name ZellerFiles.dat | head -n 1)
count=$(od -An -tu2 -j12 -N2 "$jobs" | tr -d ' ')
[ "$count" = 0 ] || fail "the job file still holds $count jobs"
echo "song.wav became $(basename "$document") ($(wc -c < "$document") bytes)"
