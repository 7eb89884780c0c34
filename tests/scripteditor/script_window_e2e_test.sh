#!/bin/sh
# A ZelScript with a header shortcut, a docked tool window ("NE") and a
# <KeyPress-a> binding on the view, used in zelt under Xvfb: Ctrl+Shift+J in
# the main window starts it; its window lies at the note area's top right
# (xwininfo against the main window); "a" typed into the window reaches the
# handler (it writes keys.txt); the shortcut again stops it and the window
# goes. (The script editor's Ctrl+R stop comes with the editor window.)
# Usage: script_window_e2e_test.sh <zelt> [screenshot folder]
set -eu
zelt=$1
artifacts=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home

scripts="$work/home/Documents/Zelt/ZelScripts"
mkdir -p "$scripts/Docked Keys"
cat > "$scripts/Docked Keys/run.py" <<PY
"""
Description: Docks a window and hears the key a
Shortcut: Ctrl+Shift+J
"""
import tkinter

def on_key(event):
    with open("$work/keys.txt", "a") as out:
        out.write(event.keysym + "\n")
    return "break"

def zelscript():
    window = Window(title="Docked Keys", placement="NE")
    tkinter.Label(window, text="Docked Keys", width=24, height=6, background="#3080d0").pack()
    zelt.current_view.bind("<KeyPress-a>", on_key)
    with open("$work/started.txt", "w") as out:
        out.write("started\n")
PY

xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
work=$1
. "$3"
"$2" 2> "$work/zelt.log" &
pid=$!
main=""
tries=0
until [ -n "$main" ] || [ $tries -ge 600 ]; do
    tries=$((tries + 1))
    main=$(window_of Zelt)
    sleep 0.1
done
# A notice at start, if any, is answered.
tries=0
while [ $tries -lt 40 ]; do
    tries=$((tries + 1))
    box=$(window_of "Message from Zelt")
    if [ -n "$box" ]; then
        xdotool windowfocus --sync "$box" key --window "$box" Return 2> /dev/null || true
    fi
    sleep 0.1
done
# The shortcut, again while the program may not yet have listed the scripts
# (a press that started it writes started.txt at once).
presses=0
until [ -f "$work/started.txt" ] || [ $presses -ge 6 ]; do
    presses=$((presses + 1))
    xdotool windowfocus --sync "$main" key --window "$main" ctrl+shift+j 2> /dev/null || true
    tries=0
    until [ -f "$work/started.txt" ] || [ $tries -ge 100 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
done
tries=0
docked=""
until [ -n "$docked" ] || [ $tries -ge 300 ]; do
    tries=$((tries + 1))
    docked=$(window_of "Docked Keys")
    sleep 0.1
done
sleep 2
xwininfo -id "$main" > "$work/main.txt" 2> /dev/null || true
[ -n "$docked" ] && xwininfo -id "$docked" > "$work/docked.txt" 2> /dev/null || true
timeout 20 import -window root "$work/docked.png" < /dev/null 2> /dev/null || true
if [ -n "$docked" ]; then
    xdotool windowfocus --sync "$docked" 2> /dev/null || true
    sleep 0.5
    xdotool key --window "$docked" a 2> /dev/null || true
    sleep 1
fi
xdotool windowfocus --sync "$main" key --window "$main" ctrl+shift+j 2> /dev/null || true
sleep 2
if [ -n "$(window_of "Docked Keys")" ]; then echo shown > "$work/after_stop.txt"; else echo gone > "$work/after_stop.txt"; fi
timeout 20 import -window root "$work/stopped.png" < /dev/null 2> /dev/null || true
kill -TERM $pid
wait $pid || true
' sh "$work" "$zelt" "$(dirname "$0")/../app/shown_windows.sh"

keep_screenshots "$artifacts"
[ -f "$work/started.txt" ] || fail "the shortcut did not start the script"
[ -f "$work/docked.txt" ] || fail "the script's window did not show"
convert "$work/docked.png" "$work/docked.ppm" || fail "the screenshot could not be read"
PYTHONPATH="$(dirname "$0")/.." python3 - "$work" <<'PYCHECK' || fail "the window is not at the note area's top right"
import re, sys
from ppm_image import read_ppm
work = sys.argv[1]
def geometry(name):
    text = open(work + "/" + name).read()
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", text).group(1))
    return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")
mx, my, mw, mh = geometry("main.txt")
dx, dy, dw, dh = geometry("docked.txt")
print("main", mx, my, mw, mh, "docked", dx, dy, dw, dh)
width, height, pixels = read_ppm(work + "/docked.ppm")
def dark(x, y):
    i = 3 * (y * width + x)
    return max(pixels[i:i + 3]) < 40
# In the upper right of the main window, just below the menu bar.
assert mx + mw // 2 < dx and dx + dw < mx + mw, "x %d..%d is not in the right half" % (dx, dx + dw)
assert my + 20 <= dy <= my + 90, "top %d is not just below the menu bar" % dy
# The note area (dark) goes on below it up to its right edge, where the right
# side panels begin (not dark) within a few pixels.
assert dark(dx + dw - 4, dy + dh + 12), "no note area below the window's right edge"
assert any(not dark(x, dy + dh // 2) for x in range(dx + dw, dx + dw + 16)), "the window's right edge is not at the side panels"
assert dark(dx - 8, dy + dh // 2), "no note area left of the window"
PYCHECK
[ "$(cat "$work/keys.txt" 2> /dev/null)" = "a" ] || fail "the key a did not reach the handler: $(cat "$work/keys.txt" 2> /dev/null)"
[ "$(cat "$work/after_stop.txt")" = gone ] || fail "the shortcut did not stop the script: its window stays"
echo "passed"
