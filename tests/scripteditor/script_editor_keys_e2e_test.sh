#!/bin/sh
# The script editor's keys in zelt under Xvfb: two scripts fail, each opens
# the editor at its error (the annotation a band of its colour under the
# line; the indentation shown for a TabError); Ctrl+Tab shows the file left last and goes back again, Ctrl+Home
# moves nothing, typing takes the error image off the file in the tree,
# Ctrl+Z and Ctrl+Y undo and redo it; a
# description shown under a resting pointer scrolls with Down while the
# caret stays.
# Usage: script_editor_keys_e2e_test.sh <zelt> [screenshot folder]
set -eu
zelt=$1
artifacts=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home

scripts="$work/home/Documents/Zelt/ZelScripts"
mkdir -p "$scripts/First" "$scripts/Second"
# The first mixes tabs and blanks in its indentation.
printf '"""\nShortcut: Ctrl+Shift+J\n"""\ndef zelscript():\n\tx = 1\n        raise ValueError("first")\n' \
    > "$scripts/First/run.py"
# "bind" of line 6 has a description longer than its window.
printf '"""\nShortcut: Ctrl+Shift+K\n"""\ndef zelscript():\n\tw = Window\n\tw.bind\n\traise ValueError("second")\n' \
    > "$scripts/Second/run.py"

xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
work=$1
zelt=$2
tests=$3
scripts=$4
. "$5"
wait_for() {   # wait_for <test command...>: up to 60 s
    tries=0
    until "$@" > /dev/null 2>&1; do
        tries=$((tries + 1)); [ $tries -ge 600 ] && return 1; sleep 0.1
    done
}
shown() { [ -n "$(window_of "$1")" ]; }
editor_shown() { [ -n "$(xdotool search --name "ZelScript Editor" 2> /dev/null | head -n 1)" ]; }
title_is() { [ "$(xdotool getwindowname "$editor" 2> /dev/null)" = "$1" ]; }
# Pixels of the colour (rrggbb) in a screenshot of the window with the
# windows over it (the description).
colour_count() {
    timeout 20 import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -depth 8 "$work/shot.ppm" < /dev/null 2> /dev/null ||
        { echo 0; return; }
    PYTHONPATH="$tests" python3 -c "
import sys
from ppm_image import read_ppm
width, height, pixels = read_ppm(sys.argv[1])
colour = tuple(bytes.fromhex(sys.argv[2]))
print(sum(1 for i in range(0, len(pixels), 3) if tuple(pixels[i:i + 3]) == colour))" "$work/shot.ppm" "$1"
}
"$zelt" 2>> "$work/zelt.log" &
pid=$!
wait_for shown Zelt
main=$(window_of Zelt)
# Notices of the first start are answered.
tries=0
while [ $tries -lt 40 ]; do
    tries=$((tries + 1))
    box=$(window_of "Message from Zelt")
    [ -n "$box" ] && xdotool windowfocus --sync "$box" key --window "$box" Return 2> /dev/null || true
    sleep 0.1
done
# The shortcut is pressed until the editor shows.
presses=0
until editor_shown || [ $presses -ge 6 ]; do
    presses=$((presses + 1))
    xdotool windowfocus --sync "$main" key --window "$main" ctrl+shift+j 2> /dev/null || true
    tries=0
    until editor_shown || [ $tries -ge 100 ]; do
        tries=$((tries + 1)); sleep 0.1
    done
done
editor=$(xdotool search --name "ZelScript Editor" 2> /dev/null | head -n 1)
if [ -n "$editor" ]; then
    eval $(xdotool getwindowgeometry --shell "$editor")
    # Its tab is a grey band.
    tries=0
    until [ "$(colour_count 404040)" -gt 100 ] || [ $tries -ge 20 ]; do tries=$((tries + 1)); sleep 0.2; done
    [ $tries -lt 20 ] && echo indentation shown > "$work/steps.txt"
    presses=0
    until title_is "Second\\run.py - ZelScript Editor" || [ $presses -ge 6 ]; do
        presses=$((presses + 1))
        xdotool windowfocus --sync "$main" key --window "$main" ctrl+shift+k 2> /dev/null || true
        tries=0
        until title_is "Second\\run.py - ZelScript Editor" || [ $tries -ge 100 ]; do
            tries=$((tries + 1)); sleep 0.1
        done
    done
    title_is "Second\\run.py - ZelScript Editor" && echo second >> "$work/steps.txt"
    tries=0
    until [ "$(colour_count 800000 | tee "$work/band.txt")" -gt 2000 ] || [ $tries -ge 20 ]; do
        tries=$((tries + 1)); sleep 0.2
    done
    wait_for xdotool windowfocus --sync "$editor"
    xdotool key --clearmodifiers ctrl+Tab
    wait_for title_is "First\\run.py - ZelScript Editor" && echo first >> "$work/steps.txt"
    xdotool key --clearmodifiers ctrl+Tab
    wait_for title_is "Second\\run.py - ZelScript Editor" && echo second again >> "$work/steps.txt"
    # The caret goes to the end; Ctrl+Home leaves it there.
    xdotool key --clearmodifiers --repeat 10 Down
    xdotool key --clearmodifiers ctrl+Home
    colour_count ff0000 > "$work/red_before.txt"
    xdotool type --delay 15 "#end"
    # The changed file loses its error image in the tree (the other keeps it).
    tries=0
    until [ "$(colour_count ff0000 | tee "$work/red_after.txt")" -lt "$(cat "$work/red_before.txt")" ] ||
          [ $tries -ge 20 ]; do
        tries=$((tries + 1)); sleep 0.2
    done
    # Ctrl+Z takes the typed comment (green) away, Ctrl+Y brings it back.
    xdotool key --clearmodifiers ctrl+z
    tries=0
    until [ "$(colour_count 00a000)" -eq 0 ] || [ $tries -ge 20 ]; do tries=$((tries + 1)); sleep 0.2; done
    [ $tries -lt 20 ] && echo undone >> "$work/steps.txt"
    xdotool key --clearmodifiers ctrl+y
    tries=0
    until [ "$(colour_count 00a000)" -gt 0 ] || [ $tries -ge 20 ]; do tries=$((tries + 1)); sleep 0.2; done
    [ $tries -lt 20 ] && echo redone >> "$work/steps.txt"
    # The pointer rests on "bind" (the sixth line, its eighth character).
    xdotool mousemove $((X + 320)) $((Y + 110))
    xdotool mousemove $((X + 322)) $((Y + 110))
    tries=0
    until [ "$(colour_count ffe080)" -gt 20000 ] || [ $tries -ge 60 ]; do
        tries=$((tries + 1)); sleep 0.2
    done
    cp "$work/shot.ppm" "$work/described.ppm"
    xdotool key --clearmodifiers Down Down Down
    tries=0
    until ! cmp -s "$work/shot.ppm" "$work/described.ppm" || [ $tries -ge 50 ]; do
        tries=$((tries + 1)); sleep 0.2
        timeout 20 import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -depth 8 "$work/shot.ppm" < /dev/null \
            2> /dev/null || true
    done
    cp "$work/shot.ppm" "$work/scrolled.ppm"
    convert "$work/scrolled.ppm" "$work/scrolled.png" 2> /dev/null || true
    xdotool key --clearmodifiers Escape ctrl+s
    wait_for grep -q "#end" "$scripts/Second/run.py" || true
fi
kill -TERM $pid 2> /dev/null || true
wait $pid || true
' sh "$work" "$zelt" "$(dirname "$0")/.." "$scripts" "$(dirname "$0")/../app/shown_windows.sh"

keep_screenshots "$artifacts"
[ "$(cat "$work/steps.txt" 2> /dev/null | tr '\n' ' ')" = "indentation shown second first second again undone redone " ] ||
    fail "Ctrl+Tab did not go back and forth or Ctrl+Z and Ctrl+Y failed: $(cat "$work/steps.txt" 2> /dev/null)"
[ "$(cat "$work/band.txt")" -gt 2000 ] || fail "no annotation under the failing line ($(cat "$work/band.txt") pixels)"
[ "$(cat "$work/red_after.txt")" -gt 0 ] && [ "$(cat "$work/red_after.txt")" -lt "$(cat "$work/red_before.txt")" ] ||
    fail "the changed file kept its error image ($(cat "$work/red_before.txt") -> $(cat "$work/red_after.txt"))"
# Ctrl+Home did nothing: the text typed after it ends the file.
[ "$(head -n 1 "$scripts/Second/run.py")" = '"""' ] && [ "$(tail -n 1 "$scripts/Second/run.py")" = "#end" ] ||
    fail "Ctrl+Home moved the caret: $(cat "$scripts/Second/run.py")"
[ -s "$work/described.ppm" ] && [ -s "$work/scrolled.ppm" ] || fail "no screenshots of the description"
PYTHONPATH="$(dirname "$0")/.." python3 - "$work/described.ppm" "$work/scrolled.ppm" <<'PYCHECK' ||
import sys
from ppm_image import read_ppm
shots = [read_ppm(name) for name in sys.argv[1:3]]
yellow = [sum(1 for i in range(0, len(p), 3) if tuple(p[i:i + 3]) == (0xff, 0xe0, 0x80)) for _, _, p in shots]
assert yellow[0] > 20000, "no description shown (%d pixels)" % yellow[0]
assert yellow[1] > 20000, "the description closed on Down (%d pixels)" % yellow[1]
assert shots[0][2] != shots[1][2], "Down did not scroll the description"
PYCHECK
    fail "the description did not scroll"
echo "passed"
