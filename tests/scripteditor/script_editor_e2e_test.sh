#!/bin/sh
# The script editor in zelt under Xvfb: a ZelScript started by its header
# shortcut fails on line 6 and the editor opens at run.py with the failing
# line marked (a band of the error colour in a screenshot); the user selects
# all and types a new script ("os.getcw" completed from the Ctrl+Space list
# with Return) and saves it with Ctrl+S (the file on disk equals the typed text, no ".backup" is left);
# Ctrl+R runs it and its effect (a file it writes) appears, and so does
# Ctrl+R in the main window; typing left unsaved reaches "run.py.backup" on
# the 30-second timer while run.py stays as saved.
# Usage: script_editor_e2e_test.sh <zelt> [screenshot folder]
set -eu
zelt=$1
artifacts=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
use_test_home

scripts="$work/home/Documents/Zelt/ZelScripts"
mkdir -p "$scripts/Failing"
cat > "$scripts/Failing/run.py" <<'PY'
"""
Shortcut: Ctrl+Shift+J
"""
def zelscript():
    value = 1
    raise ValueError("broken on purpose")
PY
# What the user types (4-space indentation: the text is typed as it stands).
cat > "$work/typed.py" <<PY
"""
Shortcut: Ctrl+Shift+J
"""
import os

def zelscript():
    os.getcwd()
    open("$work/ran.txt", "w").write("ran by the editor")
PY
# Typed in two parts: "os.getcw" is completed from the list.
sed -n "1,7p" "$work/typed.py" | sed "\$ s/getcwd()\$/getcw/" | head -c -1 > "$work/typed1.txt"
printf "()\n" > "$work/typed2.txt"
sed -n "8,\$p" "$work/typed.py" >> "$work/typed2.txt"

xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" sh -c '
work=$1
wait_for() {   # wait_for <test command...>: up to 60 s
    tries=0
    until "$@" > /dev/null 2>&1; do
        tries=$((tries + 1)); [ $tries -ge 600 ] && return 1; sleep 0.1
    done
}
window_of() { xdotool search --name "$1" 2> /dev/null | head -n 1; }
"$2" 2> "$work/zelt.log" &
pid=$!
wait_for xwininfo -name Zelt
main=$(xwininfo -name Zelt 2> /dev/null | sed -n "s/.*Window id: \(0x[0-9a-f]*\).*/\1/p")
# A notice at start, if any, is answered.
tries=0
while [ $tries -lt 40 ]; do
    tries=$((tries + 1))
    box=$(xwininfo -name "Message from Zelt" 2> /dev/null | sed -n "s/.*Window id: \(0x[0-9a-f]*\).*/\1/p")
    [ -n "$box" ] && xdotool windowfocus --sync "$box" key --window "$box" Return 2> /dev/null || true
    sleep 0.1
done
# The shortcut, again while the program may not yet have listed the scripts.
presses=0
until [ -n "$(window_of "ZelScript Editor")" ] || [ $presses -ge 6 ]; do
    presses=$((presses + 1))
    xdotool windowfocus --sync "$main" key --window "$main" ctrl+shift+j 2> /dev/null || true
    wait_for test -n "$(window_of "ZelScript Editor")" || true
    tries=0
    until [ -n "$(window_of "ZelScript Editor")" ] || [ $tries -ge 100 ]; do
        tries=$((tries + 1)); sleep 0.1
    done
done
editor=$(window_of "ZelScript Editor")
if [ -n "$editor" ]; then
    xdotool getwindowname "$editor" > "$work/title.txt"
    wait_for xdotool windowfocus --sync "$editor"
    timeout 20 import -window root "$work/error.png" < /dev/null 2> /dev/null || true
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 --file "$work/typed1.txt"
    xdotool key --clearmodifiers ctrl+space
    wait_for test -n "$(window_of "ZelScript Completions")" || true
    xdotool key --clearmodifiers Return
    xdotool type --delay 15 --file "$work/typed2.txt"
    # The title gets its "*" once the typed text reached the document.
    wait_for sh -c "xdotool getwindowname $editor | grep -q \"\\*\""
    xdotool key --clearmodifiers ctrl+s
    wait_for cmp -s "$work/typed.py" "$work/home/Documents/Zelt/ZelScripts/Failing/run.py" || true
    xdotool getwindowname "$editor" > "$work/saved_title.txt"
    ls "$work/home/Documents/Zelt/ZelScripts/Failing/" | grep -v "^run.py$" > "$work/backup_after_save.txt" || true
    xdotool key --clearmodifiers ctrl+r
    wait_for test -s "$work/ran.txt" || true
    timeout 20 import -window root "$work/ran.png" < /dev/null 2> /dev/null || true
    # Ctrl+R in the main window runs the editor'"'"'s script too.
    if [ -s "$work/ran.txt" ]; then
        mv "$work/ran.txt" "$work/ran_first.txt"
        xdotool windowfocus --sync "$main" key --window "$main" ctrl+r 2> /dev/null || true
        wait_for test -s "$work/ran.txt" || true
    fi
    # Typing left unsaved reaches the backup file within the timer'"'"'s 30 s;
    # a kill then loses nothing.
    wait_for xdotool windowfocus --sync "$editor"
    xdotool key --clearmodifiers ctrl+End
    xdotool type --delay 15 "# typed after saving"
    tries=0
    until grep -q "typed after saving" "$work/home/Documents/Zelt/ZelScripts/Failing/run.py.backup" 2> /dev/null ||
          [ $tries -ge 900 ]; do
        tries=$((tries + 1)); sleep 0.1
    done
    kill -KILL $pid
fi
kill -TERM $pid 2> /dev/null || true
wait $pid || true
' sh "$work" "$zelt"

keep_screenshots "$artifacts"
file="$scripts/Failing/run.py"
[ -s "$work/title.txt" ] || fail "the failing script did not open the editor"
grep -q "Failing.*run.py - ZelScript Editor" "$work/title.txt" || fail "the editor title is $(cat "$work/title.txt")"
# The failing line (the sixth) is marked: a band of the error colour.
convert "$work/error.png" "$work/error.ppm" || fail "the screenshot could not be read"
PYTHONPATH="$(dirname "$0")/.." python3 - "$work/error.ppm" <<'PYCHECK' || fail "no error line is marked"
import sys
from ppm_image import read_ppm
width, height, pixels = read_ppm(sys.argv[1])
band = sum(1 for i in range(0, len(pixels), 3) if tuple(pixels[i:i + 3]) == (0x5a, 0x1d, 0x1d))
assert band > 2000, "only %d pixels of the error band" % band
PYCHECK
cmp -s "$work/typed.py" "$file" || fail "Ctrl+S did not write the typed text: $(cat "$file")"
[ -z "$(cat "$work/backup_after_save.txt")" ] || fail "a .backup file was left after saving"
grep -q "\*" "$work/saved_title.txt" && fail "the title keeps its * after saving: $(cat "$work/saved_title.txt")"
[ "$(cat "$work/ran_first.txt" 2> /dev/null)" = "ran by the editor" ] || fail "Ctrl+R did not run the saved script"
[ "$(cat "$work/ran.txt" 2> /dev/null)" = "ran by the editor" ] || fail "Ctrl+R in the main window did not run the script"
grep -q "typed after saving" "$file.backup" 2> /dev/null || fail "the 30-second backup did not write the unsaved text"
cmp -s "$work/typed.py" "$file" || fail "the backup changed the saved file"
echo "passed"
