#!/bin/sh
# "Import VST Instrument" in zelt under Xvfb as a user meets it: the Sound
# panel's import button runs the tool script, the folder chooser takes our
# test instrument's bundle, the instrument's editor shows inside the
# program's window "Set Instrument and Parameters" in the plug-in's colour,
# keys 48-72 step 12 are imported into the palette "#TestSine#", and the
# script's Close ends the instrument host and its windows.
# Usage: tool_script_xvfb_test.sh <zelt> <test bundle folder> [screenshot folder]
set -eu
zelt=$1
bundles=$2
artifacts=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home
export SDL_AUDIODRIVER=dummy
mkdir -p "$work/TestSine.vst3/Contents/x86_64-linux"
cp "$bundles/Test_sine.vst3/Contents/x86_64-linux/Test_sine.so" "$work/TestSine.vst3/Contents/x86_64-linux/TestSine.so"

xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
    work=$2
    . "$3"
    # Each window found is given a second to settle.
    wait_settled() { wait_for "$1" 300 && sleep 1; }
    "$1" 2> "$work/zelt.log" &
    pid=$!
    wait_settled Zelt; sleep 2
    # The Sound panel, then its third title button (import a VST instrument).
    xdotool mousemove 1390 181 click 1; sleep 1.5
    xdotool mousemove 1568 181 click 1
    if wait_settled "Choose a VST 3 instrument (.vst3)"; then
        chooser=$(window_of "Choose a VST 3 instrument (.vst3)")
        # The chooser starts with its selection field focused: the path, then
        # Return opens the folder and a second Return chooses it. Keys only: a
        # Return lost on a loaded machine is sent again while the chooser stays.
        xdotool windowfocus "$chooser"; sleep 0.3
        xdotool key End; for i in $(seq 1 100); do xdotool key BackSpace; done
        xdotool type --delay 20 "$work/TestSine.vst3"; xdotool key Return; sleep 1
        tries=0
        while [ -n "$(window_of "Choose a VST 3 instrument (.vst3)")" ] && [ $tries -lt 30 ]; do
            tries=$((tries + 1))
            xdotool windowfocus "$chooser" key Return; sleep 1
        done
    fi
    if wait_settled "Set Instrument and Parameters" && wait_settled "Import VST Instrument"; then
        editor=$(window_of "Set Instrument and Parameters")
        xwininfo -children -id "$editor" | grep -c "^ *0x" > "$work/view_children" || true
        timeout 20 import -window root "$work/editor.png" < /dev/null 2> /dev/null || true
        xwininfo -id "$editor" | sed -n "s/.*Absolute upper-left X: *//p;s/.*Absolute upper-left Y: *//p" > "$work/editor_at"
        tool=$(window_of "Import VST Instrument")
        xdotool windowfocus "$tool"; sleep 0.3
        for field in "46 48" "74 72" "102 12"; do
            set -- $field
            xdotool mousemove --window "$tool" 242 "$1" click 1; sleep 0.2
            xdotool key End BackSpace BackSpace BackSpace BackSpace; xdotool type --delay 20 "$2"
        done
        xdotool mousemove --window "$tool" 122 170 click 1
        tries=0
        until [ -f "$work/home/Documents/Zelt/Sound Palettes/#TestSine#.zel" ]; do
            tries=$((tries + 1)); [ $tries -ge 300 ] && break; sleep 0.2
        done
        sleep 2
        timeout 20 import -window root "$work/imported.png" < /dev/null 2> /dev/null || true
        xdotool mousemove --window "$tool" 242 170 click 1
        tries=0
        while [ -n "$(window_of "Set Instrument and Parameters")" ] && [ $tries -lt 100 ]; do
            tries=$((tries + 1)); sleep 0.2
        done
        [ -n "$(window_of "Set Instrument and Parameters")" ] && echo open > "$work/editor_left" || true
        # The instrument host ends its helper as it closes: ours, if any, after 10 s.
        tries=0
        while :; do
            rm -f "$work/ours"
            for helper in $(pgrep -x zelt-vst || true); do
                grep -qz "VANTREL_HOME=$work/home" /proc/$helper/environ 2> /dev/null && echo $helper >> "$work/ours" || true
            done
            [ -s "$work/ours" ] && [ $tries -lt 50 ] || break
            tries=$((tries + 1)); sleep 0.2
        done
    fi
    kill -TERM $pid 2> /dev/null || true
    tries=0
    while kill -0 $pid 2> /dev/null && [ $tries -lt 60 ]; do tries=$((tries + 1)); sleep 0.5; done
    if kill -0 $pid 2> /dev/null; then echo yes > "$work/term_ignored"; kill -KILL $pid; fi
    wait $pid || true
' sh "$zelt" "$work" "$(dirname "$0")/../app/shown_windows.sh"
keep_screenshots "$artifacts"
[ ! -f "$work/term_ignored" ] || fail "zelt did not end on SIGTERM"
[ -f "$work/editor.png" ] || fail "the instrument's editor did not show"
[ "$(cat "$work/view_children")" -ge 1 ] || fail "the plug-in's view is not inside the editor window"
set -- $(cat "$work/editor_at")
pixel=$(convert "$work/editor.png" -crop "1x1+$(($1 + 20))+$(($2 + 20))" +repage txt:- | sed -n 2p)
echo "$pixel" | grep -qi "#20C060" || fail "the editor does not show the plug-in's colour: $pixel"
[ -f "$work/home/Documents/Zelt/Sound Palettes/#TestSine#.zel" ] || fail "no palette #TestSine# was saved"
[ ! -f "$work/editor_left" ] || fail "the editor window stayed after Close"
[ ! -s "$work/ours" ] || fail "the helper outlived the instrument host"
echo "imported: $(ls -l "$work/home/Documents/Zelt/Sound Palettes/#TestSine#.zel")"
