#!/bin/sh
# The ZelScripts menu of the menu bar and a script's toolbar menu, used in
# zelt under Xvfb: the window is first shown at its final size; a click on
# "ZelScripts" opens the menu, a click on a script's row starts it (it writes
# started.txt) and its toolbar menu stands in the bar, whose item shortcut
# reaches the script's handler (chosen.txt); choosing the running script
# again stops it, and its shortcut then does nothing; a right click on its
# row opens it in the ZelScript Editor without starting it.
# Usage: zelscripts_menu_e2e_test.sh <zelt> [screenshot folder]
set -eu
zelt=$1
artifacts=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home

scripts="$work/home/Documents/Zelt/ZelScripts"
mkdir -p "$scripts/Menu Note"
cat > "$scripts/Menu Note/run.py" <<PY
"""
Description: Adds a toolbar menu whose item writes a file
"""
def chosen(value):
    with open("$work/chosen.txt", "a") as out:
        out.write("%d\n" % value)

def zelscript():
    zelt.current_view.bind("<Timer-1000>", lambda event: None)
    zelt.add_toolbar_menu(1, [(0, "Menu Tool", "", "", ""), (5, "Say Hi", "", "Ctrl+Shift+H", "")], chosen)
    with open("$work/started.txt", "a") as out:
        out.write("started\n")
PY
cp "$(dirname "$0")/../ppm_image.py" "$work/"
cat > "$work/title_x.py" <<'PY'
# The centre x of the n-th title (1-based) of the menu bar in a PPM shot: runs
# of light text pixels along the bar's middle row, joined across small gaps.
import sys
from ppm_image import read_ppm
width, height, pixels = read_ppm(sys.argv[1])
n = int(sys.argv[2])
y = 33 + 13
runs = []
for x in range(width // 8, width * 3 // 4):
    i = 3 * (y * width + x)
    light = min(pixels[i:i + 3]) > 150 or any(min(pixels[3 * ((y + d) * width + x):3 * ((y + d) * width + x) + 3]) > 150 for d in (-4, -2, 2, 4))
    if light:
        if runs and x - runs[-1][1] <= 12:
            runs[-1][1] = x
        else:
            runs.append([x, x])
print((runs[n - 1][0] + runs[n - 1][1]) // 2 if len(runs) >= n else -1)
PY

xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
work=$1
. "$3"
"$2" 2> "$work/zelt.log" &
pid=$!
# The first size at which the window shows, and its size later.
first=""
tries=0
until [ -n "$first" ] || [ $tries -ge 600 ]; do
    tries=$((tries + 1))
    main=$(window_of Zelt)
    first=$([ -n "$main" ] && xwininfo -id "$main" 2> /dev/null | sed -n "s/.*Width: *\([0-9]*\).*/\1/p" || true)
    sleep 0.05
done
echo "$first" > "$work/first_width.txt"
sleep 8
main=$(window_of Zelt)
xwininfo -id "$main" | sed -n "s/.*Width: *\([0-9]*\).*/\1/p" > "$work/final_width.txt"
shot() { import -window root "$work/$1.png" < /dev/null 2> /dev/null && convert "$work/$1.png" "$work/$1.ppm"; }
xdotool mousemove 800 600; sleep 1
shot bar
# "ZelScripts" is the fifth title while no toolbar menu stands in the bar.
x=$(cd "$work" && python3 title_x.py bar.ppm 5)
echo "$x" > "$work/title1.txt"
xdotool mousemove "$x" 46; sleep 0.5; xdotool click 1; sleep 1.5
shot open
# The rows: three commands, a separator, two pages, a separator, then the
# listed scripts by name: Change Tempo, Harmonic Editor, Menu Note.
row=$((57 + 8 + 26 * 7 + 10 * 2 + 13))
xdotool mousemove $((x + 30)) "$row"; sleep 0.7; xdotool click 1
tries=0
until [ -f "$work/started.txt" ] || [ $tries -ge 100 ]; do tries=$((tries + 1)); sleep 0.1; done
sleep 1.5
xdotool mousemove 800 600; sleep 0.5
shot toolbar
xdotool windowfocus --sync "$main" key --window "$main" ctrl+shift+h 2> /dev/null || true
sleep 1.5
cp "$work/chosen.txt" "$work/chosen_running.txt" 2> /dev/null || true
# Now "Menu Tool" stands before it: "ZelScripts" is the sixth title.
x=$(cd "$work" && python3 title_x.py toolbar.ppm 6)
echo "$x" > "$work/title2.txt"
xdotool mousemove "$x" 46; sleep 0.5; xdotool click 1; sleep 1.5
shot running
xdotool mousemove $((x + 30)) "$row"; sleep 0.7; xdotool click 1; sleep 2
xdotool windowfocus --sync "$main" key --window "$main" ctrl+shift+h 2> /dev/null || true
sleep 1.5
shot stopped
# Without its toolbar menu "ZelScripts" is the fifth title again; a right
# click on the stopped script row opens it in the ZelScript Editor.
x=$(cd "$work" && python3 title_x.py stopped.ppm 5)
xdotool mousemove "$x" 46; sleep 0.5; xdotool click 1; sleep 1.5
xdotool mousemove $((x + 30)) "$row"; sleep 0.7; xdotool click 3
tries=0
until xdotool search --name "ZelScript Editor" > /dev/null 2>&1 || [ $tries -ge 150 ]; do
    tries=$((tries + 1))
    sleep 0.1
done
xdotool search --name "ZelScript Editor" > /dev/null 2>&1 && echo shown > "$work/editor.txt"
[ -f "$work/started.txt" ] && wc -l < "$work/started.txt" > "$work/starts_after_edit.txt"
shot editor
kill -TERM $pid
wait $pid || true
' sh "$work" "$zelt" "$(dirname "$0")/../app/shown_windows.sh"

keep_screenshots "$artifacts"
[ "$(cat "$work/first_width.txt")" = "$(cat "$work/final_width.txt")" ] ||
    fail "the window showed at width $(cat "$work/first_width.txt") before its final $(cat "$work/final_width.txt")"
[ "$(cat "$work/title1.txt")" -gt 0 ] || fail "no ZelScripts title found in the bar"
[ -f "$work/started.txt" ] || fail "choosing the script in the ZelScripts menu did not start it"
[ "$(cat "$work/chosen_running.txt" 2> /dev/null)" = "5" ] ||
    fail "the toolbar menu's shortcut did not reach the handler: $(cat "$work/chosen_running.txt" 2> /dev/null)"
[ "$(cat "$work/chosen.txt")" = "5" ] || fail "the shortcut still reached the script after it was stopped"
[ "$(wc -l < "$work/started.txt")" -eq 1 ] || fail "the script started twice"
[ -f "$work/editor.txt" ] || fail "a right click on the script's row did not open the ZelScript Editor"
[ "$(cat "$work/starts_after_edit.txt")" -eq 1 ] || fail "the right click started the script"
PYTHONPATH="$work" python3 - "$work" <<'PYCHECK' || fail "the screenshots do not show the menus"
import sys
from ppm_image import read_ppm
work = sys.argv[1]
def light(shot, box):
    width, height, pixels = read_ppm(work + "/" + shot + ".ppm")
    count = 0
    for y in range(box[1], box[3]):
        for x in range(box[0], box[2]):
            i = 3 * (y * width + x)
            count += min(pixels[i:i + 3]) > 150
    return count
x = int(open(work + "/title1.txt").read())
drop = (x - 20, 70, x + 250, 300)
print("drop-down text pixels: closed", light("bar", drop), "open", light("open", drop))
assert light("open", drop) > light("bar", drop) + 300, "the ZelScripts menu did not open"
PYCHECK
echo "passed"
