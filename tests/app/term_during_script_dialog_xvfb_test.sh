#!/bin/sh
# SIGTERM (the session's end) while a tool script's dialog holds the window:
# the Sound panel's import button opens the script's folder chooser, which
# runs inside the script on the main thread; zelt still ends, and soon.
# Usage: term_during_script_dialog_xvfb_test.sh <zelt>
set -eu
zelt=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/separation_test_home.sh"
use_test_home
export SDL_AUDIODRIVER=dummy

xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    work=$2
    . "$3"
    "$1" 2> "$work/zelt.log" &
    pid=$!
    wait_for Zelt; sleep 2
    xdotool mousemove 1390 181 click 1; sleep 1.5
    xdotool mousemove 1568 181 click 1
    if wait_for "Choose a VST 3 instrument (.vst3)"; then
        echo yes > "$work/chooser_shown"
        sleep 1
        kill -TERM $pid
        # The end saves and stops the interpreter: generous for a loaded machine.
        tries=0
        while kill -0 $pid 2> /dev/null && [ $tries -lt 120 ]; do tries=$((tries + 1)); sleep 0.5; done
        if kill -0 $pid 2> /dev/null; then echo yes > "$work/still_running"; fi
    fi
    kill -KILL $pid 2> /dev/null || true
    wait $pid || true
' sh "$zelt" "$work" "$(dirname "$0")/shown_windows.sh"
[ -f "$work/chooser_shown" ] || fail "the import button showed no folder chooser"
[ ! -f "$work/still_running" ] || fail "zelt did not end on SIGTERM while the chooser was open"
echo "zelt ended on SIGTERM with the chooser open"
