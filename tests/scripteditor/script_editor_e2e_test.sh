#!/bin/sh
# The script editor in zelt under Xvfb: a ZelScript started by its header
# shortcut fails on line 6 and the editor opens at run.py with the failing
# line marked (a band of the error colour in a screenshot) and the file's
# error image in the script tree; the user selects all and types a new script
# (Enter indents; "os.getcw" completed from the Ctrl+Space list with Return,
# "pann" into "panning(angle=, distance=)", which keeps "angle=0.5"
# once the call is left),
# finds a word with Ctrl+F (its occurrences orange) and saves it with Ctrl+S
# (the file on disk equals the text, no ".backup" is left); Ctrl+R runs it and
# its effect (a file it writes) appears, and so does Ctrl+R in the main
# window; typing left unsaved reaches "run.py.backup" on the 30-second timer
# while run.py stays as saved. After a kill the next start, where the script
# fails, offers the backup's recovery and it restores the text; the tree's
# "Add Script File..." adds a file to the script.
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
# What the file holds once the user typed it: the editor indents with tabs
# after Enter, so the lines are typed without their indentation. The script
# fails at its last line once "fail_now" exists.
printf '%b\n' '"""' 'Shortcut: Ctrl+Shift+J' '"""' 'import os' 'import vantrel' '' 'def zelscript():' \
    '\tos.getcwd()' '\tx = panning(angle=0.5)' \
    "\topen(\"$work/ran.txt\", \"w\").write(\"ran by the editor\")" \
    "\tassert not os.path.exists(\"$work/fail_now\")" | head -c -1 > "$work/typed.py"
# Typed in parts: "os.getcw" is completed from the list, "pann" too (the
# module's function a running script has under its own name), with its
# argument template, "0.5" and End, which leaves the call; Enter then indents
# as the line before.
sed -n "1,8p" "$work/typed.py" | sed "s/^\t//; \$ s/getcwd()\$/getcw/" | head -c -1 > "$work/typed1.txt"
printf "()\nx = pann" > "$work/typed2.txt"
sed -n "10,\$p" "$work/typed.py" | sed "s/^\t//" > "$work/typed3.txt"

xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" sh -c '
work=$1
zelt=$2
. "$4"
file="$work/home/Documents/Zelt/ZelScripts/Failing/run.py"
wait_for() {   # wait_for <test command...>: up to 60 s
    tries=0
    until "$@" > /dev/null 2>&1; do
        tries=$((tries + 1)); [ $tries -ge 600 ] && return 1; sleep 0.1
    done
}
# By part of its title (the file name comes first in the editor title).
search_window() { xdotool search --name "$1" 2> /dev/null | head -n 1; }
shown() { [ -n "$(window_of "$1")" ]; }
# Answers the notices a start may show (a few seconds of looking).
answer_notices() {
    tries=0
    while [ $tries -lt 40 ]; do
        tries=$((tries + 1))
        box=$(window_of "Message from Zelt")
        [ -n "$box" ] && xdotool windowfocus --sync "$box" key --window "$box" Return 2> /dev/null || true
        sleep 0.1
    done
}
# Starts zelt and presses the script'"'"'s shortcut until the editor shows.
start_until_editor() {
    "$zelt" 2>> "$work/zelt.log" &
    pid=$!
    wait_for shown Zelt
    main=$(window_of Zelt)
    answer_notices
    presses=0
    until [ -n "$(search_window "ZelScript Editor")" ] || [ $presses -ge 6 ]; do
        presses=$((presses + 1))
        xdotool windowfocus --sync "$main" key --window "$main" ctrl+shift+j 2> /dev/null || true
        tries=0
        until [ -n "$(search_window "ZelScript Editor")" ] || [ $tries -ge 100 ]; do
            tries=$((tries + 1)); sleep 0.1
        done
    done
    editor=$(search_window "ZelScript Editor")
    [ -n "$editor" ] || timeout 20 import -window root "$work/no_editor.png" < /dev/null 2> /dev/null || true
}
start_until_editor
if [ -n "$editor" ]; then
    xdotool getwindowname "$editor" > "$work/title.txt"
    wait_for xdotool windowfocus --sync "$editor"
    timeout 20 import -window root "$work/error.png" < /dev/null 2> /dev/null || true
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 --file "$work/typed1.txt"
    xdotool key --clearmodifiers ctrl+space
    wait_for test -n "$(search_window "ZelScript Completions")" || true
    xdotool key --clearmodifiers Return
    xdotool type --delay 15 --file "$work/typed2.txt"
    xdotool key --clearmodifiers ctrl+space
    wait_for test -n "$(search_window "ZelScript Completions")" || true
    xdotool key --clearmodifiers Return
    sleep 0.5
    timeout 20 import -window root "$work/template.png" < /dev/null 2> /dev/null || true
    xdotool type --delay 15 "0.5"
    xdotool key --clearmodifiers End Return
    xdotool type --delay 15 --file "$work/typed3.txt"
    # The title gets its "*" once the typed text reached the document.
    wait_for sh -c "xdotool getwindowname $editor | grep -q \"\\*\""
    # Ctrl+F on "os" of "import os" marks its occurrences (Ctrl+Home does
    # nothing in the editor).
    xdotool key --clearmodifiers --repeat 15 Up
    xdotool key --clearmodifiers Down Down Down End Left
    xdotool key --clearmodifiers ctrl+f
    sleep 1
    timeout 20 import -window root "$work/find.png" < /dev/null 2> /dev/null || true
    xdotool key --clearmodifiers Escape
    xdotool key --clearmodifiers ctrl+s
    wait_for cmp -s "$work/typed.py" "$file" || true
    # The save ends with the title without its "*".
    wait_for sh -c "! xdotool getwindowname $editor | grep -q \"\\*\""
    xdotool getwindowname "$editor" > "$work/saved_title.txt"
    ls "$(dirname "$file")" | grep -v "^run.py$" > "$work/backup_after_save.txt" || true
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
    xdotool key --clearmodifiers --repeat 15 Down
    xdotool key --clearmodifiers End Return
    xdotool type --delay 15 "# typed after saving"
    tries=0
    until grep -q "typed after saving" "$file.backup" 2> /dev/null || [ $tries -ge 900 ]; do
        tries=$((tries + 1)); sleep 0.1
    done
    cp "$file" "$work/before_recovery.py"
    kill -KILL $pid
    wait $pid 2> /dev/null || true
    # The next start: the script fails, the editor opens its file and offers
    # the newer backup; Return answers Yes.
    touch "$work/fail_now"
    start_until_editor
    wait_for shown "Message from Zelt" || true
    shown "Message from Zelt" && echo offered > "$work/offered.txt"
    box=$(window_of "Message from Zelt")
    [ -n "$box" ] && xdotool windowfocus --sync "$box" key --window "$box" Return 2> /dev/null || true
    # The key sent to the box leaves no held Return behind to repeat.
    xdotool keyup Return 2> /dev/null || true
    wait_for test ! -e "$file.backup" || true
    if [ -n "$editor" ]; then
        # The tree: the selected file (run.py) lies one row below its script;
        # its menu adds a file ("Add Script File...", the second item).
        wait_for xdotool windowfocus --sync "$editor"
        sleep 1
        timeout 20 import -window "$editor" "$work/recovered.png" < /dev/null 2> /dev/null || true
        convert "$work/recovered.png" "$work/recovered.ppm" 2> /dev/null || true
        row=$(PYTHONPATH="$3" python3 - "$work/recovered.ppm" <<PYROW
import sys
from ppm_image import read_ppm
width, height, pixels = read_ppm(sys.argv[1])
rows = [y for y in range(height) if tuple(pixels[(y * width + 8) * 3:(y * width + 8) * 3 + 3]) == (0x45, 0x61, 0x79)]
print((rows[0] + rows[-1]) // 2 if rows else "")
PYROW
)
        if [ -n "$row" ]; then
            eval $(xdotool getwindowgeometry --shell "$editor")
            xdotool mousemove $((X + 60)) $((Y + row - 20)) click 3
            sleep 1
            xdotool mousemove $((X + 100)) $((Y + row - 20 + 40)) click 1
            tries=0
            prompt=""
            until [ -n "$prompt" ] || [ $tries -ge 300 ]; do
                tries=$((tries + 1)); sleep 0.1
                prompt=$(xwininfo -root -tree 2> /dev/null | sed -n "s/^ *\(0x[0-9a-f]*\) \"Zelt\": .*/\1/p" |
                         grep -v "^$main\$" | head -n 1)
            done
            [ -n "$prompt" ] && xdotool windowfocus --sync "$prompt" key --window "$prompt" Return 2> /dev/null || true
            xdotool keyup Return 2> /dev/null || true
            wait_for test -e "$(dirname "$file")/script.py" || true
        fi
        echo "the selected row at $row, the prompt ${prompt:-not seen}" > "$work/tree_step.txt"
    fi
    kill -TERM $pid 2> /dev/null || true
fi
kill -TERM $pid 2> /dev/null || true
wait $pid || true
' sh "$work" "$zelt" "$(dirname "$0")/.." "$(dirname "$0")/../app/shown_windows.sh"

keep_screenshots "$artifacts"
file="$scripts/Failing/run.py"
[ -s "$work/title.txt" ] || fail "the failing script did not open the editor"
grep -q "Failing.*run.py - ZelScript Editor" "$work/title.txt" || fail "the editor title is $(cat "$work/title.txt")"
# The failing line (the sixth) is annotated: a band of the error colour.
convert "$work/error.png" "$work/error.ppm" || fail "the screenshot could not be read"
PYTHONPATH="$(dirname "$0")/.." python3 - "$work/error.ppm" <<'PYCHECK' || fail "no error line is marked"
import sys
from ppm_image import read_ppm
width, height, pixels = read_ppm(sys.argv[1])
band = sum(1 for i in range(0, len(pixels), 3) if tuple(pixels[i:i + 3]) == (0x80, 0, 0))
assert band > 2000, "only %d pixels of the error band" % band
# The tree, left in the window, shows the file's error image (red).
red = sum(1 for y in range(height) for x in range(0, 200)
          if tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) == (0xff, 0, 0))
assert red > 40, "only %d pixels of the error image" % red
PYCHECK
cmp -s "$work/typed.py" "$work/before_recovery.py" ||
    fail "Ctrl+S did not write the typed text: $(cat "$work/before_recovery.py")"
[ -z "$(cat "$work/backup_after_save.txt")" ] ||
    fail "a file was left beside run.py after saving: $(cat "$work/backup_after_save.txt")"
grep -q "\*" "$work/saved_title.txt" && fail "the title keeps its * after saving: $(cat "$work/saved_title.txt")"
[ "$(cat "$work/ran_first.txt" 2> /dev/null)" = "ran by the editor" ] || fail "Ctrl+R did not run the saved script"
[ "$(cat "$work/ran.txt" 2> /dev/null)" = "ran by the editor" ] || fail "Ctrl+R in the main window did not run the script"
# Ctrl+F marked the other "os" in orange.
convert "$work/find.png" "$work/find.ppm" || fail "the screenshot could not be read"
PYTHONPATH="$(dirname "$0")/.." python3 - "$work/find.ppm" <<'PYCHECK' || fail "Ctrl+F marked no occurrence"
import sys
from ppm_image import read_ppm
width, height, pixels = read_ppm(sys.argv[1])
found = sum(1 for i in range(0, len(pixels), 3) if tuple(pixels[i:i + 3]) == (0xa0, 0x64, 0x00))
assert found > 100, "only %d pixels of the find colour" % found
PYCHECK
[ -s "$work/offered.txt" ] || fail "the next start did not offer the backup"
grep -q "typed after saving" "$file" || fail "the recovery did not restore the unsaved text: $(cat "$file")"
[ ! -e "$file.backup" ] || fail "the backup stayed after its recovery"
head -n 1 "$scripts/Failing/script.py" 2> /dev/null | grep -q "^# script.py" ||
    fail "the tree's Add Script File did not add script.py ($(cat "$work/tree_step.txt" 2> /dev/null))"
echo "passed"
