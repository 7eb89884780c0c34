#!/bin/sh
# The scale and chord checks in zelt under Xvfb, as a user makes them, on the
# documents view_scales_chords_document writes:
# 1. a guitar strumming C, Am, F, G (guitar layer selected, "Guitar Chords"
#    on): a chord label in the layer's colour at the start of each bar shown;
#    a right click on the first label shows "capo 1";
# 2. an E4 note with a C major entry and semitone snapping on: dragged one
#    semitone row up it lands on F4 (not F sharp), two rows up on G4; the
#    saved Zel holds it there.
# Usage: scales_chords_xvfb_test.sh <zelt> <view_scales_chords_document> [artifact folder]
set -eu
zelt=$1
maker=$2
artifacts=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../app/separation_test_home.sh"
export SDL_AUDIODRIVER=dummy


# The window's client origin and the note area's rows come from the
# screenshot: the first light label row and the note's red row.
run_zelt() {
    xvfb-run -a -s "-screen 0 1600x900x24 -nolisten tcp -noreset" sh -c "$1" sh "$work" "$zelt"
}

# 1. Chords.
use_test_home
"$maker" chords "$work" > "$work/bars.txt" 2> "$work/maker.log" || { cat "$work/maker.log"; fail "no chord document"; }
run_zelt '
    work=$1
    "$2" "$work/chords.zel" > "$work/zelt.log" 2>&1 &
    pid=$!
    # The first label lies at the first bar line: found by the script below,
    # on screenshots taken until it shows (a loaded machine starts slowly).
    first_label() {
        python3 - "$work/chords.png" <<'"'"'PY'"'"'
import subprocess, sys
ppm = subprocess.run(["convert", sys.argv[1], "ppm:-"], capture_output=True).stdout
parts = ppm.split(b"\n", 3)
w, h = map(int, parts[1].split())
data = parts[3]
best = None
for y in range(100, 200):
    for x in range(300, 800):
        i = 3 * (y * w + x)
        r, g, b = data[i], data[i + 1], data[i + 2]
        if r > 200 and 110 < g < 200 and 110 < b < 200:
            best = (x + 2, y + 2)
            break
    if best:
        break
print(*(best or (0, 0)))
PY
    }
    tries=0
    while :; do
        sleep 2
        import -window root "$work/chords.png"
        set -- $(first_label)
        tries=$((tries + 1))
        [ "$1" -gt 0 ] || [ $tries -ge 45 ] && break
    done
    sleep 1
    import -window root "$work/chords.png"
    echo "$1 $2" > "$work/label.txt"
    xdotool mousemove "$1" "$2"; sleep 0.6; xdotool mousemove $(($1 + 1)) "$2"; sleep 0.6
    import -window root "$work/hover.png"
    xdotool click 3; sleep 1.5
    xdotool mousemove 700 500; sleep 1
    import -window root "$work/capo.png"
    kill -TERM $pid 2> /dev/null || true
    wait $pid || true
'
read lx ly < "$work/label.txt"
[ "$lx" -gt 0 ] || fail "no chord label shown"
python3 "$(dirname "$0")/scales_chords_check.py" labels "$work/chords.png" "$work/bars.txt" || fail "a bar has no label"
python3 "$(dirname "$0")/scales_chords_check.py" capo "$work/capo.png" || fail "no capo text"

# 2. The drag.
rm -rf "$work/home" "$work/run"
use_test_home
"$maker" drag "$work" > "$work/note.txt" 2> "$work/maker.log" || { cat "$work/maker.log"; fail "no drag document"; }
drag_to() {
    rows=$1
    cp "$work/drag.zel" "$work/drag$rows.zel"
    run_zelt '
        work=$1
        "$2" "$work/drag'"$rows"'.zel" > "$work/zelt.log" 2>&1 &
        pid=$!
        # The note is looked for on screenshots until it shows.
        tries=0
        while :; do
            sleep 2
            import -window root "$work/before'"$rows"'.png"
            set -- $(python3 "'"$(dirname "$0")"'/scales_chords_check.py" note "$work/before'"$rows"'.png")
            tries=$((tries + 1))
            [ "$1" -gt 0 ] || [ $tries -ge 45 ] && break
        done
        sleep 1
        import -window root "$work/before'"$rows"'.png"
        set -- $(python3 "'"$(dirname "$0")"'/scales_chords_check.py" note "$work/before'"$rows"'.png")
        x=$1; y=$2; row=$3
        echo "$x $y $row" > "$work/geometry'"$rows"'.txt"
        xdotool mousemove $x $y; sleep 0.5
        xdotool mousedown 1; sleep 0.3
        xdotool mousemove $x $((y - 2)); sleep 0.2
        xdotool mousemove $x $(python3 -c "print(round($y - 5 * $row))"); sleep 0.4
        target=$(python3 -c "print(round($y - '"$rows"' * $row))")
        xdotool mousemove $x $target; sleep 0.6
        xdotool mouseup 1; sleep 1.5
        import -window root "$work/after'"$rows"'.png"
        eval "$(xdotool getwindowgeometry --shell "$(xdotool search --name Zelt | head -1)")"
        xdotool mousemove $((X + WIDTH - 24)) $((Y + 12)); sleep 0.4; xdotool click 1
        tries=0
        while kill -0 $pid 2> /dev/null && [ $tries -lt 100 ]; do tries=$((tries + 1)); sleep 0.2; done
        kill -TERM $pid 2> /dev/null || true
        wait $pid || true
    '
    "$maker" --print "$work/drag$rows.zel" > "$work/saved$rows.txt"
}
drag_to 1
drag_to 2
cat "$work/saved1.txt" "$work/saved2.txt"
keep_screenshots "$artifacts"
grep -q "^note [0-9.]* [0-9.]* 65\.0" "$work/saved1.txt" || { cat "$work/saved1.txt"; fail "one row up did not land on F4"; }
grep -q "^note [0-9.]* [0-9.]* 67\.0" "$work/saved2.txt" || { cat "$work/saved2.txt"; fail "two rows up did not land on G4"; }
echo "labels at the bars, capo 1 shown, E4 dragged to F4 and G4"
