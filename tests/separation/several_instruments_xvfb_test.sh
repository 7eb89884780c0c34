#!/bin/sh
# Several instruments in zelt under Xvfb as a user gets them: "zelt mix.wav"
# with a rendered mix of drums, bass and electric piano; the options dialog's
# multiple page (voice, drums, bass, other) is accepted with Enter; the stem
# pre-separation runs in the interpreter, its stems become cuts whose
# progress shows, and the cuts merge into one Zel whose layers are shown.
# With several_instruments_scores named, the merged Zel's notes are scored
# against the three instruments analysed alone (within 15 points).
# Usage: several_instruments_xvfb_test.sh <zelt> [artifact folder] [several_instruments_scores]
set -eu
zelt=$1
artifacts=${2:-}
scores=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home
export SDL_AUDIODRIVER=dummy

/usr/bin/python3 "$(dirname "$0")/render_stem_mix.py" "$work" > /dev/null || fail "the mix could not be rendered"
zels="$work/home/Documents/Zelt/Zels"
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    work=$1
    . "$4"
    zels=$3
    "$2" "$work/mix.wav" 2> "$work/zelt.log" &
    pid=$!
    # The options dialog can take long to show on a loaded machine.
    if wait_for "Set Zeller Options..." 1200; then
        sleep 0.5
        box=$(window_of "Set Zeller Options...")
        xdotool windowfocus --sync "$box" key --window "$box" Return 2> /dev/null || xdotool key Return
    fi
    # The cuts of the stems appear with their progress, then the merged Zel:
    # the progress is taken once the stems are made and the cuts queued.
    log="$work/home/share/Vantrelix/Vantrelix Shared/preseparation.log"
    tries=0
    while [ $tries -lt 180 ]; do
        tries=$((tries + 1))
        sleep 1
        # On a disk with less than 15 GB free the program asks whether to go on: yes.
        if [ -n "$(window_of "Message from Zelt")" ]; then
            xdotool search --name "^Message from Zelt\$" windowfocus --sync key Return 2> /dev/null || xdotool key Return
        fi
        if [ ! -f "$work/progress.png" ] && grep -q "done in" "$log" 2> /dev/null; then
            import -window root "$work/progress.png" < /dev/null 2> /dev/null
        fi
        if [ -f "$zels/mix.zel" ] && ! ls "$zels" | grep -q "_"; then
            break
        fi
    done
    sleep 4
    import -window root "$work/merged.png" < /dev/null 2> /dev/null
    kill -TERM $pid 2> /dev/null || true
    wait $pid || true
' sh "$work" "$zelt" "$zels" "$(dirname "$0")/../app/shown_windows.sh"
keep_screenshots "$artifacts"
[ -f "$zels/mix.zel" ] || fail "no merged Zel"
ls "$zels" | grep -q "_" && fail "cut documents were left: $(ls "$zels")"
grep -q "done in" "$work/home/share/Vantrelix/Vantrelix Shared/preseparation.log" ||
    fail "the pre-separation did not finish"
echo "merged: $(ls -l "$zels/mix.zel")"
if [ -n "$scores" ]; then
    "$scores" "$work" "$zels/mix.zel" || fail "the merged Zel's notes fell short of the instruments alone"
fi
