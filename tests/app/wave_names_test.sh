#!/bin/sh
# A wave whose name holds dots, accents and CJK characters, "Song.v2 é 漢.wav",
# becomes a Zel named "Song.v2 é 漢" whose .zel lies in the Zels folder, and
# zelt starts again on that .zel and ends cleanly. The separation question is
# answered as in wave_to_zel_test.sh. Usage: wave_names_test.sh <zelt>
set -eu
zelt=$1
shots=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/separation_test_home.sh"
use_test_home
# Two seconds of A4, mono, 16 bits.
make_a4_wave "$work/Song.v2 é 漢.wav" 2 1
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    . "$3"
    "$1" "$2/Song.v2 é 漢.wav" 2> "$2/zelt.log" &
    pid=$!
    wait_for "Set Zeller Options..." 1200 || true
    sleep 0.5
    # By its id: import waits for a click when a name is not found.
    box=$(window_of "Set Zeller Options...")
    if [ -n "$box" ]; then
        touch "$2/question.png"
        xdotool windowfocus --sync "$box" key --window "$box" Up Return 2> /dev/null || true
    fi
    tries=0
    until [ -n "$(find "$2/home" -name "Song.v2 é 漢.zel.unedited" 2> /dev/null)" ]; do
        tries=$((tries + 1))
        if [ $tries -ge 1800 ]; then break; fi
        sleep 0.1
    done
    sleep 0.5
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    echo $status > "$2/status"
' sh "$zelt" "$work" "$(dirname "$0")/shown_windows.sh"

[ -f "$work/question.png" ] || fail "the question of what the recording holds did not appear"
document=$(find "$work/home" -name "Song.v2 é 漢.zel" | head -n 1)
[ -n "$document" ] || fail "no Zel document \"Song.v2 é 漢.zel\" was made"
case "$document" in
    */Zels/*) ;;
    *) fail "the Zel document lies outside the Zels folder: $document" ;;
esac
[ "$(cat "$work/status")" = 0 ] || fail "zelt ended with $(cat "$work/status") after SIGTERM"
# Started again on the document: it opens and zelt ends cleanly.
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    . "$4"
    "$1" "$2" 2> "$3/reopen.log" &
    pid=$!
    wait_for Zelt 1200 || true
    sleep 2
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    echo $status > "$3/status"
' sh "$zelt" "$document" "$work" "$(dirname "$0")/shown_windows.sh"
[ "$(cat "$work/status")" = 0 ] || fail "zelt ended with $(cat "$work/status") after reopening the Zel"
[ -f "$document" ] || fail "the Zel document is gone after reopening"
echo "Song.v2 é 漢.wav became $(basename "$document")"
